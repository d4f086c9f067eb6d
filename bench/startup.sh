#!/usr/bin/env bash
# Start-up time and memory of the window against the floor (a bare WebKitGTK window with one
# static page), both under the same Xvfb display and session bus.
#   bench/startup.sh [build dir] [runs] [names...]
# Names pick what is measured (default: all): floor, floor-no-acceleration, floor-document-viewer,
# floor-tuned, mirelda (an empty database), mirelda-1m (a database of a million events, made once by
# make_window_db and kept under ${XDG_CACHE_HOME:-~/.cache}/mirelda-bench/; each run works on a copy).
# Start-up: from the exec of the process to its "first page drawn." line (the page reports its first
# paint through the bridge). Memory: the PSS of the process and every process below it (WebKit's
# network and web processes), read from /proc/*/smaps_rollup two seconds after that line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
runs=${2:-5}
shift 2 || shift $#
mirelda=$build/src/host/mirelda
floor=$build/bench/webkit_floor
maker=$build/bench/make_window_db
for program in "$mirelda" "$floor" "$maker"; do
  [ -x "$program" ] || {
    echo "build $program first (cmake --build $build --target mirelda webkit_floor make_window_db)" >&2
    exit 1
  }
done

if [ -z "${MIRELDA_BENCH_INNER:-}" ]; then
  export MIRELDA_BENCH_INNER=1
  unset DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" "$0" "$build" "$runs" "$@"
fi

# The large database, made once per version of its maker (a few minutes) and reused afterwards.
windowDatabase() {
  local cache version file
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/mirelda-bench
  version=$("$maker" --version)
  file=$cache/window-v$version.db
  if [ ! -f "$file" ]; then
    mkdir -p "$cache"
    echo "making $file once (a million events; a few minutes)" >&2
    "$maker" "$file" >&2
  fi
  echo "$file"
}

descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    descendants "$child"
  done
}

pss_kb() {
  local total=0 pid kb
  for pid in $(descendants "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# CPU time (user + system, ms) the process tree has used so far: unlike the wall-clock start-up, it
# hardly moves when other work shares the machine.
cpu_ms() {
  local total=0 pid ticks hz
  hz=$(getconf CLK_TCK)
  for pid in $(descendants "$1"); do
    ticks=$(awk '{sub(/^.*\) /, ""); print $12 + $13}' /proc/"$pid"/stat 2>/dev/null || echo 0)
    total=$((total + ${ticks:-0}))
  done
  echo $((total * 1000 / hz))
}

# One run: prints "<ms to first page> <PSS kB> <CPU ms to first page>".
measure() {
  local log pid start now cpu
  log=$(mktemp)
  start=$(date +%s%N)
  "$@" 2>"$log" &
  pid=$!
  while ! grep -q "first page drawn." "$log"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the program ended before drawing: $(cat "$log")" >&2
      return 1
    fi
    now=$(date +%s%N)
    if (((now - start) > 30000000000)); then
      echo "no first page after 30 s" >&2
      kill "$pid"
      return 1
    fi
    sleep 0.005
  done
  now=$(date +%s%N)
  cpu=$(cpu_ms "$pid")
  sleep 2
  echo "$(((now - start) / 1000000)) $(pss_kb "$pid") $cpu"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

config=$(mktemp -d)
bigConfig=$(mktemp -d)
trap 'rm -rf "$config" "$bigConfig"' EXIT

declare -A label=(
  [floor]="$floor"
  [floor-tuned]="$floor --no-acceleration --document-viewer --no-page-cache"
  [floor-no-acceleration]="$floor --no-acceleration"
  [floor-document-viewer]="$floor --document-viewer"
  [mirelda]="$mirelda --config-dir $config"
  [mirelda-1m]="$mirelda --config-dir $bigConfig"
)
order=(floor floor-no-acceleration floor-document-viewer floor-tuned mirelda mirelda-1m)
(($#)) && order=("$@")
for name in "${order[@]}"; do
  [ -n "${label[$name]:-}" ] || { echo "unknown name $name" >&2; exit 1; }
  if [ "$name" = mirelda-1m ]; then
    cp "$(windowDatabase)" "$bigConfig/mirelda.db"
  fi
done

# A first start of each warms the disk cache and creates mirelda.db.
for name in "${order[@]}"; do
  read -r -a command <<<"${label[$name]}"
  measure "${command[@]}" >/dev/null
done

# Round after round, one start of each: a change in the machine's load touches them all alike.
declare -A startMs memKb cpuMs times mems cpus
for ((i = 0; i < runs; i++)); do
  for name in "${order[@]}"; do
    read -r -a command <<<"${label[$name]}"
    read -r ms kb cpu < <(measure "${command[@]}")
    times[$name]+="$ms " mems[$name]+="$kb " cpus[$name]+="$cpu "
  done
done
for name in "${order[@]}"; do
  cpuMs[$name]=$(printf '%s\n' ${cpus[$name]} | median)
  startMs[$name]=$(printf '%s\n' ${times[$name]} | median)
  memKb[$name]=$(printf '%s\n' ${mems[$name]} | median)
  printf '%-22s start-up %5d ms   CPU %5d ms   PSS %6.1f MB   (start-ups: %s ms)\n' "$name" \
    "${startMs[$name]}" "${cpuMs[$name]}" "$(ratio "${memKb[$name]}" 1024)" "${times[$name]% }"
done

echo
for base in floor floor-tuned; do
  for name in mirelda mirelda-1m; do
    [ -n "${startMs[$base]:-}" ] && [ -n "${startMs[$name]:-}" ] || continue
    printf '%-10s / %-12s start-up %.2fx   CPU to first page %.2fx   memory %.2fx\n' "$name" "$base:" \
      "$(ratio "${startMs[$name]}" "${startMs[$base]}")" "$(ratio "${cpuMs[$name]}" "${cpuMs[$base]}")" \
      "$(ratio "${memKb[$name]}" "${memKb[$base]}")"
  done
done

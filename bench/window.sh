#!/usr/bin/env bash
# Speed as the user feels it in the real window, on an empty database and on one of a million events
# (nine years, about 300 a day, 3,000 ticket keys; made once and cached, see bench/startup.sh):
#   - start-up to the first page drawn, against the floor (a bare WebKitGTK window tuned as mirelda's
#     is) measured in the same run: bench/startup.sh floor-tuned mirelda mirelda-1m;
#   - → to the next ordinary day, and → to the stand-up day, until the new page is painted (two
#     animation frames), timed inside the page (bench/window_nav.js), with the medians of each step;
#   - a search submitted from the header's field until its results are painted, same timing;
#   - the program's share of one drawing, step by step, on the same database (window_steps).
# Aims, on two cores (taskset -c 0,1 bench/window.sh): start-up ≤ 1.15× the floor (empty) and ≤ 1.2×
# (a million events); next day and stand-up day ≤ 20 ms median, ≤ 40 ms p95; a search ≤ 50 ms median.
#   bench/window.sh [build dir] [start-up runs, 7] [navigations, 25]
# Build first: cmake --build build --target mirelda webkit_floor make_window_db window_steps
# Takes about four minutes once the database is cached (the first run makes it: a few minutes more).
# Run it on a quiet machine: it prints the load average before and after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
runs=${2:-7}
navigations=${3:-25}
for program in src/host/mirelda bench/webkit_floor bench/make_window_db bench/window_steps; do
  [ -x "$build/$program" ] || {
    echo "build $build/$program first (cmake --build $build --target mirelda webkit_floor make_window_db" \
      "window_steps)" >&2
    exit 1
  }
done
[ -d "$root/tests/e2e/node_modules/selenium-webdriver" ] || "$root/tests/e2e/install"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== start-up (median of $runs)"
"$root/bench/startup.sh" "$build" "$runs" floor-tuned mirelda mirelda-1m

version=$("$build/bench/make_window_db" --version)
database=${XDG_CACHE_HOME:-$HOME/.cache}/mirelda-bench/window-v$version.db
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
# A copy: the program may write to it (and the page in the web-data folder beside it).
cp "$database" "$config/mirelda.db"

echo
echo "== day navigation and search in the window, database of a million events ($navigations each)"
unset DISPLAY WAYLAND_DISPLAY
if ! output=$(MIRELDA_BINARY="$build/src/host/mirelda" dbus-run-session -- node "$root/bench/window_nav.js" \
  "$config" "$navigations" 2>"$config/nav.log"); then
  cat "$config/nav.log" >&2
  exit 1
fi
echo "$output"
standUp=$(sed -n 's/^stand-up day \([0-9-]*\);.*/\1/p' <<<"$output")
ordinary=$(sed -n 's/.*ordinary days from \([0-9-]*\).*/\1/p' <<<"$output")

echo
echo "== the program's share of one drawing (same database)"
"$build/bench/window_steps" "$config/mirelda.db" "$ordinary" "$standUp"
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

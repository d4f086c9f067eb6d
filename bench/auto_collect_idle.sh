#!/usr/bin/env bash
# What an idle window costs in processor time with the automatic collection on (a run planned an
# hour away) and off, measured over a span and scaled to one hour. Counts the program and every
# process below it (WebKit's network and web processes).
#   bench/auto_collect_idle.sh [build dir] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
span=${2:-120}
mirelda=$build/src/host/mirelda
[ -x "$mirelda" ] || { echo "build $mirelda first" >&2; exit 1; }

if [ -z "${MIRELDA_BENCH_INNER:-}" ]; then
  export MIRELDA_BENCH_INNER=1
  unset DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" "$0" "$build" "$span"
fi

descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    descendants "$child"
  done
}

# utime + stime of the tree, in clock ticks.
ticks() {
  local total=0 pid fields
  for pid in $(descendants "$1"); do
    fields=$(sed 's/^.*) //' /proc/"$pid"/stat 2>/dev/null) || continue
    set -- $fields
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}

measure() {
  local minutes=$1 dir log pid before after hz
  dir=$(mktemp -d)
  log=$dir/stderr
  # A first start makes the database; then GitHub is set up and a run is recorded just now, so the
  # next one is an hour away.
  "$mirelda" --config-dir "$dir" 2>"$log" & pid=$!
  until grep -q 'first page drawn' "$log"; do sleep 0.2; done
  kill "$pid"; wait "$pid" || true
  sqlite3 "$dir/mirelda.db" "INSERT INTO settings (key, value) VALUES ('auto_collect_minutes', '$minutes'),
    ('github.username', 'me'), ('github.token', 'token');
    INSERT INTO sync_states (source, synced_until, last_run_at) VALUES ('github', datetime('now'), datetime('now'));"
  : >"$log"
  "$mirelda" --config-dir "$dir" --endpoint github-api=http://127.0.0.1:9 2>"$log" & pid=$!
  until grep -q 'first page drawn' "$log"; do sleep 0.2; done
  sleep 10
  hz=$(getconf CLK_TCK)
  before=$(ticks "$pid")
  sleep "$span"
  after=$(ticks "$pid")
  kill "$pid"; wait "$pid" || true
  rm -rf "$dir"
  awk -v t=$((after - before)) -v hz="$hz" -v s="$span" -v m="$minutes" \
    'BEGIN { printf "auto_collect_minutes %s: %.2f s of CPU in %d s idle, %.1f s per hour\n", m, t / hz, s, t / hz * 3600 / s }'
}

measure 60
measure 0

#!/usr/bin/env bash
# The host process's memory in the real program, fed one large input the way
# a user or a service gives it. Each input is a file bench/host_memory/MODE.sh
# that defines:
#   prepare   before the start: make the input under $home (the data folder
#             is $data), may set $settings (the stored settings record)
#             and $web (a folder the page is served from, such as a copy
#             of web/ with a driver script; none: the program's own)
#   drive     after the start: hand the input to the running program ($pid);
#             returns once the program has been given it
# prepare may also call page_web (the page then takes commands from the
# bench: page_command JSON hands it one, as the page's controls send it),
# set $program to another build of the program and $args to its options.
# The program runs in a home of its own; its peak (VmHWM) and what it holds
# (VmRSS) are sampled every 0.2 s, and printed when drive returns and again
# SETTLE seconds later, with the main thread's processor time over the
# hand-over. Run under the test services:
#   bash tests/services.sh run -- bash bench/host_memory.sh MODE [SETTLE] [PROGRAM]
set -euo pipefail
mode=${1:?usage: host_memory.sh MODE [SETTLE] [PROGRAM]}
settle=${2:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
program=${3:-$root/build/tavix}
inputs="$root/bench/host_memory"
[[ -f $inputs/$mode.sh ]] || { echo "host_memory.sh: no input $mode (have: $(cd "$inputs" && ls *.sh | sed 's/\.sh$//' | tr '\n' ' '))" >&2; exit 2; }

home=$(mktemp -d /tmp/tavix-bench-memory-XXXXXX)
data="$home/Documents/Tavix"
pid=""
sampler=""
cleanup() {
  [[ -n $sampler ]] && kill "$sampler" 2>/dev/null || true
  [[ -n $pid ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$data/todos"
printf '{"items":[{"id":"t1","text":"Call the harbour office"}]}' >"$data/todos/todos.json"
settings='{"setupDone":true,"openFullScreen":false,"dataFolder":"'"$data"'"}'
web=""
args=()

# The shipped page, with bench/host_memory/page_commands.js loaded after it.
page_web() {
  web="$home/web"
  cp -r "$root/web" "$web"
  mkdir -p "$web/e2e"
  cp "$inputs/page_commands.js" "$web/e2e/"
  python3 - "$web/index.html" <<'PY'
import sys
path = sys.argv[1]
page = open(path).read()
app = '<script type="module" src="app.js"></script>'
assert app in page, "index.html no longer loads app.js as expected"
open(path, "w").write(page.replace(app, app + '\n  <script type="module" src="e2e/page_commands.js"></script>', 1))
PY
}
commands=0
page_command() {
  commands=$((commands + 1))
  printf '%s' "$1" >"$web/e2e/.command-$commands.json"
  mv "$web/e2e/.command-$commands.json" "$web/e2e/command-$commands.json"
}

# The main thread's processor time so far, in seconds.
main_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$pid/task/$pid/stat"; }

# shellcheck source=/dev/null
source "$inputs/$mode.sh"
prepare

log="$home/.local/state/Vendrel Dideruvod.log"
"$root/tests/private_home.sh" --settings "$settings" ${web:+--web "$web"} --out "$home/program.out" "$home" \
  "$program" "${args[@]}" &
pid=$!
# Started once its first line is in the log; the page a moment later.
for _ in $(seq 300); do
  grep -q '^.\{21\}launch ' "$log" 2>/dev/null && break
  sleep 0.1
done
sleep 3

samples="$home/samples"
(while kill -0 "$pid" 2>/dev/null; do
  awk '/^VmHWM|^VmRSS/ { printf "%s %d ", $1, $2 } END { print "" }' "/proc/$pid/status" 2>/dev/null || true
  sleep 0.2
done) >"$samples" &
sampler=$!

show() {
  awk -v what="$1" '{ for (i = 1; i < NF; i += 2) v[$i] = $(i + 1); if (v["VmRSS:"] > rss) rss = v["VmRSS:"] }
    END { printf "%s: peak %.0f MiB, held now %.0f MiB (most held in a sample %.0f MiB)\n", what, v["VmHWM:"] / 1024, v["VmRSS:"] / 1024, rss / 1024 }' "$samples"
}
start=$(date +%s.%N)
cpu_start=$(main_cpu)
drive
end=$(date +%s.%N)
cpu_end=$(main_cpu)
sleep 0.5
echo "input: $mode ($(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s to hand it over," \
  "$(awk -v a="$cpu_start" -v b="$cpu_end" 'BEGIN { printf "%.2f", b - a }') s of it on the main thread)"
show "when handed over"
sleep "$settle"
show "$settle s later"
kill -0 "$pid" 2>/dev/null || { echo "the program ended:"; tail -5 "$home/program.out"; exit 1; }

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
# The program runs in a home of its own; its peak (VmHWM) and what it holds
# (VmRSS) are sampled every 0.2 s, and printed when drive returns and again
# SETTLE seconds later. Run under the test services:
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

# shellcheck source=/dev/null
source "$inputs/$mode.sh"
prepare

log="$home/.local/state/Vendrel Dideruvod.log"
"$root/tests/private_home.sh" --settings "$settings" ${web:+--web "$web"} --out "$home/program.out" "$home" "$program" &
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
drive
end=$(date +%s.%N)
sleep 0.5
echo "input: $mode ($(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s to hand it over)"
show "when handed over"
sleep "$settle"
show "$settle s later"
kill -0 "$pid" 2>/dev/null || { echo "the program ended:"; tail -5 "$home/program.out"; exit 1; }

#!/usr/bin/env bash
# Keystroke to field: how long a key pressed on the display's keyboard takes
# to reach a text field of the dashboard, at rest and under load. Not a
# test; not run by CI. Runs the real program under the test services.
#
#   bench/typing_latency_bench.sh [keys] [loops]
#       keys: per variant (default 60); loops: busy loops on each core under
#       "CPU" (default 1; a big build beside the dashboard makes 3 and more)
#
# Loads: "data churn" rewrites the to-do file (300 items) 20 times a second,
# so the host reads it and the page redraws the panel; "orb" plays a tone
# that swells and fades into the test services' speaker while the orb
# follows all sound, so the program's own audio tap moves the orb (the
# levels reach the page 60 times a second); "CPU" keeps every core busy with
# other processes, each core running `loops` endless loops at the program's
# own priority.
#
# The keys go to the assistant's typing field, or to a field of the open
# Settings sheet (Sales & ads › Store address).
#
# Each key is sent alone (xdotool key) 50 ms after the last; its time is
# taken just before (so a few ms of starting xdotool count too). For each
# variant the table gives, in ms, the median, 95th percentile and worst of:
#   to event:  key sent -> the page dispatched the key event (the window's
#              main loop, the hand-over to the web process and the wait in
#              the page's queue: WebKit stamps the event when it dispatches it);
#   to field:  the key event -> the field held the character;
# and, above each row, how often and how long the page's own main thread
# (scripts, layout, painting) was held up meanwhile: a key waits behind that.
set -euo pipefail
cd "$(dirname "$0")/.."
KEYS=${1:-60}
LOOPS=${2:-1}
BUILD=${TAVIX_BUILD_DIR:-build}
[[ -x $BUILD/tavix ]] || { echo "build $BUILD/tavix first" >&2; exit 1; }

exec tests/services.sh run -- bash -s "$KEYS" "$BUILD" "$LOOPS" <<'INNER'
set -u
keys=$1 build=$2 loops=$3
load=()
# The load of a row ends with it, or with the script however it ends.
trap '((${#load[@]})) && kill "${load[@]}" 2>/dev/null' EXIT
trap 'exit 1' INT TERM
home=$(mktemp -d /tmp/tavix-typing-home-XXXX)
data=$home/Documents/Tavix
mkdir -p "$data/todos"
settings() {  # orb source: "all" (every sound) or "vector" (voice apps only, none playing)
  printf '{"setupDone":true,"openFullScreen":false,"orbSource":"%s","dataFolder":"%s"}' "$1" "$data"
}
web=$(mktemp -d /tmp/tavix-typing-web-XXXX)
cp -r "$build/web/." "$web/"
cp bench/page/accept.js "$web/bench-accept.js"
sed -i 's|</head>|<script type="module" src="bench-accept.js"></script><script type="module" src="bench-typing.js"></script></head>|' "$web/index.html"
log=$home/.local/state/"Vendrel Dideruvod.log"

todos() {  # a to-do file of 300 items, one of them changing
  python3 - "$data/todos/todos.json" "$1" <<'PY'
import json, os, sys
items = [{"id": f"t{i}", "text": f"Job number {i} for the week", "status": "open", "venture": "Ops"} for i in range(300)]
items[0]["text"] = f"Changed {sys.argv[2]}"
tmp = sys.argv[1] + ".tmp"
with open(tmp, "w") as f: json.dump({"items": items}, f)
os.replace(tmp, sys.argv[1])
PY
}

# Ten seconds of a low and a high tone whose loudness swells and fades, played
# again and again while the orb rows run.
tone=$home/tone.wav
python3 - "$tone" <<'PY'
import math, struct, sys, wave
rate = 44100
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    frames = bytearray()
    for i in range(10 * rate):
        t = i / rate
        swell = 0.55 + 0.45 * math.sin(2 * math.pi * 0.7 * t)
        v = swell * (0.55 * math.sin(2 * math.pi * 180 * t) + 0.3 * math.sin(2 * math.pi * 1400 * t * (1 + 0.02 * math.sin(6 * t))))
        frames += struct.pack("<h", int(v * 26000))
    w.writeframes(bytes(frames))
PY

stats() {  # label file-of-"sent event field" lines
  python3 - "$1" "$2" <<'PY'
import sys
rows = [list(map(float, l.split())) for l in open(sys.argv[2]) if l.strip()]
def q(v, p):
    v = sorted(v); return v[min(len(v) - 1, int(round(p * (len(v) - 1))))]
ev = [e - s for s, e, f in rows]; fi = [f - e for s, e, f in rows]; to = [f - s for s, e, f in rows]
fmt = lambda v: f"{q(v, .5):7.1f} {q(v, .95):7.1f} {max(v):7.1f}"
print(f"| {sys.argv[1]:<26} | {len(rows):4d} | {fmt(ev)} | {fmt(fi)} | {fmt(to)} |")
PY
}

run() {  # label churn(0/1) orb(0/1) cpu(0/1) [field: turn or settings]
  rm -rf "$home/.local/state"; todos 0
  sed "s/^const WHERE = 'turn';/const WHERE = '${5:-turn}';/" bench/page/typing.js > "$web/bench-typing.js"
  load=()
  local source=vector
  if [[ $3 == 1 ]]; then source=all; fi
  tests/private_home.sh --settings "$(settings "$source")" --suite bench --web "$web" \
    --out /dev/null "$home" "$build/tavix" &
  local pid=$!
  for _ in $(seq 300); do grep -q 'bench typing ready' "$log" 2>/dev/null && break; sleep 0.1; done
  if [[ $2 == 1 ]]; then (n=0; while :; do todos $((n++)); sleep 0.05; done) & load+=($!); fi
  if [[ $3 == 1 ]]; then
    (trap 'kill "$player" 2>/dev/null; exit' TERM
     while :; do paplay --latency-msec=40 "$tone" & player=$!; wait "$player"; done) & load+=($!)
  fi
  if [[ $4 == 1 ]]; then for _ in $(seq $(($(nproc) * loops))); do (while :; do :; done) & load+=($!); done; fi
  sleep 2
  local sent=() win
  win=$(xdotool search --onlyvisible --pid "$pid" | head -1)
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  for i in $(seq "$keys"); do sent+=("$(date +%s%3N)"); xdotool key a; sleep 0.05; done
  sleep 3
  ((${#load[@]})) && kill "${load[@]}" 2>/dev/null
  load=()
  kill "$pid"; wait "$pid" 2>/dev/null || true
  local rows; rows=$(mktemp)
  grep -o 'bench key [0-9]* [0-9.]* [0-9.]*' "$log" | while read -r _ _ n e f; do
    ((n >= 1 && n <= keys)) && echo "${sent[$((n - 1))]} $e $f"
  done > "$rows"
  grep -q 'lost the focus' "$log" && echo "    ($1: the field lost the focus)"
  # The orb follows the tone through the program's own tap.
  [[ $3 == 1 ]] && { grep -o 'audio: tap running ([^)]*)' "$log" | head -1 | sed 's/^/    orb: /' || echo "    orb: the tap never ran"; }
  # The page's main thread held up while the keys went in, in ms.
  grep -o 'bench page stall [0-9]* at [0-9.]*' "$log" | awk -v from="${sent[0]}" -v to="${sent[-1]}" \
    '$6 >= from && $6 <= to + 3000 { n++; s += $4; if ($4 > m) m = $4 }
     END { printf "    page main thread held up: %d times, %d ms in all, longest %d ms\n", n, s, m }'

  stats "$1" "$rows"
  rm -f "$rows"
}

echo "| load (${keys} keys, 1280x800)       | keys | to event: med p95 max | to field: med p95 max | total: med p95 max |"
echo "|---|---|---|---|---|"
run "at rest" 0 0 0
run "data churn" 1 0 0
run "orb at 60 Hz" 0 1 0
run "CPU busy ($loops a core)" 0 0 1
run "all three" 1 1 1
run "Settings field, data churn" 1 0 0 settings
run "Settings field, all three" 1 1 1 settings
rm -rf "$home" "$web"
INNER

#!/usr/bin/env bash
# Rendering cost of the dashboard against a Chromium app window showing the
# same page, under the test display (software GL, as on machines without a
# GPU). Not a test; not run by CI.
#
#   bench/render_bench.sh [seconds]     (default 30)
#
# The dashboard listens to all sound (silence on the test display's null
# sink), so the real tap feeds its orb; a last row measures it at rest with
# the orb on voice apps only (none playing).
#
# Chromium's page gets a new processor figure every 3 s; a second row at
# rest gets figures that never change. The dashboard shows the machine's own
# figures, which on a quiet machine change now and then.
#
# For each of "orb in motion" and "at rest" it starts one program, lets it
# settle (8 s in motion, 30 s at rest), samples /proc for the given time and
# prints CPU (% of one core, all processes of the program), wake-ups per
# second (context switches of all its threads) and PSS (all processes), and
# the frames the whole window painted per second. The dashboard runs as
# bench/tavix-render-bench: the program itself plus the frame count and the
# synthetic orb levels, which the shipped program does not carry.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_SAMPLE=${1:-30}
BUILD=${TAVIX_BUILD_DIR:-build}
[[ -x $BUILD/bench/tavix-render-bench ]] || {
  echo "build $BUILD/bench/tavix-render-bench first (cmake --build $BUILD --target tavix-render-bench)" >&2; exit 1; }
command -v chromium >/dev/null || { echo "needs Debian's chromium (apt-get install chromium)" >&2; exit 1; }

exec tests/services.sh run -- bash -s "$SECONDS_TO_SAMPLE" "$BUILD" <<'INNER'
set -u
secs=$1 build=$2
tick=$(getconf CLK_TCK)

tree() {  # a process and all its descendants
  local q=("$1") out=()
  while ((${#q[@]})); do local p=${q[0]}; q=("${q[@]:1}"); out+=("$p"); q+=($(pgrep -P "$p" || true)); done
  echo "${out[@]}"
}
ticks() { local s=0 p; for p in $(tree "$1"); do [[ -r /proc/$p/stat ]] && s=$((s + $(awk '{print $14+$15}' /proc/$p/stat))); done; echo $s; }
# Context switches of each thread ("tid count"); a thread that ends between
# two looks is left out of both, so a sum never goes back.
switches() { local p t; for p in $(tree "$1"); do for t in /proc/$p/task/*; do
  awk -v t="${t##*/}" '/ctxt_switches/{n+=$2} END{print t, n+0}' "$t/status" 2>/dev/null; done; done; }
wakeups() {  # switches-before switches-after: the switches between, per thread alive at the end
  awk 'NR == FNR { a[$1] = $2; next } { s += $2 - ($1 in a ? a[$1] : 0) } END { print s + 0 }' <(echo "$1") <(echo "$2"); }
pss() { local s=0 p v; for p in $(tree "$1"); do v=$(awk '/^Pss:/{print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0); s=$((s + ${v:-0})); done; echo $((s / 1024)); }

measure() {  # label pid
  # At rest is after the page's first half minute, in which the web process
  # still collects and hands back what loading the page took.
  case $1 in *"at rest"*) sleep 30 ;; *) sleep 8 ;; esac
  local a b wa wb
  a=$(ticks "$2"); wa=$(switches "$2"); frames_from=$(framelines); sleep "$secs"; b=$(ticks "$2"); wb=$(switches "$2")
  frames_to=$(framelines)
  printf '| %-44s | %6.1f | %6.0f | %5d MiB |\n' "$1" "$(echo "scale=2; ($b-$a)*100/($tick*$secs)" | bc)" \
    "$(echo "scale=1; $(wakeups "$wa" "$wb")/$secs" | bc)" "$(pss "$2")"
}

home=$(mktemp -d /tmp/tavix-bench-home-XXXX)
mkdir -p "$home/Documents/Tavix"

# The program's own page, with the agreement accepted by a small injected
# script so the dashboard itself is measured.
web=$(mktemp -d /tmp/tavix-bench-web-XXXX)
cp -r "$build/web/." "$web/"
cp bench/page/accept.js "$web/bench-accept.js"
sed -i 's|</head>|<script type="module" src="bench-accept.js"></script></head>|' "$web/index.html"

run_tavix() {  # label orb [orb source]
  rm -f "$home/.local/state/Vendrel Dideruvod.log"  # the frame rate of this run only
  local more=() pair
  for pair in ${TAVIX_BENCH_ENV:-}; do more+=(--env "$pair"); done
  tests/private_home.sh --settings '{"setupDone":true,"openFullScreen":false,"orbSource":"'"${3:-all}"'"}' \
    --suite bench --web "$web" --env TAVIX_ORB_BENCH="$2" "${more[@]}" --out /dev/null \
    "$home" "$build/bench/tavix-render-bench" &
  local pid=$!
  measure "$1" "$pid"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  local log="$home/.local/state/Vendrel Dideruvod.log"
  frames "$log" "$frames_from" "$frames_to"
}

# The window's frames per second between two of its logged counts
# ("bench frames <n> in <s> s", every 5 s).
frames() {  # log from-line to-line
  local a b
  ((${2} > 0)) || return 0
  a=$(grep -o 'bench frames [0-9]* in [0-9.]*' "$1" | sed -n "${2}p")
  b=$(grep -o 'bench frames [0-9]* in [0-9.]*' "$1" | sed -n "${3}p")
  [[ -n $a && -n $b ]] || return 0
  echo "$a $b" | awk '$10 > $5 { printf "    window frames per second %.2f\n", ($8 - $3) / ($10 - $5) }'
}
framelines() { local n; n=$(grep -c 'bench frames' "$home/.local/state/Vendrel Dideruvod.log" 2>/dev/null); echo "${n:-0}"; }

python3 -m http.server 8765 --bind 127.0.0.1 >/dev/null 2>&1 &
server=$!
run_chromium() {  # label query
  local profile; profile=$(mktemp -d /tmp/tavix-bench-chromium-XXXX)
  chromium --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
    --disable-sync --no-first-run --user-data-dir="$profile" --window-size=1280,800 \
    --app="http://127.0.0.1:8765/bench/page/feed.html?scene=seeded&$2" >/dev/null 2>&1 &
  local pid=$!
  measure "$1" "$pid"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  sleep 1  # its other processes end a moment later
  rm -rf "$profile"
}

echo "| variant (${secs} s, 1280x800, software rendering)  | CPU %  | wake/s | PSS       |"
echo "|---|---|---|---|"
run_tavix "Tavix, orb in motion (levels at 60 Hz)" 1
[[ -z ${TAVIX_BENCH_ENV:-} ]] && run_chromium "Chromium app window, orb in motion" "orb=moving"
run_tavix "Tavix, at rest (silent orb)" 0
[[ -z ${TAVIX_BENCH_ENV:-} ]] && run_chromium "Chromium app window, at rest" "orb=rest"
[[ -z ${TAVIX_BENCH_ENV:-} ]] && run_chromium "Chromium app window, at rest, figures still" "orb=rest&stats=still"
run_tavix "Tavix, at rest (orb on voice apps, none playing)" 0 vector
kill "$server"
rm -rf "$home" "$web"
INNER

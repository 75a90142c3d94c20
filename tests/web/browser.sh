#!/usr/bin/env bash
# The dashboard page in headless Chromium, served from the repository root
# over loopback HTTP (needs Debian's chromium package).
#
#   tests/web/browser.sh shot OUT.png [QUERY] [WIDTH,HEIGHT]
#       screenshot of the harness, e.g. QUERY='scene=full&orb=0.7,0.5,0.4'
#   tests/web/browser.sh check
#       loads web/index.html alone and every harness scene; fails on any
#       console message (script errors, Content-Security-Policy refusals) or
#       when the page did not post "ready".
#   tests/web/browser.sh flows [NAME...]
#       runs the scripted flows of tests/web/flows.js (all by default) through
#       the page's own controls against the stub host; fails unless each passes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
browser=$(command -v chromium || command -v chromium-browser || true)
[[ -n $browser ]] || { echo "browser: no chromium (apt-get install chromium)" >&2; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root" >/dev/null 2>&1 &
server=$!
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
base="http://127.0.0.1:$port"

run() {
  local budget=${BUDGET:-3000}
  "$browser" --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --user-data-dir="${profile:-$work/profile}" \
    --hide-scrollbars --virtual-time-budget="$budget" "$@"
}

case ${1:-} in
  shot)
    out=${2:?output png}
    run --window-size="${4:-1280,800}" --screenshot="$out" "$base/tests/web/harness.html?${3:-scene=full}" 2>/dev/null
    echo "$out"
    ;;
  check)
    failed=0
    for page in web/index.html 'tests/web/harness.html?scene=full&orb=0.5,0.5,0.5' \
                'tests/web/harness.html?scene=seeded' 'tests/web/harness.html?scene=trouble' \
                'tests/web/harness.html?scene=matrix&open=settings:panels' 'tests/web/harness.html?scene=firstRun'; do
      run --enable-logging=stderr --v=0 --dump-dom "$base/$page" >"$work/dom" 2>"$work/log" || true
      # Chromium's own "[DOM]" form hints are not page messages.
      if grep 'CONSOLE' "$work/log" | grep -qv '"\[DOM\] '; then
        echo "FAIL $page:"; grep 'CONSOLE' "$work/log"; failed=1
      elif [[ $page == tests/* ]] && ! grep -q '{"cmd":"ready"}' "$work/dom"; then
        echo "FAIL $page: no ready posted"; failed=1
      elif [[ $page == web/* ]] && ! grep -q 'id="link-state">Not connected' "$work/dom"; then
        echo "FAIL $page: no not-connected state"; failed=1
      else
        echo "ok   $page"
      fi
    done
    exit "$failed"
    ;;
  flows)
    shift
    only=$(IFS=,; echo "$*")
    BUDGET=120000 run --enable-logging=stderr --v=0 --window-size=1400,900 --dump-dom \
      "$base/tests/web/flows.html${only:+?only=$only}" >"$work/dom" 2>"$work/log" || true
    sed -n '/<pre id="runner-log">/,/<\/pre>/p' "$work/dom" | sed 's/<[^>]*>//g' | sed '/^FLOWS DONE$/d' \
      | sed 's/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g'
    failed=0
    grep -q 'FLOWS DONE' "$work/dom" || { echo "FAIL the flows did not finish"; failed=1; }
    grep -q '^FAIL ' <(sed 's/<[^>]*>//g' "$work/dom") && failed=1
    if grep 'CONSOLE' "$work/log" | grep -qv '"\[DOM\] '; then
      echo "FAIL console messages:"; grep 'CONSOLE' "$work/log" | grep -v '"\[DOM\] '; failed=1
    fi
    exit "$failed"
    ;;
  *)
    sed -n '2,15p' "$0" >&2
    exit 2
    ;;
esac

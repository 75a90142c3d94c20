#!/usr/bin/env bash
# The real program in its window with a 2 GiB sparse file and a 200 MB file
# in its data folder ("huge"), a to-do file just under the store's 16 MiB
# read limit ("todo"), or neither ("plain"), for SECONDS seconds; prints the
# host process's peak memory. Run under the test services:
#   bash tests/services.sh run -- bash bench/hostile_files_window.sh [huge|todo|plain] [SECONDS]
set -euo pipefail
mode=${1:-huge}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d /tmp/tavix-bench-window-XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
data="$home/Documents/Tavix"
mkdir -p "$data/todos" "$data/suppliers" "$data/projects" "$data/panels"
printf '{"items":[{"id":"t1","text":"Call the harbour office"}]}' > "$data/todos/todos.json"
if [ "$mode" = todo ]; then
  python3 - "$data/todos/todos.json" <<'PY'
import sys
limit = (16 << 20) - 4096
with open(sys.argv[1], "w") as f:
    f.write('{"items":[\n')
    size, i = 11, 0
    while True:
        item = ('%s{"createdAt":%d,"id":"a-%08d","notes":"Ask for the berth plan and the crane slots of week %d",'
                '"owner":"Ana","source":"assistant","status":"%s","text":"Call the harbour office about shipment %d",'
                '"urgent":%s,"venture":"Harbour"}') % (',\n' if i else '', 1767225600000 + i * 60000, i, i % 52 + 1,
                                                      'open' if i % 7 else 'done', i, 'false' if i % 11 else 'true')
        if size + len(item) + 4 > limit:
            break
        f.write(item)
        size += len(item)
        i += 1
    f.write('\n],"updated":"2026-01-01T00:00:00Z"}')
PY
fi
if [ "$mode" = huge ]; then
  truncate -s 2G "$data/suppliers/suppliers.json"
  python3 - "$data/projects/projects.json" <<'PY'
import sys
project = '{"id":"p","name":"A project with a long enough name","categories":[]}'
count = 200_000_000 // (len(project) + 1)
with open(sys.argv[1], "w") as f:
    f.write('{"projects":[' + ",".join([project] * count) + "]}")
PY
fi
"$root/tests/private_home.sh" --settings '{"setupDone":true,"openFullScreen":false,"dataFolder":"'"$data"'"}' \
  --out "$home/program.out" "$home" "$root/build/tavix" &
pid=$!
sleep "$seconds"
echo "mode: $mode, $seconds s"
grep -E 'VmHWM|VmRSS' "/proc/$pid/status"
grep -E 'data: (suppliers|projects|todos)' "$home/.local/state/Vendrel Dideruvod.log" | sed 's/^.\{21\}//' | sort | uniq -c || true

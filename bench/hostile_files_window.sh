#!/usr/bin/env bash
# The real program in its window with a 2 GiB sparse file and a 200 MB file
# in its data folder (or without them: "plain"), for SECONDS seconds; prints
# the host process's peak memory. Run under the test services:
#   bash tests/services.sh run -- bash bench/hostile_files_window.sh [huge|plain] [SECONDS]
set -euo pipefail
mode=${1:-huge}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d /tmp/tavix-bench-window-XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
data="$home/Documents/Tavix"
mkdir -p "$data/todos" "$data/suppliers" "$data/projects" "$data/panels"
printf '{"items":[{"id":"t1","text":"Call the harbour office"}]}' > "$data/todos/todos.json"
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
grep -E 'data: (suppliers|projects)' "$home/.local/state/Vendrel Dideruvod.log" | sed 's/^.\{21\}//' | sort | uniq -c

# A 10 MB to-do file and twenty to-dos added to it one after the other by
# the voice agent's add_todo tool, asked over the call's WebSocket by a
# loopback voice service (build/bench/voice_service_standin; the program is
# its build's tavix_loopback, which reaches the service on its real name).
# With ADD_BY=page the page's own "todoAdd" adds them instead, for comparison.
prepare() {
  python3 - "$data/todos/todos.json" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write('{"items":[\n')
    size, i = 11, 0
    while size < 10_000_000:
        item = ('%s{"createdAt":%d,"id":"a-%08d","notes":"Ask for the berth plan and the crane slots of week %d",'
                '"owner":"Ana","source":"assistant","status":"%s","text":"Call the harbour office about shipment %d",'
                '"urgent":%s,"venture":"Harbour"}') % (',\n' if i else '', 1767225600000 + i * 60000, i, i % 52 + 1,
                                                      'open' if i % 7 else 'done', i, 'false' if i % 11 else 'true')
        f.write(item)
        size += len(item)
        i += 1
    f.write('\n],"updated":"2026-01-01T00:00:00Z"}')
PY
  page_web
  adds=${ADDS:-20}
  if [[ ${ADD_BY:-agent} == agent ]]; then
    "$root/build/bench/voice_service_standin" "$adds" >"$home/service.out" 2>&1 &
    service=$!
    trap 'kill "$service" 2>/dev/null || true; cleanup' EXIT
    for _ in $(seq 100); do grep -q '^ready' "$home/service.out" && break; sleep 0.1; done
    args=(--test-ca "$(sed -n 's/^ca //p' "$home/service.out")")
    while read -r pair; do args+=(--test-connect-to "$pair"); done < <(sed -n 's/^connect //p' "$home/service.out")
    program="$(dirname "$program")/tavix_loopback"
    settings='{"setupDone":true,"openFullScreen":false,"dataFolder":"'"$data"'","elevenLabsEnabled":true}'
  fi
}

drive() {
  if [[ ${ADD_BY:-agent} == agent ]]; then
    page_command '{"cmd":"saveSettings","settings":'"${settings%\}}"',"elevenLabsKey":"sk-bench"}}'
    sleep 1
    page_command '{"cmd":"voiceSessionStart"}'
    for _ in $(seq 3000); do
      grep -q '^done' "$home/service.out" && break
      sleep 0.1
    done
    echo "the service: $(grep -c '^answered' "$home/service.out") answered, $(grep -c 'error' "$home/service.out") failed"
  else
    for i in $(seq "$adds"); do
      page_command '{"cmd":"todoAdd","text":"Ring the printer about order '"$i"'","venture":"OPS"}'
      for _ in $(seq 600); do
        (($(grep -c 'todo: added ' "$log" 2>/dev/null || true) >= i)) && break
        sleep 0.05
      done
    done
    echo "the page: $(grep -c 'todo: added ' "$log") added"
  fi
}

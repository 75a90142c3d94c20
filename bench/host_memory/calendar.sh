# A web calendar of 100,000 events in the calendar feed's window, served over
# loopback HTTPS and subscribed in the calendar service (build/bench/web_calendar)
# while the program runs: the program hears of the new calendar from the
# service and reads it as it reads any. Handed over once the program's log
# says it read the window. CALENDAR_EVENTS sets the count; CALENDAR_SHAPE
# stacked starts them all at one instant (default spread).
prepare() {
  calendar_tool="$root/build/bench/web_calendar"
  [[ -x $calendar_tool ]] || { echo "calendar.sh: build $calendar_tool first" >&2; exit 2; }
}

drive() {
  local out="$home/web_calendar.out"
  # The calendar is served until this script ends and closes the pipe.
  exec {calendar_pipe}> >(exec "$calendar_tool" "${CALENDAR_EVENTS:-100000}" "${CALENDAR_SHAPE:-spread}" >"$out" 2>&1)
  for _ in $(seq 1200); do
    grep -q '^subscribed\|^refused\|^usage' "$out" 2>/dev/null && break
    sleep 0.1
  done
  head -1 "$out"
  grep -q '^subscribed' "$out" || { cat "$out" >&2; exit 1; }
  for _ in $(seq 3000); do
    grep -q 'calendar: at least [0-9]* events in the window' "$log" && return
    sleep 0.1
  done
  echo "calendar.sh: the program never read the calendar" >&2
  exit 1
}

#!/usr/bin/env bash
# Private desktop services for the tests: a D-Bus session bus, an unlocked
# gnome-keyring, an Xvfb display managed by openbox, the AT-SPI accessibility
# bus and PulseAudio with a null sink "dummy" and a null source "fakemic".
# Evolution Data Server (calendars) is started by the bus when first asked.
#
# Everything lives in one temporary folder (runtime dir, the services' HOME and
# XDG folders, sockets, logs), so a real session on the machine is never seen
# or touched.
#
#   tests/services.sh run -- CMD [ARG...]   start, run CMD with the services'
#                                           environment, stop; exits with CMD's status
#   eval "$(tests/services.sh start)"       start and print the environment as exports
#   tests/services.sh stop [DIR]            stop what start left running in DIR
#                                           (default: $TAVIX_SERVICES_DIR)
#
# TAVIX_SERVICES_SCREEN=WIDTHxHEIGHT sets the display's size (default 1280x800),
# e.g. 2560x1440 to look at the dashboard on a large display.
#
# Each service gets TAVIX_SERVICES_WAIT seconds (default 15) to become ready;
# a failure names the service and shows the end of its log.
#
# Every process started here carries TAVIX_SERVICES_OWNER=<folder> in its
# environment, and so do the ones the buses start on its behalf; stop ends
# exactly those processes and removes the folder.

set -u -o pipefail

readonly STAMP=.tavix-services
readonly WAIT_SECONDS=${TAVIX_SERVICES_WAIT:-15}
readonly SCREEN=${TAVIX_SERVICES_SCREEN:-1280x800}

DIR=""

say() { printf 'services.sh: %s\n' "$*" >&2; }

usage() {
  say "usage: $0 start | stop [DIR] | run -- CMD [ARG...]"
  exit 2
}

# fail SERVICE MESSAGE: names the service, shows its log and exits (the exit
# trap stops whatever had started).
fail() {
  say "$1 failed to start: $2"
  local log
  for log in "$DIR/logs/$1"*.log; do
    if [[ -s $log ]]; then
      say "last lines of ${log##*/}:"
      tail -n 20 "$log" >&2
    fi
  done
  exit 1
}

# True while the process exists and is not a zombie.
alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

# wait_for SERVICE PID CHECK...: polls CHECK until it succeeds, for at most
# WAIT_SECONDS; fails early when PID (if not empty) has exited.
wait_for() {
  local service=$1 pid=$2
  shift 2
  local tries=$((WAIT_SECONDS * 20))
  while ((tries-- > 0)); do
    if "$@" >/dev/null 2>&1; then
      return 0
    fi
    if [[ -n $pid ]] && ! alive "$pid"; then
      fail "$service" "the process exited"
    fi
    sleep 0.05
  done
  fail "$service" "not ready after ${WAIT_SECONDS}s"
}

# The environment of every service: private HOME and XDG folders and the
# owner mark. Services started in the background run as
# `env "${SVC_ENV[@]}" CMD &`, so that $! is the service itself.
SVC_ENV=()

svc() {
  env "${SVC_ENV[@]}" "$@"
}

bus_call() { # bus_call DEST PATH METHOD [ARG...]
  dbus-send --session --print-reply --reply-timeout=2000 --dest="$1" "$2" "$3" "${@:4}"
}

name_has_owner() {
  bus_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" |
    grep -q 'boolean true'
}

dbus_printed() {
  (($(wc -l <"$DIR/dbus.out") >= 2))
}

start_dbus() {
  # DBUS_DEBUG_OUTPUT keeps the forked daemon's stderr, which the services it
  # starts inherit: their output lands in dbus.log instead of /dev/null.
  svc DBUS_DEBUG_OUTPUT=1 dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nopidfile \
    --fork --print-address=1 --print-pid=1 \
    </dev/null >"$DIR/dbus.out" 2>"$DIR/logs/dbus.log" || fail dbus "dbus-daemon exited with status $?"
  wait_for dbus "" dbus_printed
  local address pid
  address=$(sed -n 1p "$DIR/dbus.out")
  pid=$(sed -n 2p "$DIR/dbus.out")
  export DBUS_SESSION_BUS_ADDRESS=$address
  wait_for dbus "$pid" bus_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId
}

keyring_has_default() {
  bus_call org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default |
    grep -q '/collection/'
}

start_keyring() {
  # A throwaway password: the keyring lives and dies with the folder.
  local password
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  printf %s "$password" |
    svc gnome-keyring-daemon --unlock --components=secrets \
      >"$DIR/keyring.out" 2>"$DIR/logs/gnome-keyring.log" ||
    fail gnome-keyring "gnome-keyring-daemon exited with status $?"
  # Ask only once the name is owned, so the bus never activates a second daemon.
  wait_for gnome-keyring "" name_has_owner org.freedesktop.secrets
  wait_for gnome-keyring "" keyring_has_default
}

start_xvfb() {
  local cookie
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server accepts every cookie in its file whatever the display number.
  xauth -q -f "$DIR/xserver.auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>>"$DIR/logs/xvfb.log" ||
    fail xvfb "xauth could not write the server's cookie"
  [[ $SCREEN =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || fail xvfb "TAVIX_SERVICES_SCREEN is not WIDTHxHEIGHT: $SCREEN"
  env "${SVC_ENV[@]}" Xvfb -displayfd 3 -screen 0 "${SCREEN}x24" -nolisten tcp -auth "$DIR/xserver.auth" \
    3>"$DIR/display" </dev/null >>"$DIR/logs/xvfb.log" 2>&1 &
  local pid=$!
  # Xvfb writes the display number once it accepts connections.
  wait_for xvfb "$pid" grep -qx '[0-9][0-9]*' "$DIR/display"
  export DISPLAY=":$(head -n 1 "$DIR/display")"
  export XAUTHORITY="$DIR/Xauthority"
  xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie" 2>>"$DIR/logs/xvfb.log" ||
    fail xvfb "xauth could not write the client cookie"
}

start_openbox() {
  env "${SVC_ENV[@]}" openbox --sm-disable --startup "touch $DIR/openbox.ready" \
    </dev/null >"$DIR/logs/openbox.log" 2>&1 &
  local pid=$!
  wait_for openbox "$pid" test -e "$DIR/openbox.ready"
}

a11y_address() {
  bus_call org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | grep -q 'string "[^"]'
}

start_atspi() {
  local launcher=""
  local candidate
  for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    if [[ -x $candidate ]]; then
      launcher=$candidate
      break
    fi
  done
  [[ -n $launcher ]] || fail at-spi "at-spi-bus-launcher not found (package at-spi2-core)"
  env "${SVC_ENV[@]}" "$launcher" --launch-immediately </dev/null >"$DIR/logs/at-spi.log" 2>&1 &
  local pid=$!
  wait_for at-spi "$pid" name_has_owner org.a11y.Bus
  wait_for at-spi "$pid" a11y_address
}

pulse_has() { # pulse_has sinks|sources NAME
  svc pactl list short "$1" | awk -v n="$2" '$2 == n { found = 1 } END { exit !found }'
}

start_pulseaudio() {
  svc pulseaudio -D -n --exit-idle-time=-1 --realtime=no --high-priority=no \
    --log-target="newfile:$DIR/logs/pulseaudio-daemon.log" \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=dummy" \
    --load="module-null-source source_name=fakemic" \
    </dev/null >"$DIR/logs/pulseaudio.log" 2>&1 || fail pulseaudio "pulseaudio exited with status $?"
  local pidfile="$XDG_RUNTIME_DIR/pulse/pid"
  wait_for pulseaudio "" test -s "$pidfile"
  local pid
  pid=$(head -n 1 "$pidfile")
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  wait_for pulseaudio "$pid" pulse_has sinks dummy
  wait_for pulseaudio "$pid" pulse_has sources fakemic
}

start_all() {
  DIR=$(mktemp -d /tmp/tavix-services.XXXXXX) || {
    say "cannot create a temporary folder"
    exit 1
  }
  : >"$DIR/$STAMP"
  mkdir -p "$DIR/logs" "$DIR/runtime" "$DIR/home/.config" "$DIR/home/.local/share" \
    "$DIR/home/.local/state" "$DIR/home/.cache"
  chmod 700 "$DIR/runtime"
  SVC_ENV=(
    HOME="$DIR/home"
    XDG_CONFIG_HOME="$DIR/home/.config"
    XDG_DATA_HOME="$DIR/home/.local/share"
    XDG_CACHE_HOME="$DIR/home/.cache"
    XDG_STATE_HOME="$DIR/home/.local/state"
    TAVIX_SERVICES_OWNER="$DIR"
    GSETTINGS_BACKEND=memory
  )
  export TAVIX_SERVICES_DIR=$DIR
  export XDG_RUNTIME_DIR="$DIR/runtime"
  export GDK_BACKEND=x11
  # The calendar service (activated on the bus) and the tests keep no settings.
  export GSETTINGS_BACKEND=memory
  # Nothing may reach a real session's display, accessibility bus or keyring.
  unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS SESSION_MANAGER GNOME_KEYRING_CONTROL \
    DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE PULSE_COOKIE

  start_dbus
  start_keyring
  start_xvfb
  start_openbox
  start_atspi
  start_pulseaudio
  say "services ready in $DIR (DISPLAY=$DISPLAY)"
}

# The ids of the processes carrying the owner mark of DIR: the services and
# whatever the buses started for them. The mark, unlike a saved id, cannot
# point at an unrelated process that reused the id.
owned_pids() {
  grep -lzxF "TAVIX_SERVICES_OWNER=$1" /proc/[0-9]*/environ 2>/dev/null | sed -e 's|^/proc/||' -e 's|/environ$||'
}

stop_dir() {
  local dir=$1
  if [[ ! -e $dir/$STAMP ]]; then
    say "$dir is not a services folder; nothing stopped"
    return 1
  fi
  local pids=() pid
  mapfile -t pids < <(owned_pids "$dir")
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  local tries=$((5 * 20)) left
  while ((tries-- > 0)); do
    left=()
    for pid in "${pids[@]}"; do
      alive "$pid" && left+=("$pid")
    done
    ((${#left[@]} == 0)) && break
    sleep 0.05
  done
  if ((${#left[@]} > 0)); then
    say "killing processes that ignored SIGTERM: ${left[*]}"
    kill -KILL "${left[@]}" 2>/dev/null
  fi
  rm -rf "$dir"
}

cleanup() {
  local rc=$?
  trap '' INT TERM
  trap - EXIT
  if [[ -n $DIR ]]; then
    stop_dir "$DIR" || true
  fi
  exit "$rc"
}

print_exports() {
  local name
  for name in TAVIX_SERVICES_DIR XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS DISPLAY XAUTHORITY \
    PULSE_SERVER GDK_BACKEND GSETTINGS_BACKEND; do
    printf 'export %s=%q\n' "$name" "${!name}"
  done
  printf 'unset WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS SESSION_MANAGER GNOME_KEYRING_CONTROL'
  printf ' DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE PULSE_COOKIE\n'
}

case ${1-} in
  start)
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    start_all
    trap - EXIT INT TERM
    print_exports
    ;;
  stop)
    dir=${2:-${TAVIX_SERVICES_DIR-}}
    [[ -n $dir ]] || usage
    stop_dir "$dir"
    ;;
  run)
    shift
    [[ ${1-} == -- ]] && shift
    (($# > 0)) || usage
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    start_all
    status=0
    "$@" || status=$?
    # The bus's log holds what the services it started wrote (the calendar
    # service's among them): a failed run shows its end before it is removed.
    if ((status != 0)) && [[ -s $DIR/logs/dbus.log ]]; then
      say "the command failed; last lines of dbus.log:"
      tail -n 40 "$DIR/logs/dbus.log" >&2
    fi
    exit "$status"
    ;;
  *)
    usage
    ;;
esac

# Sourced by run.sh and test.sh: installs the Debian packages the build and
# the tests need, asking apt only when something is missing.

TAVIX_PACKAGES=(
  build-essential cmake pkg-config ccache
  libgtk-4-dev libwebkitgtk-6.0-dev libsoup-3.0-dev libsecret-1-dev libssl-dev
  libcurl4-openssl-dev libicu-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  libbenchmark-dev libpulse-dev libkissfft-dev libmpg123-dev libatspi2.0-dev
  libgdk-pixbuf-2.0-dev libarchive-dev libx11-dev libecal2.0-dev libmp3lame-dev
  libxcb1-dev libpng-dev
  xvfb xauth dbus dbus-x11 gnome-keyring glib-networking pulseaudio pulseaudio-utils
  at-spi2-core openbox evolution-data-server
  imagemagick python3-cryptography nodejs chromium xdotool
)

# How long the install waits for another package install (apt, dpkg, a
# software centre, unattended upgrades) to let go of the package locks.
TAVIX_LOCK_WAIT=${TAVIX_LOCK_WAIT:-900}

# Whether a process holds a lock on the file, as apt and dpkg hold theirs
# (record locks, which /proc/locks lists by device and inode).
tavix_lock_held() {
  local major minor inode
  read -r major minor inode < <(stat -L -c '%Hd %Ld %i' "$1" 2>/dev/null) || return 1
  awk -v id="$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")" \
    '$2 != "->" && $6 == id { held = 1 } END { exit !held }' /proc/locks
}

# Waits while any of the lock files is held, until SECONDS reaches the
# deadline; then goes on (what runs next says what is still in its way).
tavix_wait_for_locks() {
  local deadline=$1 lock held said=""
  shift
  for (( ; ; )); do
    held=""
    for lock in "$@"; do
      if tavix_lock_held "$lock"; then
        held=$lock
        break
      fi
    done
    [[ -z $held ]] && return 0
    if ((SECONDS >= deadline)); then
      echo "deps: $held is still held by another package install; going on" >&2
      return 0
    fi
    [[ -n $said ]] || echo "deps: another package install holds $held; waiting for it (at most ${TAVIX_LOCK_WAIT}s)" >&2
    said=1
    sleep 1
  done
}

tavix_missing_packages() {
  local pkg
  for pkg in "${TAVIX_PACKAGES[@]}"; do
    if [[ $(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null) != installed ]]; then
      printf '%s\n' "$pkg"
    fi
  done
}

tavix_install_deps() {
  if ! command -v dpkg-query >/dev/null; then
    echo "deps: no dpkg here; install the packages listed in scripts/deps.sh by hand" >&2
    return 1
  fi
  local missing
  mapfile -t missing < <(tavix_missing_packages)
  ((${#missing[@]} == 0)) && return 0

  echo "deps: installing ${missing[*]}" >&2
  local sudo=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "deps: not root and no sudo; install these first: ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  # apt-get waits for dpkg's locks itself (DPkg::Lock::Timeout), but not for
  # the lock of the package lists that "update" takes, nor for the download
  # folder's: those waits are ours. One deadline bounds them all.
  local deadline=$((SECONDS + TAVIX_LOCK_WAIT))
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q)
  local lists=/var/lib/apt/lists/ archives=/var/cache/apt/archives/
  # apt-config prints shell assignments (quoted) of where apt keeps them.
  eval "$(apt-config shell lists Dir::State::Lists/d archives Dir::Cache::Archives/d)"
  tavix_wait_for_locks "$deadline" "${lists}lock" &&
    "${sudo[@]}" "${apt[@]}" -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) update &&
    tavix_wait_for_locks "$deadline" "${archives}lock" &&
    "${sudo[@]}" "${apt[@]}" -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) \
      install -y "${missing[@]}" </dev/null
}

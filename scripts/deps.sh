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
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" </dev/null
}

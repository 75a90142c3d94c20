#!/usr/bin/env bash
# Starts a program of the dashboard in a home of its own: HOME and the XDG
# folders point into HOME_DIR, so its preferences, support files, caches and
# log (HOME_DIR/.local/state/Vendrel Dideruvod.log) stay there and nothing of
# the machine's own user is read or changed. The end-to-end tests and the
# benchmarks start the program through it.
#
#   tests/private_home.sh [OPTION...] HOME_DIR PROGRAM [ARG...]
#     --settings JSON   the stored settings record (one line of JSON), written
#                       into the preferences before the start; none: a first run
#     --suite NAME      a sandbox run (TAVIX_PREFS_SUITE): preferences in
#                       prefs-NAME.json, a keyring service of its own
#     --web DIR         the page served from DIR (TAVIX_WEB_ROOT); none: the
#                       program finds its own
#     --env NAME=VALUE  one more variable (again for more)
#     --out FILE        standard output and error into FILE
#
# The program takes the script's place, so it keeps the script's process id.
set -euo pipefail

settings="" suite="" web="" out="" env=()
while (($#)); do
  case $1 in
    --settings) settings=$2; shift 2 ;;
    --suite) suite=$2; shift 2 ;;
    --web) web=$2; shift 2 ;;
    --env) env+=("$2"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "private_home.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
(($# >= 2)) || { sed -n '2,18p' "$0" >&2; exit 2; }
home=$1
shift

config="$home/.config/Vendrel Dideruvod"
mkdir -p "$config" "$home/.local/share" "$home/.local/state" "$home/.cache"
if [[ -n $settings ]]; then
  # The record is kept as a JSON string inside the preferences object.
  record=${settings//\\/\\\\}
  record=${record//\"/\\\"}
  printf '{"settings.v1": "%s"}' "$record" >"$config/prefs${suite:+-$suite}.json"
fi

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_STATE_HOME=$home/.local/state XDG_CACHE_HOME=$home/.cache
if [[ -n $suite ]]; then export TAVIX_PREFS_SUITE=$suite; fi
if [[ -n $web ]]; then export TAVIX_WEB_ROOT=$web; else unset TAVIX_WEB_ROOT; fi
for pair in "${env[@]}"; do export "${pair?}"; done
if [[ -n $out ]]; then exec >"$out" 2>&1; fi
exec "$@"

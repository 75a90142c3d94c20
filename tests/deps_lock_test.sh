#!/usr/bin/env bash
# The install step's wait for another package install (scripts/deps.sh): a
# record lock, as apt and dpkg hold theirs, held by another process on a file
# of the test's own is seen, waited for until it is let go, and waited for
# no longer than the deadline.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
work=$(mktemp -d)
holder=""
trap '[[ -n $holder ]] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

lock=$work/lock
: >"$lock"
: >"$work/other"
mkfifo "$work/release"
# Holds the lock until a line arrives on the fifo.
python3 -c '
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
print("held", flush=True)
open(sys.argv[2]).readline()
' "$lock" "$work/release" >"$work/holder.out" &
holder=$!
exec 3>"$work/release"  # opened only once the holder reads it
until grep -q held "$work/holder.out"; do sleep 0.05; done

tavix_lock_held "$lock" || fail "a held lock was not seen"
tavix_lock_held "$work/other" && fail "a file nobody locks was seen held"
tavix_lock_held "$work/missing" && fail "a missing file was seen held"

# The deadline passed: goes on at once and says so.
said=$(tavix_wait_for_locks "$SECONDS" "$work/other" "$lock" 2>&1)
[[ $said == "deps: $lock is still held by another package install; going on" ]] || fail "past the deadline: $said"

# Before it: waits while the lock is held, and goes on once it is let go.
tavix_wait_for_locks $((SECONDS + 600)) "$work/other" "$lock" 2>"$work/wait.err" &
waiter=$!
until [[ -s $work/wait.err ]]; do sleep 0.05; done
kill -0 "$waiter" 2>/dev/null || fail "went on while the lock was held"
echo >&3
exec 3>&-
wait "$holder"
holder=""
wait "$waiter" || fail "the wait failed"
[[ $(cat "$work/wait.err") == "deps: another package install holds $lock; waiting for it (at most ${TAVIX_LOCK_WAIT}s)" ]] ||
  fail "while waiting: $(cat "$work/wait.err")"
tavix_lock_held "$lock" && fail "a lock let go was still seen held"
echo "deps lock wait: ok"

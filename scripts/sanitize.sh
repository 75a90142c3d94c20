#!/usr/bin/env bash
# The sanitizer pass of CI (after ./test.sh): the unit-test programs built with
# AddressSanitizer (LeakSanitizer included) and UndefinedBehaviorSanitizer in
# a build folder of their own, then run. A finding stops the test that made
# it, so any finding fails the pass; it exits non-zero on any failure.
# TAVIX_SANITIZE_BUILD_DIR picks the folder (default: build-san), TAVIX_JOBS
# the number of parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

tavix_install_deps
build=${TAVIX_SANITIZE_BUILD_DIR:-build-san}
jobs=${TAVIX_JOBS:-$(nproc)}
start=$SECONDS
# Warnings are checked by the plain build of ./test.sh: GCC's manual advises
# against -Werror with the sanitizers, under which it warns of values it can
# no longer follow (maybe-uninitialized inside <regex>).
cmake -S . -B "$build" -DTAVIX_SANITIZE=ON -DTAVIX_WERROR=OFF -DTAVIX_BUILD_BENCH=OFF
cmake --build "$build" -j"$jobs" --target tavix_unit_tests
built=$SECONDS
failed="$build/Testing/Temporary/LastTestsFailed.log"
rm -f "$failed"
# The unit tests meet every desktop service through its fake: no private
# services to start.
if ! ctest --test-dir "$build" -L unit --output-on-failure -j"$jobs"; then
  echo
  echo "sanitize.sh: FAILED"
  [[ -s $failed ]] && sed 's/^[0-9]*:/  /' "$failed"
  exit 1
fi
echo "sanitize.sh: all unit tests passed under the sanitizers" \
  "(built in $((built - start)) s, ran in $((SECONDS - built)) s)"

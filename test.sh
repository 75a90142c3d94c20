#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with private desktop
# services (tests/services.sh). Exits non-zero on any failure.
# TAVIX_BUILD_DIR picks another build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

bash scripts/check_layers.sh
tavix_install_deps
build=${TAVIX_BUILD_DIR:-build}
jobs=$(nproc)
# Warnings are errors here: a test build that warns fails.
cmake -S . -B "$build" -DTAVIX_WERROR=ON
cmake --build "$build" -j"$jobs"
# No second chances: a test that fails fails the run, and the last lines name
# every test that failed.
failed="$build/Testing/Temporary/LastTestsFailed.log"
rm -f "$failed"
if ! bash tests/services.sh run -- ctest --test-dir "$build" --output-on-failure -j"$jobs"; then
  echo
  echo "test.sh: FAILED"
  [[ -s $failed ]] && sed 's/^[0-9]*:/  /' "$failed"
  exit 1
fi
echo "test.sh: all tests passed"

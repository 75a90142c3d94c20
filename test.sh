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
cmake -S . -B "$build"
cmake --build "$build" -j"$jobs"
# The real-service and window tests wait on other processes (the window
# manager, the accessibility bus, the calendar service); on a loaded machine
# one of them can miss a deadline. A test that fails is run once more, and
# ctest names every test that needed the second run.
bash tests/services.sh run -- ctest --test-dir "$build" --output-on-failure -j"$jobs" --repeat until-pass:2

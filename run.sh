#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tavix.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

tavix_install_deps
cmake -S . -B build
cmake --build build -j"$(nproc)" --target tavix
exec build/tavix "$@"

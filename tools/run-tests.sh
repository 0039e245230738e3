#!/usr/bin/env bash
# Installs what is missing, builds the launcher and its tests for 32-bit
# Windows, and runs the whole suite under Wine.
#   tools/run-tests.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

tools/install-deps.sh
cmake --preset default -B "$build" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900

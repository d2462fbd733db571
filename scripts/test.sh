#!/bin/sh
# Builds (installing what is missing) and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --no-tests=error -j "$(nproc)"

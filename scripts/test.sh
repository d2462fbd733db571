#!/bin/sh
# Installs the developer tools (scripts/packages-dev.txt) when missing,
# builds with the tests into BUILD_DIR (default: build) and runs every test.
# PELKO_SANITIZE and CMAKE_ARGS are passed on to scripts/setup.sh. JOBS=N
# runs at most N compile jobs and N tests at once (the default: every core).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --dev
PELKO_TESTS=ON scripts/setup.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --no-tests=error -j "${JOBS:-$(nproc)}"

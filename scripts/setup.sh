#!/bin/sh
# Installs the Debian packages the build needs (when missing), then builds
# into BUILD_DIR (default: build). PELKO_SANITIZE=ON builds with ASan+UBSan.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DPELKO_TESTS=ON -DPELKO_SANITIZE="${PELKO_SANITIZE:-OFF}" >/dev/null
cmake --build "$build"

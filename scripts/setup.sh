#!/bin/sh
# Installs the Debian packages that building and running need (when
# missing), then builds into BUILD_DIR (default: build). PELKO_SANITIZE=ON
# builds with ASan+UBSan; PELKO_TESTS=ON builds the tests too (scripts/test.sh
# sets it, after installing what they need); unset, a build keeps what it was
# configured with. CMAKE_ARGS passes further options to cmake (for instance
# -DBUILD_SHARED_LIBS=ON). JOBS=N builds with at most N jobs at once (ninja
# runs two more than the cores by default).
set -eu
cd "$(dirname "$0")/.."
case ${JOBS:-1} in
  '' | *[!0-9]* | 0*) echo "setup: JOBS must be a positive whole number, not '$JOBS'" >&2; exit 2 ;;
esac
scripts/deps.sh
build=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DPELKO_SANITIZE="${PELKO_SANITIZE:-OFF}" ${PELKO_TESTS:+-DPELKO_TESTS="$PELKO_TESTS"} \
  ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" ${JOBS:+--parallel "$JOBS"}

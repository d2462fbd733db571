#!/bin/sh
# Installs the Debian packages the build needs (when missing), then builds
# into BUILD_DIR (default: build). PELKO_SANITIZE=ON builds with ASan+UBSan.
set -eu
cd "$(dirname "$0")/.."
pkgs=$(grep -v '^#' scripts/packages.txt | tr '\n' ' ')
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
fi
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DPELKO_SANITIZE="${PELKO_SANITIZE:-OFF}" >/dev/null
cmake --build "$build"

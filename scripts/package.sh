#!/bin/sh
# Builds the Debian package of pelko into build-pkg/ (pelko_VERSION_ARCH.deb):
# a Release build without the tests, packed by CPack.
#
#   scripts/package.sh          build the package
#   scripts/package.sh --test   build it, then install it with apt-get (as
#                               root), try the command and its manual page,
#                               and remove it again
#
# Installs the Debian packages of scripts/packages.txt that are missing.
set -eu
cd "$(dirname "$0")/.."

scripts/deps.sh
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

build="build-pkg"
rm -f "$build"/pelko_*.deb
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_TESTS=OFF -DPELKO_SANITIZE=OFF >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pelko_*.deb)
echo "$deb"
dpkg-deb --field "$deb" Package Version Depends

[ "${1:-}" = "--test" ] || exit 0

# Install the package the way a user would, check it, and take it away again.
tmp=$(mktemp -d)
trap '$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q pelko >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >/dev/null
fail() { echo "package test: $*" >&2; exit 1; }
[ "$(command -v pelko)" = /usr/bin/pelko ] || fail "pelko is not /usr/bin/pelko"
# No terminal here (TERM=dumb): the window's lines go to standard error.
TERM=dumb pelko samples/messy.txt "$tmp/clean.txt" 2>"$tmp/window.txt" </dev/null || fail "pelko failed"
grep -q 'Writing File: ' "$tmp/window.txt" || fail "no Writing File line"
printf 'Runs of blanks: two, three, four,  five, six.\r\n' >"$tmp/line"
grep -qxF "$(cat "$tmp/line")" "$tmp/clean.txt" || fail "unexpected output"
[ "$(wc -l <"$tmp/clean.txt")" -eq 17 ] || fail "expected 17 lines"
man -w pelko | grep -q '/usr/share/man/man1/pelko.1' || fail "man -w pelko"
MANWIDTH=80 man pelko 2>/dev/null | grep -q 'copy a text file, cleaning every line' || fail "man pelko"
pkg-config --exists awklib || fail "pkg-config awklib"
[ -f /usr/lib/cmake/awklib/awklibConfig.cmake ] || fail "CMake package missing"
echo "package test: ok"

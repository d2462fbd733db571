#!/bin/sh
# Tries the Debian packages that scripts/package.sh built into build-pkg/ the
# way a user would, and leaves this machine as it was. In a mount namespace
# of its own it lays a throwaway layer (overlayfs, its changes on a tmpfs)
# over /etc, /usr and /var, where dpkg and apt keep everything they install
# and know. There it removes any pelko, libawklib1 or libawklib-dev already
# installed, installs the three new packages with apt-get, runs pelko and
# man pelko, and builds the examples that libawklib-dev ships against it with
# CMake and pkg-config (scripts/examples.sh --installed). The layer goes with
# the namespace when the run ends, however it ends. Before and after, the
# script takes dpkg's database and the files of the packages of those names
# installed on the machine, which must not have changed.
#
#   scripts/try-packages.sh   as root, or through sudo (scripts/package.sh
#                             --test runs it after building the packages)
#
# Needs a kernel with overlayfs and the right to mount (root, or a container
# with CAP_SYS_ADMIN).
set -eu
cd "$(dirname "$0")/.."
fail() {
  echo "try-packages: $*" >&2
  exit 1
}

out=build-pkg
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
pkgs="pelko libawklib1 libawklib-dev"
# The packages of those names that dpkg has (installed, or their
# configuration files left).
known() {
  # shellcheck disable=SC2086
  dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Status}\n' $pkgs 2>/dev/null | awk '$3 != "not-installed"'
}

if [ "${1:-}" != "--in-layer" ]; then
  for p in $pkgs; do
    [ -f "$out/${p}_${version}_$arch.deb" ] || fail "no $out/${p}_${version}_$arch.deb: scripts/package.sh builds it"
  done
  # What must stay as it is: dpkg's database (every package, its version and
  # state) and the files of the packages of those names on the machine.
  state() {
    md5sum /var/lib/dpkg/status
    known | while read -r p _; do
      dpkg-query -L "$p" | while IFS= read -r f; do
        if [ -f "$f" ] && [ ! -L "$f" ]; then md5sum "$f"; fi
      done
    done
  }
  before=$(state)
  known | sed 's/^/on this machine, and staying there: /'
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  layer=$(mktemp -d)
  trap 'rmdir "$layer"' EXIT
  status=0
  $sudo unshare --mount --propagation private sh scripts/try-packages.sh --in-layer "$layer" || status=$?
  [ "$(state)" = "$before" ] || fail "dpkg's database or the files of $pkgs changed on this machine"
  [ "$status" -eq 0 ] || fail "the packages failed their test (the machine is as it was)"
  echo "package test: ok; the machine's packages are as they were"
  exit 0
fi

# In the namespace: the layer, then the packages in it.
layer=$2
mount -t tmpfs -o mode=0755 pelko-layer "$layer" || fail "cannot mount a tmpfs on $layer (needs the right to mount)"
for d in etc usr var; do
  mkdir "$layer/$d" "$layer/$d.work"
  mount -t overlay -o "lowerdir=/$d,upperdir=$layer/$d,workdir=$layer/$d.work" "pelko-$d" "/$d" ||
    fail "cannot lay an overlay over /$d (needs overlayfs and the right to mount)"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export DEBIAN_FRONTEND=noninteractive
old=$(known | awk '{ print $1 }')
if [ -n "$old" ]; then
  # shellcheck disable=SC2086
  apt-get purge -y -q $old >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get purge failed"; }
fi
apt-get install -y -q "./$out/pelko_${version}_$arch.deb" "./$out/libawklib1_${version}_$arch.deb" \
  "./$out/libawklib-dev_${version}_$arch.deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; fail "apt-get install failed"; }
[ "$(command -v pelko)" = /usr/bin/pelko ] || fail "pelko is not /usr/bin/pelko"
# No terminal here (TERM=dumb): the window's lines go to standard error.
TERM=dumb pelko samples/messy.txt "$tmp/clean.txt" 2>"$tmp/window.txt" </dev/null || fail "pelko failed"
grep -q 'Writing File: ' "$tmp/window.txt" || fail "no Writing File line"
printf 'Runs of blanks: two, three, four,  five, six.\r\n' >"$tmp/line"
grep -qxF "$(cat "$tmp/line")" "$tmp/clean.txt" || fail "unexpected output"
[ "$(wc -l <"$tmp/clean.txt")" -eq 17 ] || fail "expected 17 lines"
if ldd /usr/bin/pelko | grep -q libawklib; then fail "pelko is linked to libawklib.so"; fi
man -w pelko | grep -qx '/usr/share/man/man1/pelko.1.gz' || fail "man -w pelko"
MANWIDTH=80 man pelko 2>/dev/null | grep -q 'copy a text file, cleaning every line' || fail "man pelko"
scripts/examples.sh --installed

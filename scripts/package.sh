#!/bin/sh
# Builds the Debian packages into build-pkg/, from the debian/ directory with
# debhelper (dpkg-buildpackage, binary packages only), checks with blhc that
# every compile and link line of the build log carries Debian's hardening
# flags, builds the source package from the files of the work tree that git
# tracks or would (build output aside), and checks all four with lintian at
# every level (pedantic, info and experimental tags too), which must report
# no tag at all:
#   pelko          the command and its manual page
#   libawklib1     the shared library, libawklib.so.1
#   libawklib-dev  headers, static library, libawklib.so, CMake package and
#                  pkg-config file
#   pelko source   build-pkg/source/pelko_<version>.dsc and its tarball
#
#   scripts/package.sh            build and check the packages
#   scripts/package.sh --test     then install them with apt-get in a
#                                 throwaway layer over this machine's /etc,
#                                 /usr and /var (as root), try pelko and man
#                                 pelko, build the examples libawklib-dev
#                                 ships against it (CMake and pkg-config),
#                                 and drop the layer: the machine's own
#                                 packages stay as they were
#                                 (scripts/try-packages.sh)
#   scripts/package.sh --symbols  build them, then write the symbols of the
#                                 shared library into
#                                 debian/libawklib1.symbols: the symbols
#                                 listed there keep their version, new ones
#                                 get this one. Run it when the interface
#                                 changes (the build warns of the difference)
#                                 and commit the file.
#
# Installs the Debian packages of scripts/packages.txt and
# scripts/packages-dev.txt that are missing.
set -eu
cd "$(dirname "$0")/.."

scripts/deps.sh --dev
fail() { echo "package: $*" >&2; exit 1; }

# debian/ says again what the project says once.
version=$(sed -n 's/^project(pelko VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-parsechangelog -S Version)" = "$version" ] ||
  fail "debian/changelog is at $(dpkg-parsechangelog -S Version), the project at $version: add a changelog entry (dch -v $version)"
licence=$(sed -n '/^License: Expat$/,$p' debian/copyright | sed -n '2,$s/^ //p' | sed 's/^\.$//')
[ "$licence" = "$(sed -n '5,$p' LICENSE)" ] || fail "the licence in debian/copyright is not the one in LICENSE"

out=build-pkg
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
rm -rf "$out"
mkdir -p "$out"
changes=$out/pelko_${version}_$arch.changes
# The .buildinfo and .changes go to build-pkg/ with the packages (debian/rules
# puts them there), not beside the source tree.
dpkg-buildpackage -b --no-sign \
  --buildinfo-option=-u"$out" --buildinfo-file="$out/pelko_${version}_$arch.buildinfo" \
  --changes-option=-u"$out" --changes-file="$changes" >"$out/build.log" 2>&1 ||
  { tail -40 "$out/build.log" >&2; fail "dpkg-buildpackage failed (log: $out/build.log)"; }

# The symbols file says which version brought each symbol of libawklib.so.1,
# so that programs depend on the oldest libawklib1 that has what they use.
symbols=debian/libawklib1.symbols
if [ "${1:-}" = "--symbols" ]; then
  lib=$(find debian/libawklib1 -name 'libawklib.so.*.*' -type f)
  nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | c++filt | sed 's/@@/@/' | LC_ALL=C sort >"$out/symbols.now"
  {
    sed -n '1,2p' "$symbols"
    echo " AWKLIB_1@AWKLIB_1 $(sed -n 's/^ AWKLIB_1@AWKLIB_1 //p' "$symbols")"
    while IFS= read -r sym; do
      # size_t is unsigned long on 64-bit architectures, unsigned int on 32-bit ones.
      case $sym in
        *", unsigned long)@"*) tags="arch-bits=64|c++ arch-bits=32|c++" ;;
        *) tags="c++" ;;
      esac
      for tag in $tags; do
        s=$sym
        [ "$tag" = "arch-bits=32|c++" ] && s=$(echo "$sym" | sed 's/unsigned long)@/unsigned int)@/')
        line=" ($tag)\"$s\""
        known=$(grep -F "$line " "$symbols" | sed -n '1s/.* //p' || true)  # a constructor is there twice
        echo "$line ${known:-$version}"
      done
    done <"$out/symbols.now"
  } >"$out/symbols.new"
  mv "$out/symbols.new" "$symbols"
  git --no-pager diff --stat -- "$symbols"
  exit 0
fi
if grep -q 'dpkg-gensymbols: warning' "$out/build.log"; then
  echo "the symbols of libawklib.so.1 differ from $symbols (scripts/package.sh --symbols updates it):" >&2
  sed -n '/dpkg-gensymbols: warning/,/^ *dh_/p' "$out/build.log" | grep -v '^ *dh_' >&2
fi

for deb in "$out"/*.deb; do
  echo "$deb"
  dpkg-deb --field "$deb" Depends | sed 's/^/  Depends: /'
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print "  " substr($6, 2) ($7 ? " " $7 " " $8 : "") }'
done

# The hardening flags that debian/rules asks dpkg-buildflags for
# (hardening=+all) reach every compiler and linker line; lintian sees only
# some of their traces in the binaries.
blhc --bindnow "$out/build.log" >"$out/blhc.txt" 2>&1 ||
  { cat "$out/blhc.txt" >&2; fail "blhc: build log lines without the hardening flags (log: $out/build.log)"; }
echo "blhc: every compile and link line has the hardening flags"

# The source package holds the files of the work tree that git tracks or
# would track, not what builds leave beside them.
dsc=""
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  src=$out/source/pelko-$version
  mkdir -p "$src"
  # shellcheck disable=SC2016
  git ls-files -z --cached --others --exclude-standard | xargs -0 sh -c 'for f; do [ ! -e "$f" ] || cp -P --parents "$f" "$0"; done' "$src"
  (cd "$out/source" && dpkg-source -b "pelko-$version" >dpkg-source.log 2>&1) ||
    { cat "$out/source/dpkg-source.log" >&2; fail "dpkg-source failed"; }
  rm -rf "$src"
  dsc=$out/source/pelko_$version.dsc
else
  echo "not a git work tree: the source package is not built" >&2
fi

# Any tag fails, down to the pedantic, informational and experimental ones.
# debian/*lintian-overrides says why each overridden tag does not apply.
lintian_ok=1
# shellcheck disable=SC2086
lintian --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic,experimental \
  "$changes" $dsc >"$out/lintian.txt" 2>&1 || lintian_ok=0
grep -v '^running with root privileges' "$out/lintian.txt" || true
[ "$lintian_ok" = 1 ] || fail "lintian reports the tags above"
echo "lintian: no tag"

[ "${1:-}" = "--test" ] || exit 0
scripts/try-packages.sh

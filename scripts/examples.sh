#!/bin/sh
# Builds examples/ against an installed awklib alone (find_package(awklib
# CONFIG), never the build tree), checks what the three programs print,
# checks that they are compiled as the C++17 they ask for, and builds one
# again with pkg-config. A broken install fails here.
#
#   scripts/examples.sh              installs the build in BUILD_DIR (default:
#                                    build, built first) into a temporary
#                                    prefix and moves that tree elsewhere
#                                    before using it: the CMake package and
#                                    awklib.pc must find it where it lies
#   scripts/examples.sh --installed  uses the awklib of the system (the
#                                    libawklib-dev package; scripts/package.sh
#                                    --test runs this), which must be the
#                                    shared library, with an awklib.pc of
#                                    plain system paths; builds the copy of
#                                    examples/ that the package ships
set -eu
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failed=0
passed=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
  fi
}
status() { "$@" >/dev/null 2>&1 && echo 0 || echo $?; }

pc=pkg-config
prefix_path=""
examples=examples
if [ "${1:-}" = "--installed" ]; then
  libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  examples=/usr/share/doc/libawklib-dev/examples
  [ -f "$examples/CMakeLists.txt" ] || { echo "examples: libawklib-dev has no $examples" >&2; exit 1; }
else
  build=${BUILD_DIR:-build}
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build"
  cmake --install "$build" --prefix "$tmp/installed" >/dev/null
  mv "$tmp/installed" "$tmp/moved"
  prefix_path="-DCMAKE_PREFIX_PATH=$tmp/moved"
  pcdir=$(dirname "$(find "$tmp/moved" -name awklib.pc)")
  libdir=$(dirname "$pcdir")
  pc="env PKG_CONFIG_PATH=$pcdir pkg-config"
  check "awklib.pc follows the tree" "$tmp/moved/include" "$(realpath -m "$($pc --variable=includedir awklib)")"
fi

# shellcheck disable=SC2086
cmake -S "$examples" -B "$tmp/build" -G Ninja -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  $prefix_path >/dev/null
cmake --build "$tmp/build"
fields=$tmp/build/fields/fields
subst=$tmp/build/subst/subst
grepn=$tmp/build/grepn/grepn

# The examples ask for C++17, and the library's target asks for no more.
commands=$tmp/build/compile_commands.json
check "compiled as C++17" "3 0" "$(grep -c -- '-std=c++17' "$commands") $(grep -c -- '-std=[a-z+]*2[0-9a-z]' "$commands" || true)"
if [ "${1:-}" = "--installed" ]; then
  check "linked to the shared library" "$(realpath "$libdir/libawklib.so.1")" \
    "$(realpath "$(ldd "$fields" | sed -n 's/.*libawklib\.so\.1 => \([^ ]*\).*/\1/p')")"
fi

printf 'a b c\n' >"$tmp/one"
printf '  one\ttwo three\r\nx\n\nfour five six\n' >"$tmp/two"
check "fields 2 (stdin)" "b" "$(printf 'a b c\n' | "$fields" 2)"
check "fields 2 files" "$(printf 'b\ntwo\n\n\nfive')" "$("$fields" 2 "$tmp/one" "$tmp/two")"
check "fields 0" "one	two three" "$(sed -n 1p "$tmp/two" | "$fields" 0 | sed 's/^ *//')"
check "fields -F" "2" "$(printf '1,2,,3\n' | "$fields" -F , 2)"
check "fields -F:" "x" "$(printf 'root:x:0\n' | "$fields" -F: 2)"
check "fields missing file" "1" "$(status "$fields" 1 "$tmp/none")"
check "fields usage" "2" "$(status "$fields")"
check "subst gsub" "b[a]n[a]n[a]" "$(printf 'banana\n' | "$subst" a '[&]')"
check "subst lines" "$(printf 'X X\nno\nX')" "$(printf 'aa a\nno\na' | "$subst" 'a+' X)"
check "subst file" "<1> b <22>" "$(printf '1 b 22\n' >"$tmp/n"; "$subst" '[0-9]+' '<&>' "$tmp/n")"
check "subst bad pattern" "2" "$(status "$subst" 'a**' x </dev/null)"
printf 'x ab abb\nno\n^ab\n' >"$tmp/g1"
printf 'abbb\n' >"$tmp/g2"
check "grepn" "$(printf '%s\n' "$tmp/g1:1:3:ab" "$tmp/g1:1:6:abb" "$tmp/g1:3:2:ab" "$tmp/g2:1:1:abbb")" \
  "$("$grepn" 'ab+' "$tmp/g1" "$tmp/g2")"
check "grepn anchored" "$tmp/g1:3:1:^ab" "$("$grepn" '^\^ab' "$tmp/g1" "$tmp/g2")"
check "grepn nothing" "1" "$(status "$grepn" zzz "$tmp/g1")"
check "grepn bad pattern" "grepn: missing ')', at offset 2 of the pattern" "$("$grepn" '(a' "$tmp/g1" 2>&1)"

# pkg-config, from the same tree.
if [ "${1:-}" = "--installed" ]; then
  # /usr/include and the system's library directory go without saying.
  check "pkg-config flags" "-lawklib" "$($pc --cflags --libs awklib | sed 's/ *$//')"
fi
check "pkg-config version" "$(sed -n 's/^project(pelko VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" "$($pc --modversion awklib)"
# shellcheck disable=SC2046
${CXX:-c++} -std=c++17 -o "$tmp/pc-fields" "$examples/fields/fields.cpp" $($pc --cflags --libs awklib)
check "pkg-config build" "b" "$(printf 'a b c\n' | env LD_LIBRARY_PATH="$libdir" "$tmp/pc-fields" 2)"

echo "examples: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

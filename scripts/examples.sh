#!/bin/sh
# Installs the project into a temporary prefix, builds examples/ against that
# installed tree alone (find_package(awklib CONFIG) through CMAKE_PREFIX_PATH,
# never the build tree), checks what the two programs print, and checks that
# pkg-config finds the library there too. A broken install fails here.
#
# Uses the build in BUILD_DIR (default: build), building it first.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S examples -B "$tmp/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$tmp/build"
fields=$tmp/build/fields/fields
subst=$tmp/build/subst/subst

failed=0
passed=0
status() { "$@" >/dev/null 2>&1 && echo 0 || echo $?; }
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
  fi
}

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

# pkg-config, from the same prefix.
if command -v pkg-config >/dev/null; then
  pc="env PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config"
  check "pkg-config version" "$(sed -n 's/^project(pelko VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" "$($pc --modversion awklib)"
  # shellcheck disable=SC2046
  ${CXX:-c++} -std=c++20 -o "$tmp/pc-fields" examples/fields/fields.cpp $($pc --cflags --libs awklib)
  check "pkg-config build" "b" "$(printf 'a b c\n' | "$tmp/pc-fields" 2)"
fi

echo "examples: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

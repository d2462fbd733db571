#!/bin/sh
# Checks the public headers of awklib:
# - each compiles on its own as C++17, warnings as errors: the headers need
#   no more than what the CMake package and awklib.pc promise their users;
# - each declaration at namespace scope (a line that starts in column 0) of
#   a function, a global or a class is marked AWKLIB_API, without which the
#   shared library would not export it. Inline and constexpr definitions,
#   templates, forward declarations and structs (plain data whose members
#   are all defined in the header, which a shared build has nothing of to
#   export) need no mark.
#
#   check-headers.sh CXX INCLUDE_DIR
set -eu
cxx=$1
include=$2
status=0
count=0
for h in "$include"/awk/*.h; do
  name=awk/$(basename "$h")
  count=$((count + 1))
  if ! printf '#include <%s>\n' "$name" |
    "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I"$include" -x c++ -; then
    echo "$name does not compile on its own as C++17" >&2
    status=1
  fi
  unmarked=$(grep -n '^[A-Za-z_]' "$h" | grep -v -e 'AWKLIB_API' \
    -e '^[0-9]*:\(namespace\|inline\|constexpr\|template\|using\|typedef\|enum\|static_assert\)\b' \
    -e '^[0-9]*:\(class\|struct\) [A-Za-z_0-9]*; *\(//.*\)\?$' \
    -e '^[0-9]*:struct [A-Za-z_0-9]* {' || true)
  if [ -n "$unmarked" ]; then
    echo "$name: declarations without AWKLIB_API:" >&2
    echo "$unmarked" >&2
    status=1
  fi
done
[ "$count" -gt 0 ] || { echo "no header in $include/awk" >&2; exit 1; }
[ "$status" = 0 ] && echo "$count headers compile on their own as C++17 and mark their declarations AWKLIB_API"
exit "$status"

#!/bin/sh
# Compiles each public header of awklib on its own as C++17, warnings as
# errors: the headers need no more than what the CMake package and awklib.pc
# promise their users.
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
done
[ "$count" -gt 0 ] || { echo "no header in $include/awk" >&2; exit 1; }
[ "$status" = 0 ] && echo "$count headers compile on their own as C++17"
exit "$status"

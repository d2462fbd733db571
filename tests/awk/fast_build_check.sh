#!/bin/sh
# The second build of the in-place edits (literal_fast.cpp) is compiled for
# newer processors than the rest of the library, and must hold nothing that
# could run before the processor is checked or stand in for code of the
# rest: no start-up initialisation, no weak or unique symbols (the inline
# functions and templates of a shared header), nothing global beyond its
# own entry points.
#
#   fast_build_check.sh OBJECT...   (the library's objects; the one built
#                                    from literal_fast.cpp is checked)
set -eu
obj=""
for o in "$@"; do
  case $o in *literal_fast.cpp.o | *literal_fast.cpp.obj) obj=$o ;; esac
done
[ -n "$obj" ] || { echo "no object of literal_fast.cpp among the arguments" >&2; exit 1; }
status=0
if objdump -h "$obj" | grep -Eq '\.(init_array|ctors|preinit_array)'; then
  echo "$obj: initialises something at start-up" >&2
  status=1
fi
shared=$(nm "$obj" | awk '$(NF-1) ~ /^[WVwvu]$/ { print $NF }')
if [ -n "$shared" ]; then
  echo "$obj: weak or unique symbols:" >&2
  echo "$shared" | c++filt >&2
  status=1
fi
outside=$(nm -C --defined-only --extern-only "$obj" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
  grep -v '^awk::fast::' || true)
if [ -n "$outside" ]; then
  echo "$obj: global symbols outside awk::fast:" >&2
  echo "$outside" >&2
  status=1
fi
[ "$status" = 0 ] && echo "$obj: nothing that runs at start-up or stands in for the rest"
exit "$status"

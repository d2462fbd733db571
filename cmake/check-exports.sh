#!/bin/sh
# Checks the dynamic symbol table of the shared awklib against its headers:
# every name that the public headers mark AWKLIB_API is exported, nothing
# else is, and none of the names declared in the library's own headers (the
# inner functions and test hooks of src/*.h) is.
#
#   check-exports.sh LIBRARY PUBLIC_HEADER_DIR SRC_DIR
set -eu
lib=$1
public=$2
src=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Exported names, demangled, without version, parameters or type-information
# prefix: awk::gsub, awk::Regex::match, ...
nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | c++filt >"$tmp/symbols"
sed -e 's/@.*//' -e 's/^\(typeinfo name\|typeinfo\|vtable\) for //' -e 's/(.*//' "$tmp/symbols" | sort -u >"$tmp/exported"

# The names the public headers export: the word before "(", "[", ";" or "="
# after AWKLIB_API, or the class name after "class AWKLIB_API" (comments and
# the macro's own definition aside). check-headers.sh sees that every
# declaration has the mark.
# A nested class (Regex::Iterator) counts as a part of its outer class.
grep -hv -e '^[[:space:]]*//' -e '^#' "$public"/*.h | sed -n 's/.*AWKLIB_API\([^;{(=[]*\).*/\1/p' | awk '{ n = $NF == "final" ? $(NF - 1) : $NF; sub(/^[*&]+/, "", n); sub(/::.*/, "", n); print "awk::" n }' |
  grep -v '^awk::$' | sort -u >"$tmp/public"
[ -s "$tmp/public" ] || { echo "no AWKLIB_API declaration in $public" >&2; exit 1; }

# The names the inner headers declare: functions, structs and namespaces.
{
  sed -n 's/^[[:space:]]*[A-Za-z_].*[^A-Za-z0-9_]\([a-z_][A-Za-z0-9_]*\)(.*/\1/p' "$src"/*.h
  sed -n 's/^[[:space:]]*\(struct\|class\|namespace\)[[:space:]]\+\([A-Za-z_][A-Za-z0-9_]*\).*/\2/p' "$src"/*.h
} | sed 's/^/awk::/' | sort -u >"$tmp/inner"
comm -23 "$tmp/inner" "$tmp/public" >"$tmp/hidden"
[ -s "$tmp/hidden" ] || { echo "no inner declaration found in $src" >&2; exit 1; }

status=0
# Each exported name is a public name or a member of a public class.
while read -r name; do
  head=$(echo "$name" | awk -F'::' '{ print $1 "::" $2 }')
  if ! grep -qxF "$head" "$tmp/public"; then
    echo "exported but not declared AWKLIB_API: $(grep -F "$name" "$tmp/symbols" | head -1)" >&2
    status=1
  fi
  if grep -qxF "$head" "$tmp/hidden"; then
    echo "an inner name is exported: $name" >&2
    status=1
  fi
done <"$tmp/exported"
while read -r name; do
  if ! awk -F'::' '{ print $1 "::" $2 }' "$tmp/exported" | grep -qxF "$name"; then
    echo "declared AWKLIB_API but not exported: $name" >&2
    status=1
  fi
done <"$tmp/public"

[ "$status" = 0 ] && echo "$lib: $(wc -l <"$tmp/symbols") symbols, the $(wc -l <"$tmp/public") public names;" \
  "none of the $(wc -l <"$tmp/hidden") inner names"
exit "$status"

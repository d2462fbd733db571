#!/bin/sh
# The compiler refuses the walks that would outlive what they walk: the
# matches() or fields() of a temporary Regex, or of a temporary string. The
# same loops over named objects compile, so that a refusal is the ones the
# deleted overloads make, not some other error.
#
#   lifetimes_check.sh CXX INCLUDE_DIR
set -eu
cxx=$1
include=$2
status=0
compiles() {
  printf '#include <awk/regex.h>\n#include <string>\nint main() {\n  std::string s = "a1b22";\n  const awk::Regex re("[0-9]+");\n  %s\n}\n' "$1" |
    "$cxx" -std=c++17 -fsyntax-only -I"$include" -x c++ - 2>/dev/null
}
for good in 'for (awk::Match m : re.matches(s)) (void)m;' \
            'for (std::string_view f : re.fields(s)) (void)f;' \
            'for (awk::Match m : re.matches(std::string_view(s))) (void)m;' \
            'for (awk::Match m : re.matches("a1")) (void)m;'; do
  if ! compiles "$good"; then
    echo "does not compile, and should: $good" >&2
    status=1
  fi
done
for bad in 'for (awk::Match m : awk::Regex("[0-9]+").matches(s)) (void)m;' \
           'for (std::string_view f : awk::Regex(",").fields(s)) (void)f;' \
           'for (awk::Match m : re.matches(std::string("a1"))) (void)m;' \
           'for (std::string_view f : re.fields(s + "x")) (void)f;'; do
  if compiles "$bad"; then
    echo "compiles, and should not: $bad" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "walks over temporaries are refused at compile time"
exit "$status"

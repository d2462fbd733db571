#!/bin/sh
# Formatting and lint: clang-format --dry-run -Werror (.clang-format) over
# the C++ files of awk, pelko, tests, examples, fuzz and bench, then
# clang-tidy (.clang-tidy) over the sources of the library and the command,
# with a compile_commands.json configured in build-lint/.
#
# Installs the Debian packages of scripts/packages.txt and
# scripts/packages-dev.txt that are missing.
set -eu
cd "$(dirname "$0")/.."

scripts/deps.sh --dev

status=0

# Formatting. Build folders are skipped wherever they are.
dirs=""
for d in awk pelko tests examples fuzz bench; do [ -d "$d" ] && dirs="$dirs $d"; done
# shellcheck disable=SC2086
files=$(find $dirs \( -type d \( -name 'build*' -o -name '.*' \) -prune \) -o \
  -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) -print | sort)
if [ -n "$files" ]; then
  # shellcheck disable=SC2086
  if clang-format --dry-run -Werror $files; then
    echo "clang-format: $(echo "$files" | wc -l) files clean"
  else
    echo "clang-format: the files above need formatting (clang-format -i FILE)" >&2
    status=1
  fi
fi

# clang-tidy over the library and the command.
build="build-lint"
cxx=""
command -v clang++ >/dev/null && cxx="-DCMAKE_CXX_COMPILER=clang++"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DPELKO_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $cxx >/dev/null
if clang-tidy -p "$build" --quiet awk/src/*.cpp pelko/*.cpp; then
  echo "clang-tidy: clean"
else
  echo "clang-tidy: findings above" >&2
  status=1
fi

exit $status

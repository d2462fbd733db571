# The library's in-place edits (awk/src/literal_edits.inc) are built twice:
# by literal.cpp for any processor, and by literal_fast.cpp once more with
# the flags below, for processors with SSSE3, POPCNT, BMI1, BMI2 and AVX2,
# which the library chooses at run time where the processor has all five.
# Every other file keeps the baseline instructions. The main build
# (awk/CMakeLists.txt, and the check of that object in tests/awk) and the
# fuzz build include this file.
#
#   AWKLIB_FAST_EDITS          ON where the processor family and the compiler take the flags
#   AWKLIB_FAST_EDITS_FLAGS    the flags
#   awklib_fast_edits(SOURCE)  gives SOURCE (the path of literal_fast.cpp) the flags, where they apply

set(AWKLIB_FAST_EDITS_FLAGS -mssse3 -mpopcnt -mbmi -mbmi2 -mavx2)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(AWKLIB_FAST_EDITS ON)
else()
  set(AWKLIB_FAST_EDITS OFF)
endif()

function(awklib_fast_edits source)
  if(AWKLIB_FAST_EDITS)
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${AWKLIB_FAST_EDITS_FLAGS}")
  endif()
endfunction()

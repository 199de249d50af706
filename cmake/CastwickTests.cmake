# castwick_test_program(TARGET): what every GoogleTest program of the tree shares: GoogleTest's
# header, precompiled. Every test source includes it, and it costs about as much compile time as
# a short test source itself (more with the sanitizers on). Precompiled for each program it would
# cost about what it saves; so the Linux test programs share one, made once for the build by
# castwick_test_headers (tests/CMakeLists.txt). The Windows build has one test program, which
# precompiles its own.
#
# Only the debug builds precompile (CMAKE_DISABLE_PRECOMPILE_HEADERS in CMakePresets.json): with
# the header precompiled, GCC 12 at -O3 reports false -Wstringop-overflow warnings inside
# std::string in tests that build without them, and optimisation, not reading headers, is most of
# an optimised build's compile time.
function(castwick_test_program target)
  if(TARGET castwick_test_headers)
    target_precompile_headers(${target} REUSE_FROM castwick_test_headers)
  else()
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  endif()
endfunction()

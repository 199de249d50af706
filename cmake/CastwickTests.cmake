# castwick_test_program(TARGET): what every GoogleTest program of the tree shares. GoogleTest's
# header is precompiled once for the program: every test source includes it, and it costs most of
# the compile time of a short test source (more so with the sanitizers on).
function(castwick_test_program target)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
endfunction()

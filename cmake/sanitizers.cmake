# Instrumented builds, clang only, each in a build directory of its own:
#   TALVEN_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer everywhere.
#   TALVEN_FUZZ      the same plus coverage for libFuzzer; builds tests/fuzz.
# Every finding is fatal (no recovery), and the library's own bounds checks
# (_GLIBCXX_ASSERTIONS) catch indexing past a string's size that ASan cannot
# see inside its capacity.
option(TALVEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TALVEN_FUZZ "Build the libFuzzer targets (implies TALVEN_SANITIZE)" OFF)

if(TALVEN_SANITIZE OR TALVEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TALVEN_SANITIZE and TALVEN_FUZZ need clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  set(TALVEN_SANITIZERS address,undefined)
  if(TALVEN_FUZZ)
    set(TALVEN_SANITIZERS fuzzer-no-link,${TALVEN_SANITIZERS})
  endif()
  # C++ only: the C helpers of the tests (an LD_PRELOAD shim) stay plain.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fsanitize=${TALVEN_SANITIZERS};-fno-sanitize-recover=all;-fno-omit-frame-pointer;-D_GLIBCXX_ASSERTIONS>")
  add_link_options("$<$<LINK_LANGUAGE:CXX>:-fsanitize=address,undefined>")
endif()

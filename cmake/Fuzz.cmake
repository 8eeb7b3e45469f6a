# SPDX-License-Identifier: MIT
# VELVORA_FUZZ=ON builds the libFuzzer targets of fuzz/. They need clang, so
# they get a build directory of their own (fuzz/run makes one): everything in
# it is instrumented for coverage, AddressSanitizer and UndefinedBehaviorSanitizer.
option(VELVORA_FUZZ "Build the libFuzzer targets (clang only, in a build directory of their own)" OFF)
if(VELVORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELVORA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# SPDX-License-Identifier: MIT
# Debian's hardening flags, as dpkg-buildflags gives them with hardening=+all,
# for every target: a packaged binary without them draws lintian's
# hardening-no-fortify-functions and hardening-no-bindnow. On by default, so
# a plain `cmake --install` gets the same binary as the package.
option(VELVORA_HARDENING "Build with Debian's hardening flags (fortify, stack protector, relro, bindnow, PIE)" ON)
if(VELVORA_HARDENING)
  include(CheckCXXCompilerFlag)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # Newer Debian releases add it where the compiler has it. (They add
  # -fcf-protection too; Debian 12's own start-up files lack its marking, so
  # the linker would drop it from the program anyway.)
  check_cxx_compiler_flag(-fstack-clash-protection VELVORA_HAS_STACK_CLASH_PROTECTION)
  if(VELVORA_HAS_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
  endif()
  # Fortify works only with optimisation (glibc warns without it, an error
  # under VELVORA_WERROR), and its checked string and memory functions hide
  # the calls the sanitizers intercept: AddressSanitizer then misses overflows.
  if(NOT VELVORA_SANITIZE AND NOT VELVORA_FUZZ)
    set(_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
    # A compiler that defines a level of its own (Ubuntu's) would otherwise warn of the redefinition.
    add_compile_options($<${_optimised}:-U_FORTIFY_SOURCE> $<${_optimised}:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()

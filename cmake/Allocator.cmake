# SPDX-License-Identifier: MIT
# VELVORA_JEMALLOC=ON links jemalloc in place of glibc's allocator. The live
# store turns over all day, and glibc keeps the space of that turnover
# resident between the blocks that live on, so the process grew slowly for
# as long as it ran; jemalloc hands unused pages back on its own. Sanitizer
# and fuzz builds bring their own allocator and keep the system one.
set(_velvora_jemalloc_default ON)
if(VELVORA_SANITIZE OR VELVORA_FUZZ)
  set(_velvora_jemalloc_default OFF)
endif()
option(VELVORA_JEMALLOC "Link jemalloc as the allocator (Debian's libjemalloc-dev)" ${_velvora_jemalloc_default})
if(VELVORA_JEMALLOC)
  if(VELVORA_SANITIZE OR VELVORA_FUZZ)
    message(FATAL_ERROR "VELVORA_JEMALLOC cannot be combined with sanitizers: configure with -DVELVORA_JEMALLOC=OFF")
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JEMALLOC IMPORTED_TARGET jemalloc)
  if(NOT JEMALLOC_FOUND)
    message(FATAL_ERROR "jemalloc not found: install libjemalloc-dev, or configure with -DVELVORA_JEMALLOC=OFF")
  endif()
endif()

# SPDX-License-Identifier: MIT
# VELVORA_SANITIZE=address,undefined (or thread) instruments every target.
set(VELVORA_SANITIZE "" CACHE STRING "Comma-separated sanitizers: address,undefined or thread")
if(VELVORA_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${VELVORA_SANITIZE}")
  foreach(_s IN LISTS _sanitizers)
    add_compile_options(-fsanitize=${_s})
    add_link_options(-fsanitize=${_s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()

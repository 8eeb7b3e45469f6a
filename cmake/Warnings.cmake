# SPDX-License-Identifier: MIT
# One interface target carries the warning flags and the strict Qt defines;
# every target of the project links it.
add_library(velvora_warnings INTERFACE)
target_compile_options(velvora_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
target_compile_definitions(velvora_warnings INTERFACE
  QT_NO_FOREACH
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_CAST_TO_ASCII
  QT_USE_QSTRINGBUILDER)
option(VELVORA_WERROR "Treat warnings as errors" OFF)
if(VELVORA_WERROR)
  target_compile_options(velvora_warnings INTERFACE -Werror)
endif()

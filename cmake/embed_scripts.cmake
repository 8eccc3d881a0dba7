# SPDX-License-Identifier: MIT
# Writes a C++ header that holds shell scripts of the tree as text the
# module hands to the shell: their comment lines, indentation and blank
# lines dropped, one statement a line as in the source.
# Usage: cmake -DOUTPUT=HEADER -DSCRIPTS="NAME=FILE;..." -P embed_scripts.cmake
set(text "// Generated from the scripts of src/sh by cmake/embed_scripts.cmake: do not edit.\n#pragma once\n")
foreach(pair IN LISTS SCRIPTS)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ "${file}" body)
  get_filename_component(base "${file}" NAME)
  string(REGEX REPLACE "\n[ \t]+" "\n" body "\n${body}")
  string(REGEX REPLACE "\n#[^\n]*" "" body "${body}")
  string(REGEX REPLACE "\n+" "\n" body "${body}")
  string(REGEX REPLACE "^\n" "" body "${body}")
  string(REGEX REPLACE "\n$" "" body "${body}")
  string(REPLACE "\\" "\\\\" body "${body}")
  string(REPLACE "\"" "\\\"" body "${body}")
  string(REPLACE "\n" "\\n\"\n    \"" body "${body}")
  string(APPEND text "\n// src/sh/${base}\ninline constexpr char ${name}[] =\n    \"${body}\";\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

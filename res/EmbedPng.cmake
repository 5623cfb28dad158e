# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a C++ file that holds PNG files as byte arrays for Images.h.
#   cmake -DOUT=<file.cpp> -DINPUTS="<symbol>=<path>|..." -P EmbedPng.cmake
string(REPLACE "|" ";" pairs "${INPUTS}")
set(text "// Generated from the PNG files in res/ by EmbedPng.cmake.\n#include \"res/Images.h\"\n\nnamespace sonavel::res {\n")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" kv "${pair}")
  list(GET kv 0 symbol)
  list(GET kv 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR count "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "static const unsigned char ${symbol}_data[] = {${bytes}};\n")
  string(APPEND text "const Png ${symbol}{${symbol}_data, ${count}};\n")
endforeach()
string(APPEND text "}  // namespace sonavel::res\n")
file(WRITE "${OUT}" "${text}")

# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DINPUT=file -DOUTPUT=file.gz [-DVERSION=x.y.z] -DGZIP=gzip -P Gzip.cmake
# Writes OUTPUT as INPUT compressed the way Debian wants its documentation: gzip -9n
# (no name or time stamp in the header, so the same text gives the same bytes).
# With VERSION, a manual page's .TH line names "Sonavel VERSION" first, so the
# page never shows another version than the program's. Fails the build when
# INPUT cannot be read or gzip fails; OUTPUT is then left out, never half written.
foreach(var INPUT OUTPUT GZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "Gzip.cmake needs -D${var}=...")
  endif()
endforeach()

get_filename_component(name "${OUTPUT}" NAME)
string(REGEX REPLACE "\\.gz$" "" name "${name}")
set(plain "${OUTPUT}.tmp/${name}")
file(REMOVE_RECURSE "${OUTPUT}.tmp")
file(MAKE_DIRECTORY "${OUTPUT}.tmp")
if(DEFINED VERSION)
  file(READ "${INPUT}" text)
  # (A line break in front, so that a .TH on the first line matches too.)
  string(REGEX REPLACE "(\n\\.TH [^\n]*)\"Sonavel [^\"]*\"" "\\1\"Sonavel ${VERSION}\""
         text "\n${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  file(WRITE "${plain}" "${text}")
else()
  file(COPY_FILE "${INPUT}" "${plain}")
endif()
execute_process(COMMAND "${GZIP}" -9nf "${plain}" RESULT_VARIABLE failed)
if(failed)
  file(REMOVE_RECURSE "${OUTPUT}.tmp")
  message(FATAL_ERROR "gzip -9n ${INPUT} failed: ${failed}")
endif()
file(RENAME "${plain}.gz" "${OUTPUT}")
file(REMOVE_RECURSE "${OUTPUT}.tmp")

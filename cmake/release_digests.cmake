# Writes the protected file table with the SHA-256 and the size of each file
# of a client release, and the release file list: one line a file, in the
# table's order, with its name, size, SHA-256 and address under URL_TEMPLATE
# (VORNAXEL_RELEASE_URL; an empty address when it is empty), tab-separated.
# Stops the build when the release is one that every player's launcher would
# refuse.
#   cmake -DRELEASE_DIR=... -DTEMPLATE=...table.cpp.in -DOUTPUT=...table.cpp
#         -DURL_TEMPLATE=... -DLIST=.../release-files.tsv -P release_digests.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/release_url.cmake")

foreach(var RELEASE_DIR TEMPLATE OUTPUT URL_TEMPLATE LIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release_digests.cmake needs -D${var}=...")
  endif()
endforeach()

if(NOT IS_DIRECTORY "${RELEASE_DIR}")
  message(FATAL_ERROR "The release folder \"${RELEASE_DIR}\" does not exist or is not a folder.")
endif()

file(READ "${TEMPLATE}" table)
string(REGEX MATCHALL "{L\"[^\"]+\", \"@sha256 [^@\"]+@\", @size [^@]+@}" rows "${table}")

# The same rules the launcher applies to an installation folder. Windows
# compares names without regard to case, so they are compared lower-cased.
set(forbidden_entries init.lua modules data layouts mods)
set(known_names "")
set(list_lines "")

foreach(row IN LISTS rows)
  string(REGEX REPLACE "^{L\"([^\"]+)\".*" "\\1" name "${row}")
  set(path "${RELEASE_DIR}/${name}")
  if(IS_DIRECTORY "${path}")
    message(FATAL_ERROR "The release folder \"${RELEASE_DIR}\" holds a folder in place of the protected file \"${name}\".")
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "The release folder \"${RELEASE_DIR}\" lacks the protected file \"${name}\".")
  endif()
  file(SHA256 "${path}" digest)
  file(SIZE "${path}" size)
  string(REPLACE "@sha256 ${name}@" "${digest}" table "${table}")
  string(REPLACE "@size ${name}@" "${size}" table "${table}")
  vornaxel_release_file_url(url "${URL_TEMPLATE}" "${name}" "${digest}")
  string(APPEND list_lines "${name}\t${size}\t${digest}\t${url}\n")
  string(TOLOWER "${name}" lower_name)
  list(APPEND known_names "${lower_name}")
endforeach()

file(GLOB entries LIST_DIRECTORIES true RELATIVE "${RELEASE_DIR}" "${RELEASE_DIR}/*")
foreach(entry IN LISTS entries)
  string(TOLOWER "${entry}" lower_entry)
  if(lower_entry IN_LIST forbidden_entries)
    message(FATAL_ERROR "The release folder \"${RELEASE_DIR}\" holds \"${entry}\", a name the launcher refuses in an installation.")
  endif()
  if(lower_entry MATCHES "\\.dll$" AND NOT lower_entry IN_LIST known_names)
    message(FATAL_ERROR "The release folder \"${RELEASE_DIR}\" holds \"${entry}\", a DLL that is not a protected file; the launcher refuses it in an installation.")
  endif()
endforeach()

# Written only when they change, so an unchanged release rebuilds nothing.
function(write_if_changed file content)
  file(WRITE "${file}.new" "${content}")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
endfunction()
write_if_changed("${OUTPUT}" "${table}")
write_if_changed("${LIST}" "${list_lines}")

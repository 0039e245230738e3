# Writes the protected file table with the SHA-256 of each file of a client
# release, and stops the build when the release is one that every player's
# launcher would refuse.
#   cmake -DRELEASE_DIR=... -DTEMPLATE=...table.cpp.in -DOUTPUT=...table.cpp -P release_digests.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var RELEASE_DIR TEMPLATE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release_digests.cmake needs -D${var}=...")
  endif()
endforeach()

if(NOT IS_DIRECTORY "${RELEASE_DIR}")
  message(FATAL_ERROR "The release folder \"${RELEASE_DIR}\" does not exist or is not a folder.")
endif()

file(READ "${TEMPLATE}" table)
string(REGEX MATCHALL "{L\"[^\"]+\", \"@[^@\"]+@\"}" rows "${table}")

# The same rules the launcher applies to an installation folder. Windows
# compares names without regard to case, so they are compared lower-cased.
set(forbidden_entries init.lua modules data layouts mods)
set(known_names "")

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
  string(REPLACE "@${name}@" "${digest}" table "${table}")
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

# Written only when it changes, so an unchanged release rebuilds nothing.
file(WRITE "${OUTPUT}.new" "${table}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

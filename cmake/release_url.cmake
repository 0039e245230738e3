# Where the operator publishes the release's files: the URL template
# VORNAXEL_RELEASE_URL, its check, and the one expansion of it for a file.
# Included by the project and by the scripts that write the release file list
# and the URL tables, so it defines functions only.
#
# A template is "https://", a host (and port), and a path that holds exactly
# one placeholder:
#   {sha256}  the file's SHA-256, 64 lower-case hex characters (recommended:
#             every address then names one content for ever);
#   {name}    the file's name, percent-encoded: unreserved characters
#             (A-Z a-z 0-9 - . _ ~) kept, every other byte of its UTF-8 as
#             %XX in upper case, so "Vornaxel RPG_dx.exe" is
#             "Vornaxel%20RPG_dx.exe".
# It may hold the characters RFC 3986 allows in a host and a path, save
# three that no release address needs and that would make the published
# folder ambiguous: "%" (the folder holds the decoded names, and "%2F" or
# "%2E%2E" decode to a separator or a parent), "[" and "]" outside an IPv6
# host, and ";" (CMake splits a value there). No user information, no query
# (the folder that tools/publish-release.sh lays out can only serve a path),
# no fragment, no "." or ".." path segment, and no "/" at the end.

# Stops the configure with a message naming what is wrong with TEMPLATE; an
# empty template (no restore) passes.
function(vornaxel_check_release_url template)
  if("${template}" STREQUAL "")
    return()
  endif()
  set(quoted "VORNAXEL_RELEASE_URL \"${template}\"")
  if(NOT "${template}" MATCHES "^https://")
    message(FATAL_ERROR "${quoted} does not start with \"https://\": the release files are fetched over HTTPS only.")
  endif()

  string(REGEX MATCHALL "{sha256}|{name}" placeholders "${template}")
  string(REGEX REPLACE "{sha256}|{name}" "" rest "${template}")
  if("${rest}" MATCHES "{[^}]*}?")
    message(FATAL_ERROR "${quoted} holds \"${CMAKE_MATCH_0}\", which is not a placeholder: the placeholders are {sha256} and {name}.")
  endif()
  list(LENGTH placeholders count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${quoted} has no placeholder: put {sha256} (recommended) or {name} in its path, where the file's name goes.")
  elseif(count GREATER 1)
    message(FATAL_ERROR "${quoted} holds more than one placeholder: give one, {sha256} or {name}, once.")
  endif()

  if("${rest}" MATCHES ";")
    message(FATAL_ERROR "${quoted} holds \";\", which CMake takes as a list separator: leave it out of the address.")
  endif()
  if("${rest}" MATCHES "#.*")
    message(FATAL_ERROR "${quoted} holds a fragment (\"${CMAKE_MATCH_0}\"): a fragment never reaches the server; leave it out.")
  endif()
  if("${rest}" MATCHES "[^]A-Za-z0-9._~!$&'()*+,=:/?@%[-]+")
    message(FATAL_ERROR "${quoted} holds \"${CMAKE_MATCH_0}\", a character not allowed in a URL.")
  endif()
  if("${rest}" MATCHES "%..?")
    message(FATAL_ERROR "${quoted} holds the percent-escape \"${CMAKE_MATCH_0}\": write the address in plain characters (the published folder holds the names decoded, so an escape would make it ambiguous).")
  endif()
  if("${rest}" MATCHES "\\?.*")
    message(FATAL_ERROR "${quoted} holds a query (\"${CMAKE_MATCH_0}\"): a file's address must be its path alone, which the published folder can serve.")
  endif()

  string(REGEX REPLACE "^https://([^/]*).*" "\\1" authority "${template}")
  if("${authority}" MATCHES "@")
    message(FATAL_ERROR "${quoted} holds user information (\"user:password@\"): it would ship inside the diagnostic; give the host alone.")
  endif()
  if("${authority}" MATCHES "{")
    message(FATAL_ERROR "${quoted} has its placeholder in the host: it belongs in the path, after \"https://host/\".")
  endif()
  if(NOT "${authority}" MATCHES "^([A-Za-z0-9._~!$&'()*+,=-]+|\\[[0-9A-Fa-f:.]+\\])(:([0-9]+))?$")
    message(FATAL_ERROR "${quoted} has \"${authority}\" where a host (and a port) should be: give a host name, then \":port\" if it is not 443.")
  endif()
  if(CMAKE_MATCH_2 AND (CMAKE_MATCH_3 LESS 1 OR CMAKE_MATCH_3 GREATER 65535))
    message(FATAL_ERROR "${quoted} has the port ${CMAKE_MATCH_3}: a port is a number from 1 to 65535.")
  endif()

  string(REGEX REPLACE "^https://[^/]*" "" path "${template}")
  if("${path}" MATCHES "[][]")
    message(FATAL_ERROR "${quoted} holds \"${CMAKE_MATCH_0}\" in its path, a character allowed in a URL only around an IPv6 host.")
  endif()
  if("${path}" MATCHES "/$")
    message(FATAL_ERROR "${quoted} ends with \"/\": it must name a file, not a folder.")
  endif()
  if("${path}/" MATCHES "/\\.\\.?/")
    message(FATAL_ERROR "${quoted} holds a \".\" or \"..\" path segment: clients remove it before they ask, so the server and the published folder would not agree; leave it out.")
  endif()
endfunction()

# Sets OUT to TEXT percent-encoded as the {name} placeholder gives it.
function(vornaxel_percent_encode out text)
  string(HEX "${text}" hex)
  string(TOUPPER "${hex}" hex)
  string(LENGTH "${text}" length)  # in bytes, as SUBSTRING counts
  set(encoded "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${text}" ${at} 1 byte)
    if("${byte}" MATCHES "^[A-Za-z0-9._~-]$")
      string(APPEND encoded "${byte}")
    else()
      math(EXPR pair "${at} * 2")
      string(SUBSTRING "${hex}" ${pair} 2 code)
      string(APPEND encoded "%${code}")
    endif()
    math(EXPR at "${at} + 1")
  endwhile()
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# Sets OUT to the address of the release file NAME, whose SHA-256 is DIGEST,
# under TEMPLATE (a checked one); empty when TEMPLATE is empty.
function(vornaxel_release_file_url out template name digest)
  vornaxel_percent_encode(encoded_name "${name}")
  string(TOLOWER "${digest}" digest)
  string(REPLACE "{sha256}" "${digest}" url "${template}")
  string(REPLACE "{name}" "${encoded_name}" url "${url}")
  set(${out} "${url}" PARENT_SCOPE)
endfunction()

# vornaxel_release_urls(TARGET <target> TEMPLATE <template>): compiles into
# TARGET the table release_file_urls (diagnostic/mending/release_urls.h),
# each protected file's address under TEMPLATE in the protected files'
# order, or empty strings for an empty TEMPLATE. It is made from the release
# file list, so its digests are the ones the build's hashing step computed,
# and made again whenever that list changes.
function(vornaxel_release_urls)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;TEMPLATE" "")
  vornaxel_check_release_url("${arg_TEMPLATE}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_release_urls.cpp")
  set(script "${CMAKE_SOURCE_DIR}/cmake/write_release_urls.cmake")
  add_custom_command(OUTPUT "${source}"
    COMMAND "${CMAKE_COMMAND}" "-DLIST=${VORNAXEL_RELEASE_FILES}" "-DTEMPLATE=${arg_TEMPLATE}"
            "-DOUTPUT=${source}" -P "${script}"
    DEPENDS "${VORNAXEL_RELEASE_FILES}" release_digests "${script}" "${CMAKE_SOURCE_DIR}/cmake/release_url.cmake"
    COMMENT "Writing the release file addresses of ${arg_TARGET}"
    VERBATIM)
  # A target of its own, so that the table can be made without building
  # TARGET's libraries first.
  add_custom_target(${arg_TARGET}_release_urls DEPENDS "${source}")
  add_dependencies(${arg_TARGET} ${arg_TARGET}_release_urls)
  target_sources(${arg_TARGET} PRIVATE "${source}")
endfunction()

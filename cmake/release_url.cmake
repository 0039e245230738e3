# Where the operator publishes the release's files: the URL template
# VORNAXEL_RELEASE_URL, its check, and the one expansion of it for a file;
# and the diagnostic's table of the addresses, with the release's name
# (cmake/release_name.cmake) and host. Included by the project and by the
# scripts that write the release file list and the URL tables, so it defines
# functions only.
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

include("${CMAKE_CURRENT_LIST_DIR}/characters.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/release_name.cmake")

# Sets OUT to the place of the byte AT of TEXT in words, "at character N",
# counting characters from 1; TEXT is ASCII up to AT.
function(vornaxel_at_character out at)
  math(EXPR position "${at} + 1")
  set(${out} "at character ${position}" PARENT_SCOPE)
endfunction()

# Stops the configure with a message naming what is wrong with TEMPLATE, and
# for a character its place in words ("a space at character 32"); an empty
# template (no restore) passes.
function(vornaxel_check_release_url template)
  if("${template}" STREQUAL "")
    return()
  endif()
  set(quoted "VORNAXEL_RELEASE_URL \"${template}\"")
  # First the characters a URL may hold at all, placeholders and the ones
  # refused below with a message of their own included: a leading space is
  # then named as such, and the other checks see ASCII alone.
  set(at 0)
  if("${template}" MATCHES "^[]A-Za-z0-9._~!$&'()*+,;=:/?#@%{}[-]+")
    string(LENGTH "${CMAKE_MATCH_0}" at)
  endif()
  string(LENGTH "${template}" length)
  if(at LESS length)
    string(SUBSTRING "${template}" ${at} 4 rest)
    vornaxel_characters(points offsets "${rest}")
    list(GET points 0 point)
    vornaxel_character_in_words(character "${rest}" 0 ${point})
    vornaxel_at_character(where ${at})
    message(FATAL_ERROR "${quoted} holds ${character} ${where}, a character not allowed in a URL.")
  endif()
  if(NOT "${template}" MATCHES "^https://")
    message(FATAL_ERROR "${quoted} does not start with \"https://\": the release files are fetched over HTTPS only.")
  endif()

  string(REGEX MATCHALL "{sha256}|{name}" placeholders "${template}")
  string(REGEX REPLACE "{sha256}|{name}" "" rest "${template}")
  if("${rest}" MATCHES "{[^}]*}?|}")
    message(FATAL_ERROR "${quoted} holds \"${CMAKE_MATCH_0}\", which is not a placeholder: the placeholders are {sha256} and {name}.")
  endif()
  list(LENGTH placeholders count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${quoted} has no placeholder: put {sha256} (recommended) or {name} in its path, where the file's name goes.")
  elseif(count GREATER 1)
    message(FATAL_ERROR "${quoted} holds more than one placeholder: give one, {sha256} or {name}, once.")
  endif()

  string(FIND "${template}" ";" at)
  if(at GREATER_EQUAL 0)
    vornaxel_at_character(where ${at})
    message(FATAL_ERROR "${quoted} holds \";\" ${where}, which CMake takes as a list separator: leave it out of the address.")
  endif()
  if("${rest}" MATCHES "#.*")
    message(FATAL_ERROR "${quoted} holds a fragment (\"${CMAKE_MATCH_0}\"): a fragment never reaches the server; leave it out.")
  endif()
  # Every "%": an escape would make the published folder ambiguous, and one
  # that escapes nothing ("%", "%zz") is no URL at all.
  string(FIND "${template}" "%" at)
  if(at GREATER_EQUAL 0)
    vornaxel_at_character(where ${at})
    string(SUBSTRING "${template}" ${at} 3 escape)
    if("${escape}" MATCHES "^%[0-9A-Fa-f][0-9A-Fa-f]$")
      message(FATAL_ERROR "${quoted} holds the percent-escape \"${escape}\" ${where}: write the address in plain characters (the published folder holds the names decoded, so an escape would make it ambiguous).")
    endif()
    message(FATAL_ERROR "${quoted} holds a \"%\" ${where} that starts no percent-escape (\"${escape}\"), which a URL may not hold: write the address in plain characters, without \"%\".")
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

  string(LENGTH "https://${authority}" before_path)
  string(SUBSTRING "${template}" ${before_path} -1 path)
  if("${path}" MATCHES "^[^][]*[][]")
    string(LENGTH "${CMAKE_MATCH_0}" at)
    math(EXPR at "${before_path} + ${at} - 1")
    string(SUBSTRING "${template}" ${at} 1 bracket)
    vornaxel_at_character(where ${at})
    message(FATAL_ERROR "${quoted} holds \"${bracket}\" ${where}, in its path: a URL holds it only around an IPv6 host.")
  endif()
  if("${path}" MATCHES "/$")
    message(FATAL_ERROR "${quoted} ends with \"/\": it must name a file, not a folder.")
  endif()
  if("${path}/" MATCHES "/\\.\\.?/")
    message(FATAL_ERROR "${quoted} holds a \".\" or \"..\" path segment: clients remove it before they ask, so the server and the published folder would not agree; leave it out.")
  endif()
endfunction()

# Sets OUT to the host of TEMPLATE (a checked one) with its port if it has
# one, "downloads.vornaxel.example" or "[::1]:8443"; empty for an empty
# TEMPLATE.
function(vornaxel_release_server out template)
  set(server "")
  if(NOT "${template}" STREQUAL "")
    string(REGEX REPLACE "^https://([^/]*).*" "\\1" server "${template}")
  endif()
  set(${out} "${server}" PARENT_SCOPE)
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

# Sets OUT to the printable TEXT as it goes between the quotation marks of a
# C++ string: its backslashes and quotation marks escaped, the rest as it is
# (the compiler reads it as UTF-8).
function(vornaxel_cpp_string_content out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# vornaxel_release_urls(TARGET <target> TEMPLATE <template> [NAME <name>]):
# compiles into TARGET the table release_file_urls
# (diagnostic/mending/release_urls.h), each protected file's address under
# TEMPLATE in the protected files' order, or empty strings for an empty
# TEMPLATE; and release_name and release_server
# (diagnostic/report/build_release.h), NAME and the host of TEMPLATE, which
# the report's head shows. The table is made from the release file list, so
# its digests are the ones the build's hashing step computed, and made again
# whenever that list changes; the name and the host are known at configure.
function(vornaxel_release_urls)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;TEMPLATE;NAME" "")
  vornaxel_check_release_url("${arg_TEMPLATE}")
  vornaxel_check_release_name("${arg_NAME}")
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

  vornaxel_release_server(server "${arg_TEMPLATE}")
  vornaxel_cpp_string_content(name_literal "${arg_NAME}")
  vornaxel_cpp_string_content(server_literal "${server}")
  set(identity "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_build_release.cpp")
  file(CONFIGURE OUTPUT "${identity}" @ONLY CONTENT
"// Generated by the configure from VORNAXEL_RELEASE_NAME and the host of
// VORNAXEL_RELEASE_URL; see cmake/release_url.cmake.
#include \"diagnostic/report/build_release.h\"

const wchar_t* const release_name = L\"@name_literal@\";
const wchar_t* const release_server = L\"@server_literal@\";
")
  target_sources(${arg_TARGET} PRIVATE "${source}" "${identity}")
endfunction()

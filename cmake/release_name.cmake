# The release's name, VORNAXEL_RELEASE_NAME, that the operator gives a build
# (such as "1.4.2") and the diagnostic's report shows in its head, so that
# support knows which release a player has. Defines functions only.

include("${CMAKE_CURRENT_LIST_DIR}/characters.cmake")

set(vornaxel_release_name_limit 32)

# Stops the configure with a message naming what is wrong with NAME: a
# character that is not printable, with its place in words, or more than
# 32 characters. Letters outside ASCII are printable: "versão 1.4" passes.
# An empty name (none shown) passes.
function(vornaxel_check_release_name name)
  if("${name}" STREQUAL "")
    return()
  endif()
  set(quoted "VORNAXEL_RELEASE_NAME \"${name}\"")
  vornaxel_characters(points offsets "${name}")
  set(index 0)
  foreach(point IN LISTS points)
    vornaxel_unprintable(unprintable ${point})
    if(unprintable)
      list(GET offsets ${index} offset)
      vornaxel_character_in_words(character "${name}" ${offset} ${point})
      math(EXPR position "${index} + 1")
      message(FATAL_ERROR "${quoted} holds ${character} at character ${position}, which is not printable: the name is a line of the diagnostic's report; give letters, digits, spaces and punctuation.")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  if(index GREATER vornaxel_release_name_limit)
    message(FATAL_ERROR "${quoted} is ${index} characters long: give ${vornaxel_release_name_limit} at most, a short name such as \"1.4.2\".")
  endif()
endfunction()

# The built pack at the top of the build folder, beside the program, where it plays, the web page fetches it and
# scripts/run finds it, without ever replacing a pack the build did not put there: one written over it by hand
# (drovane-pack fit -o build/pembrox.dll ...) stays, with a line saying so, and plays. The build assembles its pack
# in a folder of its own, which is what it installs, hands out and tests, and keeps beside it a record of the copy
# it placed: its SHA-256.
# Included, this file defines drovane_place_pack(); run by that rule, it places the pack:
#   cmake -DBUILT=FILE -DPLACED=FILE -P place-pack.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  set(record "${BUILT}.placed")
  file(SHA256 "${BUILT}" built)
  set(made "")
  set(placed "")
  if(EXISTS "${record}")
    file(READ "${record}" made)
  endif()
  if(EXISTS "${PLACED}")
    file(SHA256 "${PLACED}" placed)
    if(NOT placed STREQUAL made AND NOT placed STREQUAL built)
      message("${PLACED} left in place: the build did not make it (its own pack is ${BUILT})")
      return()
    endif()
  endif()
  if(NOT placed STREQUAL built)
    file(COPY_FILE "${BUILT}" "${PLACED}")
  endif()
  if(NOT made STREQUAL built)
    file(WRITE "${record}" "${built}")
  endif()
  return()
endif()

# A target of every build that places BUILT, which the target PRODUCER assembles, at PLACED. It runs at every build,
# so that a placed pack removed by hand comes back at the next one.
function(drovane_place_pack name built placed producer)
  add_custom_target(${name} ALL
                    COMMAND ${CMAKE_COMMAND} -DBUILT=${built} -DPLACED=${placed} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
                    VERBATIM)
  add_dependencies(${name} ${producer})
endfunction()

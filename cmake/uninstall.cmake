# Removes the files that the last install of a build put in place, as its record lists them
# (install-record.cmake), then those of drovane's own folders that this leaves empty. It first checks every file
# against its hash: a file that changed since the install put it there may be the user's, so the uninstall stops,
# naming each, and removes nothing. The record and the build folder's note of it go once every file it lists is
# gone, so that a later uninstall says there is nothing to remove.
# Usage: cmake -DLAST_INSTALL=FILE -P uninstall.cmake   (the uninstall target runs it; FILE names the record)
include(${CMAKE_CURRENT_LIST_DIR}/install-record.cmake)

if(NOT EXISTS "${LAST_INSTALL}")
  message(FATAL_ERROR "uninstall: expected ${LAST_INSTALL}, the note that an install of this build leaves of its "
                      "record, found none: nothing was installed from this build since it was last uninstalled")
endif()
file(STRINGS "${LAST_INSTALL}" record LIMIT_COUNT 1)
if(NOT EXISTS "${record}")
  message(FATAL_ERROR "uninstall: expected the record of the last install at ${record}, as ${LAST_INSTALL} says, "
                      "found none: that install was removed by other means")
endif()
drovane_read_record("${record}" paths hashes)

# Every file as the install put it there, or gone
set(problems)
foreach(path IN LISTS paths)
  drovane_check_recorded("${path}" "${paths}" "${hashes}" found)
  if(found)
    list(APPEND problems "${path}: expected the file that the install put there, found ${found}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " problems)
  message(FATAL_ERROR "uninstall: stopped before removing anything, since these are not as the install left them:"
                      "\n  ${problems}\nMove each away, or put back the one the install put there, and uninstall "
                      "again.")
endif()

set(folders)
set(kept)
foreach(path IN LISTS paths)
  if(EXISTS "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
    if(EXISTS "${path}")
      list(APPEND kept "${path}")
    endif()
  else()
    message(STATUS "Already gone: ${path}")
  endif()
  # drovane's own folders: one named drovane that holds its files, or one inside such a folder (the shipped
  # pack's, inside the user's own folder, which stays, as a folder the user may have made)
  get_filename_component(folder "${path}" DIRECTORY)
  get_filename_component(parent "${folder}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  get_filename_component(parent_name "${parent}" NAME)
  if(name STREQUAL "drovane" OR parent_name STREQUAL "drovane")
    list(APPEND folders "${folder}")
  endif()
endforeach()
if(kept)
  list(JOIN kept "\n  " kept)
  message(FATAL_ERROR "uninstall: expected to remove every file the last install put in place, found these still "
                      "there:\n  ${kept}")
endif()
message(STATUS "Removing: ${record}")
file(REMOVE "${record}")
get_filename_component(folder "${record}" DIRECTORY)
list(APPEND folders "${folder}")

# drovane's own folders (its program's, its pack's, its docs'), once empty; the shared ones stay, and so does one
# that holds anything else
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing: ${folder}/")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
file(REMOVE "${LAST_INSTALL}")

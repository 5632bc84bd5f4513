# Removes the files that the last install of a build put in place, as that install recorded them
# (record-install.cmake), then those of drovane's own folders that this leaves empty. The record goes once every
# file it lists is gone, so that a later uninstall says there is nothing to remove.
# Usage: cmake -DRECORD=FILE -P uninstall.cmake   (the uninstall target runs it)
if(NOT EXISTS "${RECORD}")
  message(FATAL_ERROR "uninstall: expected ${RECORD}, the record that an install of this build writes, found "
                      "none: nothing was installed from this build since it was last uninstalled")
endif()

file(STRINGS "${RECORD}" files)
set(folders)
set(kept)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      list(APPEND kept "${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  if(name STREQUAL "drovane")
    list(APPEND folders "${folder}")
  endif()
endforeach()

# drovane's own folders (its program's, its pack's, its docs'), once empty; the shared ones stay
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing: ${folder}/")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()

if(kept)
  list(JOIN kept "\n  " kept)
  message(FATAL_ERROR "uninstall: expected to remove every file the last install put in place, found these still "
                      "there:\n  ${kept}")
endif()
file(REMOVE "${RECORD}")

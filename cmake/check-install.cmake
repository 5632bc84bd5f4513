# The install's first rule: before it writes anything, it checks every file it is about to put in place against
# the record of the install before it (install-record.cmake). A file there that no install of drovane put there, or
# that changed since, may be the user's: the install stops, naming each, and nothing is written. Then it removes
# the copy of the shipped pack that an install before the shipped pack had a folder of its own left in the
# user's folder, when it is that pack byte for byte; any other file there stays.
# Expects from the install's code before it: drovane_installs (every file the install puts in place, as
# FOLDER/NAME), drovane_record (the record, as FOLDER/NAME), drovane_shipped_pack (the built pack, which the install
# ships), drovane_earlier_pack (where earlier installs put it, as FOLDER/NAME) and drovane_earlier_list (the
# build folder's list of what its install put in place before installs kept hashes: those files are its own too).
include(${CMAKE_CURRENT_LIST_DIR}/install-record.cmake)

drovane_installed_path("${drovane_record}" record)
drovane_read_record("${record}" paths hashes)
set(listed)
if(EXISTS "${drovane_earlier_list}")
  file(STRINGS "${drovane_earlier_list}" listed)
endif()
set(problems)
set(placed)
foreach(file IN LISTS drovane_installs)
  drovane_installed_path("${file}" path)
  list(APPEND placed "${path}")
  list(FIND paths "${path}" recorded)
  list(FIND listed "${path}" earlier)
  if(recorded EQUAL -1 AND NOT earlier EQUAL -1 AND NOT IS_SYMLINK "${path}" AND NOT IS_DIRECTORY "${path}")
    continue()
  endif()
  drovane_check_recorded("${path}" "${paths}" "${hashes}" found)
  if(found)
    list(APPEND problems "${path}: expected nothing there, or the file that the install recorded in ${record} put "
                         "there, found ${found}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " problems)
  message(FATAL_ERROR "install: stopped before writing anything, since it would replace files that are not its own:"
                      "\n  ${problems}\nMove each away, or put back the one the install put there, and install again.")
endif()

drovane_installed_path("${drovane_earlier_pack}" earlier)
list(FIND placed "${earlier}" replaced)
if(replaced EQUAL -1 AND EXISTS "${earlier}" AND NOT IS_SYMLINK "${earlier}" AND NOT IS_DIRECTORY "${earlier}")
  file(SHA256 "${earlier}" found)
  file(SHA256 "${drovane_shipped_pack}" shipped)
  if(found STREQUAL shipped)
    message(STATUS "Removing: ${earlier} (the shipped pack, which an earlier install left in your own folder)")
    file(REMOVE "${earlier}")
  endif()
endif()

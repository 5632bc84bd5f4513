# The install's last rule: it records every file the install put in place, at the path it was written to, with
# its SHA-256, under the prefix (install-record.cmake), and notes in the build folder where that record lies, for
# the uninstall target (uninstall.cmake). install_manifest.txt leaves out the DESTDIR the files went under, so that
# removing what it lists after a staged install would remove the system's own files; the record keeps it. Files
# that an earlier install put in place and this one did not write again stay in the record while they are
# unchanged, so that the uninstall still removes them.
# The build folder's list of what its install put in place before installs kept hashes goes: the record replaces it.
# Expects from the install's code before it: drovane_record (the record, as FOLDER/NAME), drovane_last_install
# (the build folder's note) and drovane_earlier_list (that list).
include(${CMAKE_CURRENT_LIST_DIR}/install-record.cmake)

drovane_installed_path("${drovane_record}" record)
drovane_read_record("${record}" earlier_paths earlier_hashes)
set(lines "")
set(written)
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  set(path "$ENV{DESTDIR}${file}")
  list(APPEND written "${path}")
  file(SHA256 "${path}" hash)
  string(APPEND lines "${hash}  ${path}\n")
endforeach()
foreach(path hash IN ZIP_LISTS earlier_paths earlier_hashes)
  list(FIND written "${path}" again)
  if(again EQUAL -1 AND EXISTS "${path}")
    file(SHA256 "${path}" found)
    if(found STREQUAL hash)
      string(APPEND lines "${hash}  ${path}\n")
    endif()
  endif()
endforeach()
file(WRITE "${record}" "${lines}")
file(WRITE "${drovane_last_install}" "${record}\n")
file(REMOVE "${drovane_earlier_list}")

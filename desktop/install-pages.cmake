# Installs the manual pages, run by the install: each names the folders the files go to under the prefix of this
# install, which `cmake --install --prefix` may have chosen after the build. Each page goes out compressed, as
# Debian ships them; -n keeps the time stamp out, so the same sources give the same bytes.
# Expects from the install's code before it: drovane_pages (NAME.SECTION ...), drovane_pages_source (the pages'
# .in files), drovane_pages_binary (a scratch folder), PROJECT_VERSION, and drovane_dirs, pairs of a name and a
# folder relative to the prefix or absolute; each becomes DROVANE_FULL_<name>, as the pages name them.
while(drovane_dirs)
  list(POP_FRONT drovane_dirs name dir)
  if(IS_ABSOLUTE "${dir}")
    set(DROVANE_FULL_${name} "${dir}")
  else()
    set(DROVANE_FULL_${name} "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
endwhile()

foreach(page IN LISTS drovane_pages)
  configure_file("${drovane_pages_source}/${page}.in" "${drovane_pages_binary}/${page}" @ONLY)
  execute_process(COMMAND gzip -9nc "${drovane_pages_binary}/${page}" OUTPUT_FILE "${drovane_pages_binary}/${page}.gz"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${drovane_pages_binary}/${page}: expected it to succeed, found it ended with ${status}")
  endif()
  string(REGEX MATCH "[^.]+$" section "${page}")
  file(INSTALL DESTINATION "${DROVANE_FULL_MANDIR}/man${section}" TYPE FILE FILES "${drovane_pages_binary}/${page}.gz")
endforeach()

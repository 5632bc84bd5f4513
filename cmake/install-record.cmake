# The record of an install, which the install writes under its prefix and the next install and the uninstall check
# against: one line for each file the install put in place, its SHA-256, two spaces and its path as written, under
# DESTDIR, as sha256sum writes its lines (so that `sha256sum -c` checks it too). Included by the install's rules and
# the uninstall.

# The path at which an install puts FOLDER/NAME, FOLDER as install() takes it: under the prefix unless absolute,
# and under DESTDIR; into the variable `out`.
function(drovane_installed_path path out)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  set(${out} "$ENV{DESTDIR}${path}" PARENT_SCOPE)
endfunction()

# The record's paths and their hashes, as two lists in the same order; both empty when there is no record.
function(drovane_read_record record paths_out hashes_out)
  set(paths)
  set(hashes)
  if(EXISTS "${record}")
    file(STRINGS "${record}" lines)
    foreach(line IN LISTS lines)
      set(hash "")
      if(line MATCHES "^([0-9a-f]+)  (/.+)$")
        set(hash ${CMAKE_MATCH_1})
        set(path "${CMAKE_MATCH_2}")
      endif()
      string(LENGTH "${hash}" length)
      if(NOT length EQUAL 64)
        message(FATAL_ERROR "${record}: expected lines of a SHA-256 and a path, as an install writes them, found "
                            "\"${line}\"")
      endif()
      list(APPEND hashes ${hash})
      list(APPEND paths "${path}")
    endforeach()
  endif()
  set(${paths_out} "${paths}" PARENT_SCOPE)
  set(${hashes_out} "${hashes}" PARENT_SCOPE)
endfunction()

# Whether the file at `path` is the one the record says was put there: into `out`, "" when it is, else what was
# found there instead ("a folder", "a link", "a file no install of drovane put there", "a file changed since the
# install put it there"), each with its SHA-256 where it has one. A path where nothing is passes.
function(drovane_check_recorded path paths hashes out)
  set(found "")
  if(IS_SYMLINK "${path}")
    set(found "a link")
  elseif(IS_DIRECTORY "${path}")
    set(found "a folder")
  elseif(EXISTS "${path}")
    file(SHA256 "${path}" hash)
    list(FIND paths "${path}" at)
    if(at EQUAL -1)
      set(found "a file no install of drovane put there (SHA-256 ${hash})")
    else()
      list(GET hashes ${at} recorded)
      if(NOT hash STREQUAL recorded)
        set(found "a file changed since the install put it there (SHA-256 ${hash}, recorded ${recorded})")
      endif()
    endif()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Cross-building for Windows with Debian's mingw-w64 (win32 threads), against the static SDL whose install folder
# is given as DROVANE_SDL_PREFIX. Included by the file of each host, which sets `host` to its triplet and
# CMAKE_SYSTEM_PROCESSOR to its processor.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${host}-gcc-win32)
set(CMAKE_CXX_COMPILER ${host}-g++-win32)
set(CMAKE_RC_COMPILER ${host}-windres)

# Libraries and headers come from the host's own tree and the SDL build only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${host} ${DROVANE_SDL_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(DROVANE_SDL_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${DROVANE_SDL_PREFIX}/lib/pkgconfig)
endif()

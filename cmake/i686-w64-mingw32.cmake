# Cross-building for Windows on i686; the rest is the same for every host.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(host i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

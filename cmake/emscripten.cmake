# The web build's toolchain: Emscripten's own toolchain file, the one emcmake gives, found where em-config says
# Emscripten lives, else where Debian puts it. CMake reads a toolchain file again for each compiler check, so it is
# looked for once per run.
set(debian_toolchain /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
if(NOT DEFINED ENV{DROVANE_EMSCRIPTEN_TOOLCHAIN})
  execute_process(COMMAND em-config EMSCRIPTEN_ROOT OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  set(toolchain "${root}/cmake/Modules/Platform/Emscripten.cmake")
  if(NOT status EQUAL 0 OR NOT root OR NOT EXISTS "${toolchain}")
    set(toolchain ${debian_toolchain})
  endif()
  if(NOT EXISTS "${toolchain}")
    message(FATAL_ERROR "expected Emscripten's toolchain file from em-config EMSCRIPTEN_ROOT or at "
                        "${debian_toolchain}, found neither (Debian: emscripten)")
  endif()
  set(ENV{DROVANE_EMSCRIPTEN_TOOLCHAIN} "${toolchain}")
endif()
include($ENV{DROVANE_EMSCRIPTEN_TOOLCHAIN})

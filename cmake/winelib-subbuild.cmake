# The PC side as an external project of this same tree, built with Winelib
# (cmake/winelib-toolchain.cmake, cmake/winelib.cmake). It takes the native tools its tests run
# (host_run, the controller) from this build, and its tests join this build's ctest.
if(NOT INSTR_WINELIB)
  return()
endif()
if(NOT EXISTS /usr/lib/wine/wineg++ OR NOT EXISTS /usr/lib/wine/wine64)
  message(FATAL_ERROR "Wine's Winelib toolchain is missing: run tools/setup-packages.sh, or "
                      "configure with -DINSTR_WINELIB=OFF to build without the PC side")
endif()
include(ExternalProject)

set(winelib_binary ${CMAKE_BINARY_DIR}/winelib)
# Where the host tests' search for a free X display starts (cmake/winelib.cmake).
set(INSTR_HOST_DISPLAY_BASE 100 CACHE STRING "First X display number the host tests try")
set(winelib_args
  -DINSTR_HOST_ONLY=ON
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/winelib-toolchain.cmake
  -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  -DINSTR_SANITIZE=${INSTR_SANITIZE}
  -DINSTR_HOST_DISPLAY_BASE=${INSTR_HOST_DISPLAY_BASE}
  -DINSTR_HOST_RUN=$<TARGET_FILE:host_run>
  -DINSTR_CONTROLLER=$<TARGET_FILE:controller>)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND winelib_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
                           -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(winelib
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${winelib_binary}
  CMAKE_ARGS ${winelib_args}
  # Its sources are this tree's: its own build decides what is out of date.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  DEPENDS host_run controller)

# The sub-build's tests join this build's: ctest reads its test file when it exists (a build
# stopped before the sub-build configured has none yet).
set(winelib_tests ${CMAKE_BINARY_DIR}/winelib_tests.cmake)
file(WRITE ${winelib_tests}
  "if(EXISTS \"${winelib_binary}/CTestTestfile.cmake\")\n"
  "  subdirs(\"${winelib_binary}\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${winelib_tests})

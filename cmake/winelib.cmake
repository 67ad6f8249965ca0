# The Winelib sub-build: the PC side (platform/host/, host/ and their tests), compiled by wineg++
# and wrc (cmake/winelib-toolchain.cmake) and run by Wine. The top-level build configures it as an
# external project of the same tree (cmake/winelib-subbuild.cmake) and passes the native tools its
# tests need: host_run, the controller.
enable_language(RC)
# Set here, after the platform's own settings: `-o x.exe` writes the launcher x.exe and the
# program x.exe.so, so a target's file is its launcher.
set(CMAKE_EXECUTABLE_SUFFIX .exe)

add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers)
# Windows' headers would define min and max as macros, which break the C++ library's own.
add_compile_definitions(NOMINMAX)
if(INSTR_SANITIZE)
  # UndefinedBehaviorSanitizer only: AddressSanitizer needs its runtime loaded before Wine's own
  # loader, which Wine's helper processes do not survive.
  add_compile_options(-fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # winegcc's link does not add the runtime itself: it goes after the objects.
  add_link_options(-fsanitize=undefined)
  link_libraries(ubsan)
endif()

find_package(Threads REQUIRED)
include(CTest)
include_directories(${CMAKE_SOURCE_DIR})

set(INSTR_HOST_RUN "" CACHE FILEPATH "The native build's host_run (tests/host/support)")
# Where the host tests' search for a free X display starts: two build folders whose host tests
# run side by side each take a base of their own.
set(INSTR_HOST_DISPLAY_BASE 100 CACHE STRING "First X display number the host tests try")
set(WINE_LOADER ${WINELIB_TOOLS}/wine64 CACHE FILEPATH "Wine's program loader")
set(WINE_SERVER ${WINELIB_TOOLS}/wineserver CACHE FILEPATH "Wine's server")
find_program(XVFB_RUN xvfb-run REQUIRED)

# GoogleTest from its sources, built for Winelib. winegcc defines the Windows macros, and with them
# GoogleTest would take its Windows branch (Windows threads and paths in a Linux C++ library):
# they are undefined here, and test files include it through tests/host/support/gtest_winelib.h,
# which hides them around that include only.
set(GTEST_SOURCE /usr/src/googletest/googletest)
add_library(gtest_winelib STATIC ${GTEST_SOURCE}/src/gtest-all.cc)
target_include_directories(gtest_winelib SYSTEM PUBLIC ${GTEST_SOURCE}/include
                           PRIVATE ${GTEST_SOURCE})
# GoogleTest is not ours to keep warning-free: GCC 12 at -O3 takes one of its string copies for an
# overlap (-Wrestrict), which would fail a Release build.
target_compile_options(gtest_winelib PRIVATE -U_WIN32 -UWIN32 -U__WIN32__ -U_WIN64 -UWIN64 -w)
target_link_libraries(gtest_winelib PUBLIC Threads::Threads)
add_library(gtest_winelib_main STATIC ${GTEST_SOURCE}/src/gtest_main.cc)
target_compile_options(gtest_winelib_main PRIVATE -U_WIN32 -UWIN32 -U__WIN32__ -U_WIN64 -UWIN64 -w)
target_link_libraries(gtest_winelib_main PUBLIC gtest_winelib)

# The Wine prefix the tests run in, made once per build folder. Each test runs in a clone of hard
# links of it (host_run), so a test never changes it.
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(WINE_PREFIX_MADE ${CMAKE_BINARY_DIR}/wineprefix.made)
add_custom_command(OUTPUT ${WINE_PREFIX_MADE}
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/make_wine_prefix.sh ${WINE_LOADER} ${WINE_SERVER} ${WINE_PREFIX}
          ${WINE_PREFIX_MADE}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/make_wine_prefix.sh
  COMMENT "Making the Wine prefix (once per build folder)" VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${WINE_PREFIX_MADE})

# The Winelib DLLs of the PC side's stand-ins are kept in one folder. Wine looks for a DLL that a
# program imports in the program's folder and along the Windows PATH (not WINEDLLPATH, which only
# serves Wine's own DLLs), under the DLL's name: each DLL is copied there as NAME.dll (an ELF
# object, which Wine's loader takes as a built-in DLL), and every test, like run-host.sh, names
# the folder in WINEPATH, which Wine puts in front of the Windows PATH.
set(WINELIB_DLL_DIR ${CMAKE_BINARY_DIR}/dlls)
file(MAKE_DIRECTORY ${WINELIB_DLL_DIR})

# winelib_dll(TARGET NAME SPEC source...) builds NAME.dll from the sources and its .spec file
# (the exports and their ordinals), and makes TARGET an interface library that programs link to
# import it (an import library made by winebuild from the same .spec file).
function(winelib_dll target dllName spec)
  add_library(${target}_dll SHARED ${ARGN})
  set_target_properties(${target}_dll PROPERTIES PREFIX "" OUTPUT_NAME ${dllName} SUFFIX .dll.so
                        LIBRARY_OUTPUT_DIRECTORY ${WINELIB_DLL_DIR} LINK_DEPENDS ${spec})
  target_link_options(${target}_dll PRIVATE ${spec})
  add_custom_command(TARGET ${target}_dll POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}_dll> ${WINELIB_DLL_DIR}/${dllName}.dll
    VERBATIM)
  set(implib ${CMAKE_CURRENT_BINARY_DIR}/lib${target}_import.a)
  add_custom_command(OUTPUT ${implib}
    COMMAND ${WINELIB_TOOLS}/winebuild --implib -E ${spec} -F ${dllName}.dll -o ${implib}
    DEPENDS ${spec}
    COMMENT "Making the import library of ${dllName}.dll" VERBATIM)
  add_custom_target(${target}_implib DEPENDS ${implib})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${implib})
  add_dependencies(${target} ${target}_implib ${target}_dll)
endfunction()

# host_test(NAME SOURCES file... [LIBS lib...] [SCREEN WxHxD] [RUN_OPTIONS opt...] [ARGS arg...])
# builds one GoogleTest program and registers it as one test, run by host_run in its own clone of
# the prefix on a virtual X screen (1280x1024 unless named). All its cases share the clone: a
# clone's first program start costs seconds while its services start.
function(host_test name)
  cmake_parse_arguments(ARG "" "SCREEN" "SOURCES;LIBS;RUN_OPTIONS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtest_winelib_main)
  host_run_test(${name} SCREEN "${ARG_SCREEN}" RUN_OPTIONS ${ARG_RUN_OPTIONS}
                COMMAND $<TARGET_FILE:${name}> ${ARG_ARGS})
endfunction()

# host_run_test(NAME [SCREEN WxHxD] [RUN_OPTIONS opt...] COMMAND program args...) registers one
# Wine command run by host_run.
function(host_run_test name)
  cmake_parse_arguments(ARG "" "SCREEN" "RUN_OPTIONS;COMMAND" ${ARGN})
  set(screen 1280x1024x24)
  if(ARG_SCREEN)
    set(screen ${ARG_SCREEN})
  endif()
  # The limit is a safety net for a hung case (host_run has its own for the command).
  if(INSTR_SANITIZE)
    set(limit 1200)
  else()
    set(limit 600)
  endif()
  # xvfb-run -a takes the first display number without a lock file: two started at once may take
  # the same one and one fails. Each test starts its search at a number of its own.
  get_property(count GLOBAL PROPERTY INSTR_HOST_TEST_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR display "${INSTR_HOST_DISPLAY_BASE} + 10 * ${count}")
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY INSTR_HOST_TEST_COUNT ${count})
  add_test(NAME host.${name}
           COMMAND ${XVFB_RUN} -a -n ${display} -s "-screen 0 ${screen}"
                   ${INSTR_HOST_RUN} --prefix ${WINE_PREFIX} --wine-loader ${WINE_LOADER}
                   --wine-server ${WINE_SERVER} --pcsetup $<TARGET_FILE:pcsetup>
                   ${ARG_RUN_OPTIONS} -- ${ARG_COMMAND})
  set_tests_properties(host.${name} PROPERTIES TIMEOUT ${limit} COST 50
                       ENVIRONMENT_MODIFICATION WINEPATH=set:Z:${WINELIB_DLL_DIR})
  # A controller and the program beside it keep both busy on board time; two such runs sharing two
  # cores slow each other down many times (past the I/O library's real-time wire limits under the
  # sanitizers, and past the controller's own readiness under load): a test with a controller
  # takes two test slots, so on two cores it runs alone.
  if("--controller" IN_LIST ARG_RUN_OPTIONS)
    set_tests_properties(host.${name} PROPERTIES PROCESSORS 2)
  endif()
endfunction()

add_subdirectory(platform/host)
add_subdirectory(tests/host)
if(EXISTS ${CMAKE_SOURCE_DIR}/host/CMakeLists.txt)
  add_subdirectory(host)
endif()

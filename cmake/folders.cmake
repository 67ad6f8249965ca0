# Helpers shared by the folder builds: one static library per source folder, one test program
# per test folder.

# instr_library(NAME [DEPS lib...]) builds the .cpp files of the current folder into library NAME.
function(instr_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)  # a folder whose sources are still to come
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# instr_test(NAME [LIBS lib...]) builds the .cpp files of the current test folder into one
# GoogleTest program and registers its cases with CTest.
function(instr_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  # The time limit of a case is only a safety net for a hung one: a case waits for its outcome,
  # and on a loaded host (or sanitized, which is several times slower) that may take minutes.
  if(INSTR_SANITIZE)
    set(limit 1200)
  else()
    set(limit 600)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT ${limit})
endfunction()

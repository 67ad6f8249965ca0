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
    add_library(${name} INTERFACE)  # a folder of headers only
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# instr_test(NAME [COST N] [LIBS lib...]) builds the .cpp files of the current test folder into
# one GoogleTest program and registers its cases with CTest. COST gives its cases CTest's cost:
# a run without timings of an earlier one (a fresh clone) starts the costlier cases first, so
# that the long ones do not all end up at the tail of the run.
function(instr_test name)
  cmake_parse_arguments(ARG "" "COST" "LIBS" ${ARGN})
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
  set(cost)
  if(ARG_COST)
    set(cost COST ${ARG_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT ${limit} ${cost})
endfunction()

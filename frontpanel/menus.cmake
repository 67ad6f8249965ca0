# The front panel's user interface: the menus, the button task and its screens, and the network
# facts, address editor and boot-parameter file. Their files lie in this folder, so the module's
# library already builds them; this file marks that they are here (the module then leaves out its
# stand-ins of them).
# Until the platform's boot line and probe routine are in the tree, the module builds with a
# stand-in of them from the front panel's tests.
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/platform/kernel/boot_line.h)
  target_include_directories(frontpanel PUBLIC ${CMAKE_SOURCE_DIR}/tests/frontpanel/platform_standin)
  target_sources(frontpanel PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/frontpanel/platform_standin/boot_line_standin.cpp)
endif()

# The front panel's user interface: menus, the button task and its screens, and the network
# facts, address editor and boot-parameter file. Included by the module's CMakeLists.
set(FRONTPANEL_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lui_buttons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lui_ip_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lui_menus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lui_network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lui_screens.cpp
)

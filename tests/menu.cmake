# The in-game menu as a player uses it, in a real X server (Xvfb); see
# tests/desktop/menu_driver.cpp. Needs what the desktop test needs.
if(TARGET cyc_x11_player AND TARGET dusk-abbey AND TARGET standin_images)
  add_executable(menu_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/menu_driver.cpp)
  target_link_libraries(menu_driver PRIVATE cyc_x11_player cyc_base)
  add_dependencies(menu_driver dusk-abbey standin_images)
endif()

if(TARGET menu_driver AND CYC_XVFB_RUN)
  add_test(NAME desktop_menu
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:menu_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/desktop_menu)
  set_tests_properties(desktop_menu PROPERTIES LABELS desktop TIMEOUT 180)
else()
  add_test(NAME desktop_menu
           COMMAND ${CMAKE_COMMAND} -E echo
                   "desktop_menu skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(desktop_menu PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

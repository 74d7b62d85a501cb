# What a new player trips over (the verb after the menu, screenshots across
# two sessions), played in a real X server (Xvfb) with XTEST input; see
# tests/desktop/new_player_driver.cpp. Its screenshots stay in the build
# directory.
if(TARGET cyc_x11_player AND TARGET dusk-abbey AND TARGET standin_images)
  add_executable(new_player_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/new_player_driver.cpp)
  target_link_libraries(new_player_driver PRIVATE cyc_x11_player)
  add_dependencies(new_player_driver dusk-abbey standin_images)
endif()

if(TARGET new_player_driver AND CYC_XVFB_RUN)
  add_test(NAME desktop_new_player
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:new_player_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/desktop_new_player)
  set_tests_properties(desktop_new_player PROPERTIES LABELS desktop TIMEOUT 240)
else()
  add_test(NAME desktop_new_player
           COMMAND ${CMAKE_COMMAND} -E echo
                   "desktop_new_player skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(desktop_new_player PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

# MouseSpeed 200 (relative mouse mode) played in a real X server (Xvfb):
# the pointer moved through XTEST, the game's cursor read from screenshots;
# see tests/desktop/mouse_speed_driver.cpp. Screenshots stay in the build
# directory.
if(TARGET cyc_x11_player AND TARGET dusk-abbey AND TARGET standin_images)
  add_executable(mouse_speed_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/mouse_speed_driver.cpp)
  target_link_libraries(mouse_speed_driver PRIVATE cyc_x11_player)
  add_dependencies(mouse_speed_driver dusk-abbey standin_images)
endif()

if(TARGET mouse_speed_driver AND CYC_XVFB_RUN)
  add_test(NAME desktop_mouse_speed
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:mouse_speed_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/desktop_mouse_speed)
  set_tests_properties(desktop_mouse_speed PROPERTIES LABELS desktop TIMEOUT 120)
else()
  add_test(NAME desktop_mouse_speed
           COMMAND ${CMAKE_COMMAND} -E echo
                   "desktop_mouse_speed skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(desktop_mouse_speed PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

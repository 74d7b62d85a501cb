# Rewind (F8 held) and the state_menu shortcut (F7) as a player uses them, in
# a real X server (Xvfb); see tests/desktop/rewind_driver.cpp. Needs what the
# desktop test needs.
if(TARGET cyc_x11_player AND TARGET dusk-abbey AND TARGET standin_images)
  add_executable(rewind_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/rewind_driver.cpp)
  target_link_libraries(rewind_driver PRIVATE cyc_x11_player)
  add_dependencies(rewind_driver dusk-abbey standin_images)
endif()

if(TARGET rewind_driver AND CYC_XVFB_RUN)
  add_test(NAME desktop_rewind
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:rewind_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/desktop_rewind)
  set_tests_properties(desktop_rewind PROPERTIES LABELS desktop TIMEOUT 180)
else()
  add_test(NAME desktop_rewind
           COMMAND ${CMAKE_COMMAND} -E echo
                   "desktop_rewind skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(desktop_rewind PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

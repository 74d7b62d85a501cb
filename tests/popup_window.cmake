# An achievement earned in a real X server (Xvfb) and its popup; see
# tests/desktop/achievement_driver.cpp. Needs what the desktop test needs.
if(TARGET cyc_x11_player AND TARGET dusk-abbey AND TARGET standin_images)
  add_executable(achievement_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/achievement_driver.cpp)
  target_link_libraries(achievement_driver PRIVATE cyc_x11_player)
  add_dependencies(achievement_driver dusk-abbey standin_images)
endif()

if(TARGET achievement_driver AND CYC_XVFB_RUN)
  add_test(NAME desktop_achievement
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:achievement_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-prototype.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/desktop_achievement)
  set_tests_properties(desktop_achievement PROPERTIES LABELS desktop TIMEOUT 120)
  add_test(NAME desktop_achievement_not_saved
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:achievement_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-prototype.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/desktop_achievement_not_saved read-only-records)
  set_tests_properties(desktop_achievement_not_saved PROPERTIES LABELS desktop TIMEOUT 120)
else()
  add_test(NAME desktop_achievement
           COMMAND ${CMAKE_COMMAND} -E echo
                   "desktop_achievement skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(desktop_achievement PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

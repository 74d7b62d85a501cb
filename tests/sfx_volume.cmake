# SfxVolume 0 and 100 heard through SDL's disk audio driver in a real window
# under Xvfb, the pickup sound measured in the captures;
# see tests/desktop/sfx_volume_driver.cpp. Screenshots stay in the build
# directory.
if(TARGET cyc_x11_player AND TARGET dusk-abbey AND TARGET standin_images)
  add_executable(sfx_volume_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/sfx_volume_driver.cpp)
  target_link_libraries(sfx_volume_driver PRIVATE cyc_x11_player)
  add_dependencies(sfx_volume_driver dusk-abbey standin_images)
endif()

if(TARGET sfx_volume_driver AND CYC_XVFB_RUN)
  add_test(NAME desktop_sfx_volume
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:sfx_volume_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/desktop_sfx_volume)
  set_tests_properties(desktop_sfx_volume PROPERTIES LABELS desktop TIMEOUT 180)
else()
  add_test(NAME desktop_sfx_volume
           COMMAND ${CMAKE_COMMAND} -E echo
                   "desktop_sfx_volume skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(desktop_sfx_volume PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

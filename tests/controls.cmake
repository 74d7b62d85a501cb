# The game's desktop controls played in a real X server (Xvfb): pointer
# motion, clicks and keys; see tests/desktop/controls_driver.cpp. Its
# screenshots stay in the build directory.
find_package(X11)
find_program(CYC_XVFB_RUN xvfb-run)

if(X11_FOUND AND TARGET dusk-abbey AND TARGET standin_images)
  add_executable(controls_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/controls_driver.cpp)
  target_link_libraries(controls_driver PRIVATE ${X11_LIBRARIES} ZLIB::ZLIB)
  target_include_directories(controls_driver PRIVATE ${X11_INCLUDE_DIR})
  add_dependencies(controls_driver dusk-abbey standin_images)
endif()

if(TARGET controls_driver AND CYC_XVFB_RUN)
  add_test(NAME desktop_controls
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:controls_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/desktop_controls)
  set_tests_properties(desktop_controls PROPERTIES LABELS desktop TIMEOUT 120)
else()
  add_test(NAME desktop_controls
           COMMAND ${CMAKE_COMMAND} -E echo
                   "desktop_controls skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(desktop_controls PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

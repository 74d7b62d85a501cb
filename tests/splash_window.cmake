# The splash end to end in a real X server (Xvfb): shown at start, skipped
# with Space, the game then from power-on, the jingle on SDL's disk audio
# driver; see tests/desktop/splash_driver.cpp.
find_package(X11)
find_program(CYC_XVFB_RUN xvfb-run)

if(TARGET cyc_x11_player AND TARGET dusk-abbey AND TARGET standin_images AND TARGET cyc-headless AND CYC_XVFB_RUN)
  add_executable(splash_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/splash_driver.cpp)
  target_link_libraries(splash_driver PRIVATE cyc_x11_player cyc_shell)
  target_include_directories(splash_driver PRIVATE ${X11_INCLUDE_DIR})
  add_dependencies(splash_driver dusk-abbey standin_images cyc-headless)
  add_test(NAME splash_window
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:splash_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   $<TARGET_FILE:cyc-headless> ${CMAKE_CURRENT_BINARY_DIR}/splash_window)
  set_tests_properties(splash_window PROPERTIES LABELS desktop TIMEOUT 120)
else()
  add_test(NAME splash_window
           COMMAND ${CMAKE_COMMAND} -E echo
                   "splash_window skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(splash_window PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

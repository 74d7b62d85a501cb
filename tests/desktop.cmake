# The game program end to end in a real X server (Xvfb): start it on the
# stand-in image, screenshot, close; see tests/desktop/desktop_driver.cpp.
find_package(X11)
find_program(CYC_XVFB_RUN xvfb-run)

if(X11_FOUND AND TARGET dusk-abbey AND TARGET standin_images AND TARGET cyc-headless)
  # The player's side of the desktop drivers.
  add_library(cyc_x11_player STATIC ${CMAKE_CURRENT_SOURCE_DIR}/desktop/x11_player.cpp)
  target_link_libraries(cyc_x11_player PUBLIC ${X11_LIBRARIES} ZLIB::ZLIB ${CMAKE_DL_LIBS})
  target_include_directories(cyc_x11_player PUBLIC ${X11_INCLUDE_DIR})
  add_executable(desktop_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/desktop_driver.cpp)
  target_link_libraries(desktop_driver PRIVATE cyc_x11_player)
  target_include_directories(desktop_driver PRIVATE ${X11_INCLUDE_DIR})
  add_dependencies(desktop_driver dusk-abbey standin_images cyc-headless)
endif()

if(TARGET desktop_driver AND CYC_XVFB_RUN)
  add_test(NAME desktop_window
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:desktop_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   $<TARGET_FILE:cyc-headless> ${CMAKE_CURRENT_BINARY_DIR}/desktop_window)
  set_tests_properties(desktop_window PROPERTIES LABELS desktop TIMEOUT 120)
else()
  # Visible in the test list as skipped, with the reason in its output.
  add_test(NAME desktop_window
           COMMAND ${CMAKE_COMMAND} -E echo
                   "desktop_window skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(desktop_window PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

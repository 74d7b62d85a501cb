# The launcher's version chooser in a real X server (Xvfb) with real key and
# pointer events; see tests/desktop/launcher_driver.cpp. Its screenshots
# (chooser*.png) stay in the test's work folder.
find_package(X11)
find_program(CYC_XVFB_RUN xvfb-run)

if(X11_FOUND AND TARGET dusk-abbey AND TARGET standin_images)
  add_executable(launcher_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/launcher_driver.cpp)
  target_link_libraries(launcher_driver PRIVATE ${X11_LIBRARIES} cyc_base ${CMAKE_DL_LIBS})
  target_include_directories(launcher_driver PRIVATE ${X11_INCLUDE_DIR})
  add_dependencies(launcher_driver dusk-abbey standin_images)
endif()

if(TARGET launcher_driver AND CYC_XVFB_RUN)
  add_test(NAME launcher_window
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24 +extension XTEST"
                   $<TARGET_FILE:launcher_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${CMAKE_CURRENT_BINARY_DIR}/launcher_window)
  set_tests_properties(launcher_window PROPERTIES LABELS desktop TIMEOUT 180)
else()
  add_test(NAME launcher_window
           COMMAND ${CMAKE_COMMAND} -E echo
                   "launcher_window skipped: needs xvfb-run, X11 headers, the game program and the stand-in images")
  set_tests_properties(launcher_window PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

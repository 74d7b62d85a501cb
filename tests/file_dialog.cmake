# The file dialog road with the real zenity in a real X server (Xvfb): the
# program started with no image, the player cancels once and types a path
# once, with real keys through XTEST; see tests/desktop/file_dialog_driver.cpp.
# The pictures of the dialog and the box stay in the build directory.
if(TARGET cyc_x11_player AND TARGET dusk-abbey AND TARGET standin_images)
  add_executable(file_dialog_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/file_dialog_driver.cpp)
  target_link_libraries(file_dialog_driver PRIVATE cyc_x11_player cyc_base)
  add_dependencies(file_dialog_driver dusk-abbey standin_images)
endif()

if(TARGET file_dialog_driver AND CYC_XVFB_RUN)
  add_test(NAME desktop_file_dialog
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                   $<TARGET_FILE:file_dialog_driver> $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/desktop_file_dialog)
  set_tests_properties(desktop_file_dialog PROPERTIES LABELS desktop TIMEOUT 180
                       SKIP_REGULAR_EXPRESSION "SKIPPED:")
else()
  add_test(NAME desktop_file_dialog
           COMMAND ${CMAKE_COMMAND} -E echo
                   "desktop_file_dialog skipped: needs xvfb-run, X11 headers, the game program and the stand-in image")
  set_tests_properties(desktop_file_dialog PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

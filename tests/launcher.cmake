# The launcher's unit test reads the stand-in images; its portal case runs
# again on a private session bus with a stand-in portal.
if(TARGET launcher_test AND TARGET standin_images)
  add_dependencies(launcher_test standin_images)
  target_compile_definitions(launcher_test PRIVATE CYC_STANDIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
endif()

find_program(CYC_DBUS_RUN_SESSION dbus-run-session)
if(TARGET launcher_test AND CYC_DBUS_RUN_SESSION AND NOT WIN32)
  add_test(NAME launcher_portal
           COMMAND ${CMAKE_COMMAND} -E env CYC_FAKE_PORTAL=1
                   ${CYC_DBUS_RUN_SESSION} -- $<TARGET_FILE:launcher_test>
                   --gtest_filter=Launcher.PortalRoundTripOnASessionBus)
  set_tests_properties(launcher_portal PROPERTIES LABELS unit TIMEOUT 60
                       FAIL_REGULAR_EXPRESSION "SKIPPED|\\[  FAILED")
else()
  add_test(NAME launcher_portal
           COMMAND ${CMAKE_COMMAND} -E echo "launcher_portal skipped: needs dbus-run-session (not on Windows)")
  set_tests_properties(launcher_portal PROPERTIES LABELS unit SKIP_REGULAR_EXPRESSION "skipped")
endif()

# The game program with no image beside it: the file dialog road end to end,
# with a stand-in zenity (tests/launcher/dialog_road.sh).
if(TARGET dusk-abbey AND TARGET standin_images AND NOT WIN32)
  add_test(NAME launcher_dialog_road
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/launcher/dialog_road.sh $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${CMAKE_CURRENT_BINARY_DIR}/launcher_dialog_road)
  set_tests_properties(launcher_dialog_road PROPERTIES LABELS desktop TIMEOUT 60)
endif()

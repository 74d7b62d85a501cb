# The Windows build's own tests, run under the emulator (wine): paths outside
# ASCII through the headless runner, and the game program in a real X server
# (Xvfb, the DISPLAY the tests run with), driven by this machine's desktop
# driver. The unit tests and the
# conformance rows run under the emulator through CMAKE_CROSSCOMPILING_EMULATOR.

# This machine's side of the Windows tests: the driver that finds the real
# error box under the emulator (run by the Windows build through
# CYC_NATIVE_BIN_DIR), and scripts/build-windows.sh's deb-src entry.
if(NOT WIN32 AND TARGET cyc_x11_player)
  add_executable(windows_error_box_driver ${CMAKE_CURRENT_SOURCE_DIR}/windows/error_box_driver.cpp)
  target_link_libraries(windows_error_box_driver PRIVATE cyc_x11_player cyc_base)
  target_include_directories(windows_error_box_driver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/desktop)
  # The start-up roads of the Windows program: its open dialog, the folder
  # scan, the chooser and Shift held at start.
  add_executable(windows_launcher_driver ${CMAKE_CURRENT_SOURCE_DIR}/windows/launcher_driver.cpp)
  target_link_libraries(windows_launcher_driver PRIVATE cyc_x11_player)
  target_include_directories(windows_launcher_driver PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/desktop)
endif()
# The start-up failure box's text, on both platforms.
if(TARGET cyc_app)
  add_executable(error_report_test ${CMAKE_CURRENT_SOURCE_DIR}/windows/error_report_test.cpp)
  target_link_libraries(error_report_test PRIVATE cyc_app GTest::gtest_main)
  gtest_discover_tests(error_report_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60
                       DISCOVERY_MODE ${cyc_gtest_discovery_mode})
endif()
if(NOT WIN32)
  add_test(NAME windows_build_deb_src COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/deb_src_test.sh)
  set_tests_properties(windows_build_deb_src PROPERTIES LABELS unit TIMEOUT 60)
endif()
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()

# Wine reads a program's command line in the locale's encoding.
set(cyc_wine_env LC_ALL=C.UTF-8 WINEDEBUG=-all)

if(TARGET cyc-headless AND TARGET standin_images)
  add_test(NAME windows_utf8_paths
           COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
                   -DHEADLESS=$<TARGET_FILE:cyc-headless>
                   -DIMAGE=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/windows_utf8_paths
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/utf8_paths.cmake)
  set_tests_properties(windows_utf8_paths PROPERTIES LABELS windows TIMEOUT 180 ENVIRONMENT "${cyc_wine_env}")
endif()

# Start-up failures as a player who double-clicked the program meets them.
if(TARGET dusk-abbey AND TARGET standin_images)
  add_executable(start_detached windows/start_detached.cpp)
  target_link_options(start_detached PRIVATE -municode)
  add_test(NAME windows_error_box
           COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
                   -DSTARTER=$<TARGET_FILE:start_detached> -DPROGRAM=$<TARGET_FILE:dusk-abbey>
                   -DIMAGE=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/windows_error_box
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/error_box.cmake)
  set_tests_properties(windows_error_box PROPERTIES LABELS windows TIMEOUT 300 ENVIRONMENT "${cyc_wine_env}")
endif()

# The zip as a player unpacks it, and the program's resources as Explorer
# reads them.
if(TARGET windows_zip)
  include(${CMAKE_SOURCE_DIR}/cmake/version.cmake)
  add_executable(resources_check windows/resources_check.cpp)
  target_link_options(resources_check PRIVATE -municode)
  target_link_libraries(resources_check PRIVATE version)
  add_test(NAME windows_zip
           COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
                   -DCHECKER=$<TARGET_FILE:resources_check> -DZIP_DIR=${CMAKE_BINARY_DIR} -DVERSION=${CYC_VERSION}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/windows_zip
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/zip_contents.cmake)
  set_tests_properties(windows_zip PROPERTIES LABELS windows TIMEOUT 180 ENVIRONMENT "${cyc_wine_env}")
endif()

# The desktop driver and the reference runner come from a native build of
# this project (CYC_NATIVE_BIN_DIR, its bin/ folder).
set(CYC_NATIVE_BIN_DIR "" CACHE PATH "bin/ of a native build with desktop_driver and cyc-headless")
find_program(CYC_XVFB_RUN xvfb-run)
set(cyc_native_driver ${CYC_NATIVE_BIN_DIR}/desktop_driver)
set(cyc_native_headless ${CYC_NATIVE_BIN_DIR}/cyc-headless)
if(TARGET dusk-abbey AND TARGET standin_images AND CYC_XVFB_RUN AND EXISTS ${cyc_native_driver}
   AND EXISTS ${cyc_native_headless})
  # A folder name outside ASCII: the image, the save beside the program and
  # the screenshot all go through the wide file calls.
  set(image_dir ${CMAKE_CURRENT_BINARY_DIR}/ゲーム)
  file(MAKE_DIRECTORY ${image_dir})
  add_custom_command(OUTPUT ${image_dir}/ダスク.nes
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                             ${image_dir}/ダスク.nes
                     DEPENDS standin_images VERBATIM)
  add_custom_target(windows_utf8_image ALL DEPENDS ${image_dir}/ダスク.nes)
  # Runs in the X server the whole test session runs in (scripts/
  # build-windows.sh --test starts it): wine's desktop process, shared by
  # every test, takes its display from the first program started.
  add_test(NAME windows_game_window
           COMMAND ${CMAKE_COMMAND} -E env ${cyc_wine_env} CYC_PROGRAM_RUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}
                   ${cyc_native_driver} $<TARGET_FILE:dusk-abbey> ${image_dir}/ダスク.nes
                   ${cyc_native_headless} ${CMAKE_CURRENT_BINARY_DIR}/windows_game_window)
  # Wine gives the keyboard to its foreground window, whichever program of
  # the session owns it: a box shown by another test at the same moment
  # takes this test's key presses. The tests that show windows take turns.
  set_tests_properties(windows_game_window PROPERTIES LABELS windows TIMEOUT 240 RESOURCE_LOCK wine_desktop)
else()
  add_test(NAME windows_game_window
           COMMAND ${CMAKE_COMMAND} -E echo
                   "windows_game_window skipped: needs xvfb-run, the game program and CYC_NATIVE_BIN_DIR with desktop_driver and cyc-headless")
  set_tests_properties(windows_game_window PROPERTIES LABELS windows SKIP_REGULAR_EXPRESSION "skipped")
endif()

# The real box of a start-up failure, found by its title in the session's X
# server and closed with Return by this machine's driver.
set(cyc_native_box_driver ${CYC_NATIVE_BIN_DIR}/windows_error_box_driver)
if(TARGET start_detached AND CYC_XVFB_RUN AND EXISTS ${cyc_native_box_driver})
  add_test(NAME windows_error_box_window
           COMMAND ${CMAKE_COMMAND} -E env ${cyc_wine_env}
                   ${cyc_native_box_driver} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:start_detached>
                   $<TARGET_FILE:dusk-abbey> ${CMAKE_CURRENT_BINARY_DIR}/windows_error_box_window)
  set_tests_properties(windows_error_box_window PROPERTIES LABELS windows TIMEOUT 240
                       SKIP_REGULAR_EXPRESSION "SKIPPED:" RESOURCE_LOCK wine_desktop)
else()
  add_test(NAME windows_error_box_window
           COMMAND ${CMAKE_COMMAND} -E echo
                   "windows_error_box_window skipped: needs xvfb-run and CYC_NATIVE_BIN_DIR with windows_error_box_driver")
  set_tests_properties(windows_error_box_window PROPERTIES LABELS windows SKIP_REGULAR_EXPRESSION "skipped")
endif()

# The start-up roads as a Windows player meets them: the open dialog
# (a typed path, a wrong file, Cancel), the images beside the program, the
# version chooser and Shift held at start, driven by this machine's driver.
set(cyc_native_launcher_driver ${CYC_NATIVE_BIN_DIR}/windows_launcher_driver)
if(TARGET dusk-abbey AND TARGET standin_images AND CYC_XVFB_RUN AND EXISTS ${cyc_native_launcher_driver})
  add_test(NAME windows_launcher
           COMMAND ${CMAKE_COMMAND} -E env ${cyc_wine_env}
                   ${cyc_native_launcher_driver} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${CMAKE_CURRENT_BINARY_DIR}/windows_launcher)
  set_tests_properties(windows_launcher PROPERTIES LABELS windows TIMEOUT 600
                       SKIP_REGULAR_EXPRESSION "SKIPPED:" RESOURCE_LOCK wine_desktop)
else()
  add_test(NAME windows_launcher
           COMMAND ${CMAKE_COMMAND} -E echo
                   "windows_launcher skipped: needs xvfb-run and CYC_NATIVE_BIN_DIR with windows_launcher_driver")
  set_tests_properties(windows_launcher PROPERTIES LABELS windows SKIP_REGULAR_EXPRESSION "skipped")
endif()

# The window loop's pace under the emulator: fast-forward held and let go,
# VSync off and on, by this machine's pacing driver.
set(cyc_native_pacing_driver ${CYC_NATIVE_BIN_DIR}/pacing_driver)
if(TARGET dusk-abbey AND TARGET standin_images AND CYC_XVFB_RUN AND EXISTS ${cyc_native_pacing_driver})
  add_test(NAME windows_pacing
           COMMAND ${CMAKE_COMMAND} -E env ${cyc_wine_env} CYC_PROGRAM_RUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}
                   ${cyc_native_pacing_driver} $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes ${CMAKE_CURRENT_BINARY_DIR}/windows_pacing)
  set_tests_properties(windows_pacing PROPERTIES LABELS windows TIMEOUT 300
                       SKIP_REGULAR_EXPRESSION "SKIPPED:" RESOURCE_LOCK wine_desktop)
else()
  add_test(NAME windows_pacing
           COMMAND ${CMAKE_COMMAND} -E echo
                   "windows_pacing skipped: needs xvfb-run and CYC_NATIVE_BIN_DIR with pacing_driver")
  set_tests_properties(windows_pacing PROPERTIES LABELS windows SKIP_REGULAR_EXPRESSION "skipped")
endif()

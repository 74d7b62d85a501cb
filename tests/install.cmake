# The Debian package as a player meets it (tests/install/package_player.sh
# with tests/desktop/install_driver.cpp): built, installed with dpkg, played
# by an ordinary user under Xvfb, removed. It installs a package and adds a
# user, so it runs only as root with CYC_PACKAGE_TEST=1 (CI's package step)
# and says it skipped otherwise.
if(NOT WIN32)
  cyc_desktop_driver(install_driver)
endif()
if(TARGET install_driver)
  add_test(NAME package_player
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/package_player.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:install_driver> ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes
                   ${CMAKE_CURRENT_BINARY_DIR}/package_player)
  set_tests_properties(package_player PROPERTIES LABELS package TIMEOUT 600 RUN_SERIAL ON
                       SKIP_REGULAR_EXPRESSION "package_player skipped")
else()
  add_test(NAME package_player
           COMMAND ${CMAKE_COMMAND} -E echo
                   "package_player skipped: needs the game program, the X11 player and the stand-in image")
  set_tests_properties(package_player PROPERTIES LABELS package SKIP_REGULAR_EXPRESSION "skipped")
endif()

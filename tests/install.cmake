# The Debian package as a player meets it (tests/install/package_player.sh
# with tests/desktop/install_driver.cpp): built, installed with dpkg, played
# by an ordinary user under Xvfb, removed. It installs a package and adds a
# user, so it runs only as root with CYC_PACKAGE_TEST=1 (CI's package step)
# and says it skipped otherwise.
if(TARGET cyc_x11_player AND TARGET dusk-abbey AND TARGET standin_images AND NOT WIN32)
  add_executable(install_driver ${CMAKE_CURRENT_SOURCE_DIR}/desktop/install_driver.cpp)
  target_link_libraries(install_driver PRIVATE cyc_x11_player)
  add_dependencies(install_driver dusk-abbey standin_images)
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

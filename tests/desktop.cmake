# The programs played the way a player plays them: the real window in a real
# X server (Xvfb), real keys and pointer through XTEST, sound through SDL's
# disk audio driver, GL through Mesa. Each driver is tests/desktop/NAME.cpp,
# built on the shared X11 player (tests/desktop/x11_player.h); its pictures
# and the program's files stay in the test's work folder in the build
# directory.

set(cyc_image ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes)
set(cyc_work ${CMAKE_CURRENT_BINARY_DIR})

if(X11_FOUND AND TARGET dusk-abbey AND TARGET standin_images)
  # The player's side of the desktop drivers. XTEST is looked up at run time.
  add_library(cyc_x11_player STATIC ${CMAKE_CURRENT_SOURCE_DIR}/desktop/x11_player.cpp)
  target_link_libraries(cyc_x11_player PUBLIC ${X11_LIBRARIES} ZLIB::ZLIB ${CMAKE_DL_LIBS})
  target_include_directories(cyc_x11_player PUBLIC ${X11_INCLUDE_DIR})
endif()

# Start on the stand-in image, screenshot, close; the screenshot against the
# headless runner's picture. The Windows build runs this driver too
# (tests/windows.cmake, windows_game_window).
cyc_desktop_driver(desktop_driver NEEDS cyc-headless)
cyc_desktop_test(desktop_window DRIVER desktop_driver
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} $<TARGET_FILE:cyc-headless> ${cyc_work}/desktop_window)

# The splash shown at start, skipped with Space, the game then from power-on,
# the jingle on the disk audio driver.
cyc_desktop_driver(splash_driver LIBS cyc_shell NEEDS cyc-headless)
cyc_desktop_test(splash_window DRIVER splash_driver
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} $<TARGET_FILE:cyc-headless> ${cyc_work}/splash_window)

# Pointer motion, clicks, the wheel and keys in play.
cyc_desktop_driver(controls_driver)
cyc_desktop_test(desktop_controls DRIVER controls_driver
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} ${cyc_work}/desktop_controls)

# A game controller: SDL's virtual controller in the program, run by a
# script (DUSK_ABBEY_VIRTUAL_PAD): hot-plug, cursor, verbs, the menu, the
# rewind and state-menu chords, pulled out mid-game.
cyc_desktop_driver(pad_driver)
cyc_desktop_test(desktop_pad DRIVER pad_driver TIMEOUT 240
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} ${cyc_work}/desktop_pad)

# The in-game menu.
cyc_desktop_driver(menu_driver)
cyc_desktop_test(desktop_menu DRIVER menu_driver TIMEOUT 180
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} ${cyc_work}/desktop_menu)

# An achievement earned and its popup; again with the records folder read-only.
set(cyc_prototype ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-prototype.nes)
cyc_desktop_driver(achievement_driver)
cyc_desktop_test(desktop_achievement DRIVER achievement_driver
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_prototype} ${cyc_work}/desktop_achievement)
if(TARGET achievement_driver)
  cyc_desktop_test(desktop_achievement_not_saved DRIVER achievement_driver
                   ARGS $<TARGET_FILE:dusk-abbey> ${cyc_prototype} ${cyc_work}/desktop_achievement_not_saved
                        read-only-records)
endif()

# Rewind (F8 held) and the state menu's shortcut (F7).
cyc_desktop_driver(rewind_driver)
cyc_desktop_test(desktop_rewind DRIVER rewind_driver TIMEOUT 180
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} ${cyc_work}/desktop_rewind)

# MouseSpeed 200 (relative mouse mode): the game's cursor read from screenshots.
cyc_desktop_driver(mouse_speed_driver)
cyc_desktop_test(desktop_mouse_speed DRIVER mouse_speed_driver
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} ${cyc_work}/desktop_mouse_speed)

# SfxVolume 0 and 100, the pickup sound measured in the disk driver's captures.
cyc_desktop_driver(sfx_volume_driver)
cyc_desktop_test(desktop_sfx_volume DRIVER sfx_volume_driver TIMEOUT 180
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} ${cyc_work}/desktop_sfx_volume)

# What a new player trips over: the verb after the menu, screenshots across
# two sessions.
cyc_desktop_driver(new_player_driver)
cyc_desktop_test(desktop_new_player DRIVER new_player_driver TIMEOUT 240
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} ${cyc_work}/desktop_new_player)

# The file dialog road with the real zenity: cancelled once, a path typed once.
cyc_desktop_driver(file_dialog_driver)
cyc_desktop_test(desktop_file_dialog DRIVER file_dialog_driver TIMEOUT 180 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} ${cyc_work}/desktop_file_dialog)

# The launcher's version chooser: keys, pointer, Shift held at start.
cyc_desktop_driver(launcher_driver)
cyc_desktop_test(launcher_window DRIVER launcher_driver TIMEOUT 180 SCREEN "1280x1024x24 +extension XTEST"
                 ARGS $<TARGET_FILE:dusk-abbey> ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${cyc_work}/launcher_window)

# The window loop's pace: the console's rate, fast-forward held and let go,
# with VSync off and on. The Windows build runs this driver too
# (tests/windows.cmake, windows_pacing).
cyc_desktop_driver(pacing_driver)
cyc_desktop_test(desktop_pacing DRIVER pacing_driver TIMEOUT 180 SKIP_REGULAR_EXPRESSION "SKIPPED:"
                 ARGS $<TARGET_FILE:dusk-abbey> ${cyc_image} ${cyc_work}/desktop_pacing)

# The CRT filter's GPU and processor paths on Mesa's software rasteriser, a
# GoogleTest program that opens its own windows; its pictures go to
# crt_shots/. The screen is larger than the largest window it opens.
if(TARGET cyc_shell AND TARGET cyc_tools AND TARGET standin_images)
  add_executable(crt_gl_test ${CMAKE_CURRENT_SOURCE_DIR}/desktop/crt_gl_test.cpp)
  target_link_libraries(crt_gl_test PRIVATE cyc_shell cyc_tools GTest::gtest_main)
  add_dependencies(crt_gl_test standin_images)
  target_compile_definitions(crt_gl_test PRIVATE
    CYC_STANDIN_IMAGE="${cyc_image}"
    CYC_CRT_SHOT_DIR="${cyc_work}/crt_shots")
endif()
cyc_desktop_test(crt_gl DRIVER crt_gl_test TIMEOUT 300 SCREEN 2048x1536x24)

# The game program with no image beside it: the file dialog road end to end,
# with a stand-in zenity (a shell script, no X server needed).
if(TARGET dusk-abbey AND TARGET standin_images AND NOT WIN32)
  add_test(NAME launcher_dialog_road
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/launcher/dialog_road.sh $<TARGET_FILE:dusk-abbey>
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${cyc_work}/launcher_dialog_road)
  set_tests_properties(launcher_dialog_road PROPERTIES LABELS desktop TIMEOUT 60)
endif()

# The two ways a test enters the build. tests/CMakeLists.txt includes this
# file first and then declares every test through these functions, in a fixed
# order; nothing here depends on which other tests exist.

# cyc_unit_test(FOLDER/NAME LIBS lib... [STANDIN] [HEADLESS] [HW] [NOT_ON_WINDOWS])
#
# tests/FOLDER/NAME.cpp becomes the GoogleTest program NAME, linked to the
# libraries it tests (and through them the floors below), its cases listed in
# CTest with the label "unit".
#   STANDIN         needs the stand-in images, their ld65 maps and game.toml
#                   (CYC_STANDIN_DIR, CYC_STANDIN_MAP_DIR, CYC_GAME_TOML)
#   HEADLESS        needs the built cyc-headless beside it; a native build also
#                   gets its path as CYC_HEADLESS (a cross build runs the
#                   runner from tests/windows.cmake instead)
#   HW              needs the hardware programs of tests/hw (CYC_HW_DIR)
#   NOT_ON_WINDOWS  not built for Windows (the reason stands at the call)
# A test whose library is not built (CYC_DESKTOP=OFF leaves out the desktop
# floors) is left out. Every test gets CYC_TESTROMS and CYC_SOURCE_DIR.
function(cyc_unit_test path)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STANDIN;HEADLESS;HW;NOT_ON_WINDOWS" "" "LIBS")
  get_filename_component(name ${path} NAME)
  if(arg_NOT_ON_WINDOWS AND WIN32)
    return()
  endif()
  foreach(lib IN LISTS arg_LIBS)
    if(lib MATCHES "^cyc_" AND NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${path}.cpp)
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE CYC_TESTROMS="${CYC_TESTROMS}" CYC_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(arg_STANDIN)
    add_dependencies(${name} standin_images)
    target_compile_definitions(${name} PRIVATE
      CYC_STANDIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      CYC_STANDIN_MAP_DIR="${CMAKE_BINARY_DIR}/game"
      CYC_GAME_TOML="${CMAKE_SOURCE_DIR}/game/game.toml")
  endif()
  if(arg_HEADLESS)
    add_dependencies(${name} cyc-headless)
    if(NOT CMAKE_CROSSCOMPILING)
      target_compile_definitions(${name} PRIVATE CYC_HEADLESS="$<TARGET_FILE:cyc-headless>")
    endif()
  endif()
  if(arg_HW)
    add_dependencies(${name} hw_programs)
    target_compile_definitions(${name} PRIVATE CYC_HW_DIR="${CMAKE_CURRENT_BINARY_DIR}/hw")
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60
                       DISCOVERY_MODE ${cyc_gtest_discovery_mode})
endfunction()

# cyc_desktop_driver(NAME [LIBS lib...] [NEEDS target...])
#
# tests/desktop/NAME.cpp, a program that plays the game program through the
# shared X11 player (tests/desktop/x11_player.h). Built only where the player
# is (X11 found, a desktop build) and the game program and stand-in images
# exist; NEEDS names further targets it runs.
function(cyc_desktop_driver name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS;NEEDS")
  foreach(target cyc_x11_player dusk-abbey standin_images ${arg_NEEDS} ${arg_LIBS})
    if(target MATCHES "^cyc_|^dusk-abbey$|^standin_images$|^cyc-" AND NOT TARGET ${target})
      return()
    endif()
  endforeach()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/desktop/${name}.cpp)
  target_link_libraries(${name} PRIVATE cyc_x11_player ${arg_LIBS})
  add_dependencies(${name} dusk-abbey standin_images ${arg_NEEDS})
endfunction()

# cyc_desktop_test(NAME DRIVER target ARGS arg... [TIMEOUT s] [LABELS label...]
#                  [SCREEN "WxHxD ..."] [SKIP_REGULAR_EXPRESSION re])
#
# Runs DRIVER with ARGS in its own X server (tests/desktop/with_xvfb.sh: the
# server picks a free display number itself, so tests run side by side never
# race for one; SCREEN is the server's screen, 1280x1024x24 unless given). Without
# the driver or xvfb-run the test still stands in the list and reports that
# it was skipped, with the reason. A cross build runs none of them: its
# programs would run under the emulator.
function(cyc_desktop_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DRIVER;TIMEOUT;SCREEN;SKIP_REGULAR_EXPRESSION" "ARGS;LABELS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  if(NOT arg_LABELS)
    set(arg_LABELS desktop)
  endif()
  if(NOT arg_SCREEN)
    set(arg_SCREEN 1280x1024x24)
  endif()
  if(TARGET ${arg_DRIVER} AND CYC_XVFB AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME ${name}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/with_xvfb.sh ${arg_SCREEN} $<TARGET_FILE:${arg_DRIVER}>
                     ${arg_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT})
    if(arg_SKIP_REGULAR_EXPRESSION)
      set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "${arg_SKIP_REGULAR_EXPRESSION}")
    endif()
  else()
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -E echo
                     "${name} skipped: needs Xvfb, X11 headers, the game program and the stand-in images")
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}" SKIP_REGULAR_EXPRESSION "skipped")
  endif()
endfunction()

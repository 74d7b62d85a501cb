# The CRT filter's GPU and processor paths on a real OpenGL renderer (Mesa's
# software rasteriser in Xvfb); see tests/desktop/crt_gl_test.cpp. The PNG
# pictures it writes land in the build directory, never in the sources.
find_package(X11)
find_program(CYC_XVFB_RUN xvfb-run)

if(TARGET cyc_shell AND TARGET cyc_tools AND TARGET standin_images)
  add_executable(crt_gl_test ${CMAKE_CURRENT_SOURCE_DIR}/desktop/crt_gl_test.cpp)
  target_link_libraries(crt_gl_test PRIVATE cyc_shell cyc_tools GTest::gtest_main)
  add_dependencies(crt_gl_test standin_images)
  target_compile_definitions(crt_gl_test PRIVATE
    CYC_STANDIN_IMAGE="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes"
    CYC_CRT_SHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/crt_shots")
endif()

# A cross build has no OpenGL test run: its renderer would be the emulator's.
if(TARGET crt_gl_test AND CYC_XVFB_RUN AND NOT CMAKE_CROSSCOMPILING)
  # A screen larger than the largest window the test opens.
  add_test(NAME crt_gl
           COMMAND ${CYC_XVFB_RUN} -a -s "-screen 0 2048x1536x24" $<TARGET_FILE:crt_gl_test>)
  set_tests_properties(crt_gl PROPERTIES LABELS desktop TIMEOUT 300)
else()
  add_test(NAME crt_gl
           COMMAND ${CMAKE_COMMAND} -E echo "crt_gl skipped: needs xvfb-run, the shell, the stand-in image and a native build")
  set_tests_properties(crt_gl PROPERTIES LABELS desktop SKIP_REGULAR_EXPRESSION "skipped")
endif()

# The soak run (bench/soak_run.cpp): an hour of emulated play is a manual run
# of the program; one emulated minute runs here and in CI's sanitizer build.
# It is built with the tests, not the benchmarks, so that the sanitizer build
# (benchmarks off) has it. It reads its resident memory the POSIX way, so
# a Windows build leaves it out.
if(TARGET standin_images AND NOT WIN32)
  add_executable(soak_run ${CMAKE_SOURCE_DIR}/bench/soak_run.cpp)
  target_link_libraries(soak_run PRIVATE cyc_run)
  add_dependencies(soak_run standin_images)
  add_test(NAME soak_one_minute
           COMMAND soak_run --minutes 1 ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dusk-abbey-retail.nes)
  set_tests_properties(soak_one_minute PROPERTIES LABELS soak TIMEOUT 900)
endif()

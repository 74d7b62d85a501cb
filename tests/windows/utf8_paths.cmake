# The headless runner for Windows under the emulator, on a cartridge in a
# folder named outside ASCII: the image is read, the picture, its hash and the
# battery save are written there, and they equal those of the same run on
# ASCII paths. --bench must report processor time.
#
#   cmake -DEMULATOR=... -DHEADLESS=... -DIMAGE=... -DWORK=... -P utf8_paths.cmake
foreach(v EMULATOR HEADLESS IMAGE WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "utf8_paths.cmake needs -D${v}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
set(plain "${WORK}/plain")
set(wide "${WORK}/ゲーム")
file(MAKE_DIRECTORY "${plain}" "${wide}")
file(COPY_FILE "${IMAGE}" "${plain}/abbey.nes")
file(COPY_FILE "${IMAGE}" "${wide}/ダスク.nes")

function(run_in dir image shot hash save out_var)
  execute_process(
    COMMAND ${EMULATOR} ${HEADLESS} "${dir}/${image}" --frames 90 --bench
            --screenshot "${dir}/${shot}" --hash-out "${dir}/${hash}" --save-file "${dir}/${save}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "cyc-headless.exe on ${dir}/${image}: exit ${code}\n${out}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

run_in("${plain}" abbey.nes shot.png hash.txt abbey.sav plain_out)
run_in("${wide}" ダスク.nes 画面.png ハッシュ.txt セーブ.sav wide_out)

set(failures 0)
macro(expect cond what)
  if(${cond})
    message(STATUS "ok: ${what}")
  else()
    message(SEND_ERROR "FAILED: ${what}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

foreach(pair "shot.png;画面.png" "hash.txt;ハッシュ.txt" "abbey.sav;セーブ.sav")
  list(GET pair 0 a)
  list(GET pair 1 b)
  set(both FALSE)
  if(EXISTS "${plain}/${a}" AND EXISTS "${wide}/${b}")
    set(both TRUE)
  endif()
  expect(both "${b} written in the non-ASCII folder")
  if(both)
    file(SHA256 "${plain}/${a}" ha)
    file(SHA256 "${wide}/${b}" hb)
    set(same FALSE)
    if(ha STREQUAL hb)
      set(same TRUE)
    endif()
    expect(same "${b} equals ${a} of the ASCII run")
  endif()
endforeach()
file(SIZE "${wide}/セーブ.sav" save_size)
set(save_ok FALSE)
if(save_size EQUAL 8192)
  set(save_ok TRUE)
endif()
expect(save_ok "the battery save holds 8 KiB")
# No temporary of the durable replacement is left beside the save.
file(GLOB leftovers "${wide}/*.tmp-*")
set(clean FALSE)
if(NOT leftovers)
  set(clean TRUE)
endif()
expect(clean "no temporary left in the folder")
# Processor time comes from the system (GetProcessTimes): a positive figure.
set(cpu_ok FALSE)
if(wide_out MATCHES "bench: per processor second \\(([0-9.]+) s\\)" AND NOT CMAKE_MATCH_1 STREQUAL "0.000")
  set(cpu_ok TRUE)
endif()
expect(cpu_ok "--bench reports processor seconds (${CMAKE_MATCH_1})")
if(failures)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()

# The game program started as from Explorer (no standard handles, through
# start_detached.exe) and failing at start: the text it printed must reach
# the player's box. DUSK_ABBEY_BOX_FILE makes the program write the box's
# title and text to a file instead of showing it. Started from a shell (an
# error stream that someone reads) the same failure prints and shows no box.
#
#   cmake -DEMULATOR=... -DSTARTER=... -DPROGRAM=... -DIMAGE=... -DWORK=... -P error_box.cmake
foreach(v EMULATOR STARTER PROGRAM IMAGE WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "error_box.cmake needs -D${v}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
set(failures 0)
macro(expect cond what)
  if(${cond})
    message(STATUS "ok: ${what}")
  else()
    message(SEND_ERROR "FAILED: ${what}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# A copy of the program in its own folder: it keeps its files beside itself.
function(prepare name)
  file(MAKE_DIRECTORY "${WORK}/${name}")
  file(COPY_FILE "${PROGRAM}" "${WORK}/${name}/dusk-abbey.exe")
  file(COPY_FILE "${IMAGE}" "${WORK}/${name}/abbey.nes")
endfunction()

# Runs the copy in WORK/name; with detached, as a double-click starts it.
function(start name detached)
  set(dir "${WORK}/${name}")
  set(starter)
  if(detached)
    set(starter "${STARTER}" 90)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DUSK_ABBEY_BOX_FILE=${dir}/box.txt" --unset=SDL_VIDEODRIVER
            ${EMULATOR} ${starter} "${dir}/dusk-abbey.exe" ${ARGN}
    WORKING_DIRECTORY "${dir}" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${name}: exit ${code}\n${out}${err}")
  set(code "${code}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  set(box "")
  if(EXISTS "${dir}/box.txt")
    file(READ "${dir}/box.txt" box)
  endif()
  set(box "${box}" PARENT_SCOPE)
endfunction()

macro(expect_match text regex what)
  set(hit FALSE)
  if("${text}" MATCHES "${regex}")
    set(hit TRUE)
  endif()
  expect(hit "${what}")
endmacro()

# --help: the 22 lines of the usage text, first to last.
prepare(help)
start(help TRUE --help)
expect_match("${code}" "^2$" "--help from Explorer exits 2")
expect_match("${box}" "^Dusk Abbey\nusage: [^\n]*dusk-abbey\\.exe <rom\\.nes \\| disk\\.fds>"
             "--help from Explorer: the box holds the usage text's first line")
expect_match("${box}" "window: \\[--pause-unfocused\\][^\n]*\n[^\n]*--present-out FILE[^\n]*\n$"
             "--help from Explorer: the box holds the usage text's last lines")

# A file named saves where the battery saves' folder belongs.
prepare(saves)
file(WRITE "${WORK}/saves/saves" "the player's own file\n")
start(saves TRUE "${WORK}/saves/abbey.nes")
expect_match("${code}" "^2$" "a file named saves: exits 2")
expect_match("${box}" "^Dusk Abbey\n(.*\n)?cannot create cartridge save path\n$"
             "a file named saves: the box says the save path cannot be made")
file(READ "${WORK}/saves/saves" kept)
expect_match("${kept}" "^the player's own file\n$" "a file named saves: the file is left as it was")

# The same failure started from a shell: the text goes to the error stream
# and no box is put up.
prepare(shell)
start(shell FALSE --help)
expect_match("${code}" "^2$" "--help from a shell exits 2")
expect_match("${err}" "usage: [^\n]*<rom\\.nes \\| disk\\.fds>" "--help from a shell prints the usage text")
expect_match("${box}" "^$" "--help from a shell shows no box")

if(failures)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()

# The zip a Windows player downloads, unpacked as the player unpacks it:
# its name and folder carry the version, it holds the program, README.txt
# and the licence texts and nothing else, the texts have Windows line ends,
# the README covers what a player needs (files, controls, the update check,
# skipping the chooser), and the unpacked program carries its icon, version
# and manifest (resources_check.exe under the emulator).
#
#   cmake -DEMULATOR=... -DCHECKER=... -DZIP_DIR=... -DVERSION=... -DWORK=... -P zip_contents.cmake
foreach(v EMULATOR CHECKER ZIP_DIR VERSION WORK)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "zip_contents.cmake needs -D${v}=...")
  endif()
endforeach()

set(failures 0)
macro(expect cond what)
  if(${cond})
    message(STATUS "ok: ${what}")
  else()
    message(SEND_ERROR "FAILED: ${what}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

set(zip "${ZIP_DIR}/dusk-abbey-${VERSION}-windows.zip")
set(have_zip FALSE)
if(EXISTS "${zip}")
  set(have_zip TRUE)
endif()
expect(have_zip "the zip is named with the version: dusk-abbey-${VERSION}-windows.zip")
if(NOT have_zip)
  message(FATAL_ERROR "no zip to look into")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code)
set(unpacked FALSE)
if(code EQUAL 0)
  set(unpacked TRUE)
endif()
expect(unpacked "the zip unpacks")

set(top "${WORK}/dusk-abbey-${VERSION}")
file(GLOB_RECURSE found RELATIVE "${WORK}" "${WORK}/*")
list(SORT found)
set(wanted
    "dusk-abbey-${VERSION}/README.txt" "dusk-abbey-${VERSION}/dusk-abbey.exe"
    "dusk-abbey-${VERSION}/licences/SDL2.txt" "dusk-abbey-${VERSION}/licences/gcc-runtime.txt"
    "dusk-abbey-${VERSION}/licences/mingw-w64-runtime.txt" "dusk-abbey-${VERSION}/licences/zlib.txt")
list(SORT wanted)
set(same FALSE)
if(found STREQUAL wanted)
  set(same TRUE)
endif()
expect(same "the zip holds exactly the program, README.txt and four licences (found: ${found})")

# Every text with Windows line ends: no line feed without its carriage return.
foreach(text README.txt licences/SDL2.txt licences/gcc-runtime.txt licences/mingw-w64-runtime.txt licences/zlib.txt)
  if(NOT EXISTS "${top}/${text}")
    continue()
  endif()
  # (file(READ) as text drops carriage returns: the bytes are read as hex.)
  file(READ "${top}/${text}" hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REGEX MATCHALL "0a " line_feeds "${bytes}")
  string(REGEX MATCHALL "0d 0a " crlfs "${bytes}")
  list(LENGTH line_feeds lf_count)
  list(LENGTH crlfs crlf_count)
  set(crlf FALSE)
  if(lf_count GREATER 0 AND lf_count EQUAL crlf_count)
    set(crlf TRUE)
  endif()
  expect(crlf "${text} has Windows line ends")
endforeach()

# Each licence is the one its library is under.
foreach(pair "SDL2.txt|This software is provided 'as-is'" "zlib.txt|License: Zlib"
             "mingw-w64-runtime.txt|ZPL-2.1" "gcc-runtime.txt|GCC RUNTIME LIBRARY EXCEPTION")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 phrase)
  set(text "")
  if(EXISTS "${top}/licences/${name}")
    file(READ "${top}/licences/${name}" text)
  endif()
  string(FIND "${text}" "${phrase}" at)
  set(has FALSE)
  if(at GREATER -1)
    set(has TRUE)
  endif()
  expect(has "licences/${name} holds its licence (\"${phrase}\")")
endforeach()

# What the README must tell a player; none of it may be missing.
file(READ "${top}/README.txt" readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
foreach(phrase
    "Dusk Abbey ${VERSION} - "
    "saves\\DuskAbbey_<release>.sav"
    "DuskAbbey.slotN.state"
    "DuskAbbey.dat"
    "mods\\"
    "cyc_shot_NNNN.png in the folder the game was started"
    "UpdateCheck = 0"
    "Rom = retail"
    "Hold\nShift"
    "Tab                Select"
    "Escape             the in-game menu"
    "F7 " "F8 " "F9 " "F11 " "F12 "
    "W E R A S D F Z X C V"
    "Left button" "Right button" "Mouse wheel"
    "licences folder")
  string(FIND "${readme}" "${phrase}" at)
  set(has FALSE)
  if(at GREATER -1)
    set(has TRUE)
  endif()
  expect(has "README.txt mentions \"${phrase}\"")
endforeach()
# The slots sit beside the program, not in saves\.
set(no_slots_in_saves TRUE)
if(readme MATCHES "saves\\\\[^\n]*slot")
  set(no_slots_in_saves FALSE)
endif()
expect(no_slots_in_saves "README.txt does not put the slots into the saves folder")

# The unpacked (stripped) program as Explorer reads it.
execute_process(COMMAND ${EMULATOR} "${CHECKER}" "${top}/dusk-abbey.exe" "${VERSION}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "resources_check:\n${out}${err}")
set(resources_ok FALSE)
if(code EQUAL 0)
  set(resources_ok TRUE)
endif()
expect(resources_ok "the unpacked program's icon, version and manifest")

if(failures)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()

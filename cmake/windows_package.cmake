# The zip a Windows player downloads, built with the programs:
#   dusk-abbey-VERSION-windows.zip
#     dusk-abbey-VERSION/dusk-abbey.exe   (stripped; SDL2, zlib and the
#                                           compiler's runtime inside)
#     dusk-abbey-VERSION/README.txt       (packaging/windows/README.txt)
#     dusk-abbey-VERSION/licences/*.txt   (what the program carries inside)
# Text files get Windows line ends. The licence texts come from the Debian
# packages the program was built from (their copyright files) and from the
# SDL2 source the build compiled (CYC_WINDOWS_PREFIX).
set(cyc_zip_name dusk-abbey-${CYC_VERSION}-windows)
set(CYC_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/${cyc_zip_name}.zip)
set(cyc_stage ${CMAKE_BINARY_DIR}/package/dusk-abbey-${CYC_VERSION})

# name=source pairs; every one must exist.
set(cyc_licences
    "SDL2.txt=${CYC_WINDOWS_PREFIX}/share/licenses/SDL2/LICENSE.txt"
    "zlib.txt=/usr/share/doc/libz-mingw-w64/copyright"
    "mingw-w64-runtime.txt=/usr/share/doc/mingw-w64-x86-64-dev/copyright"
    "gcc-runtime.txt=/usr/share/doc/gcc-mingw-w64-base/copyright")
set(cyc_staged_texts)
foreach(pair ${cyc_licences})
  string(REGEX REPLACE "=.*" "" name "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" source "${pair}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "The Windows zip needs the licence text ${source} (for licences/${name})")
  endif()
  # file(READ) drops carriage returns; every line feed then gets one. The
  # staged copy changes only when its text does (configure_file), so that
  # a new configure run does not pack the zip again.
  file(READ "${source}" text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/licence-${name} "${text}")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/licence-${name} ${cyc_stage}/licences/${name} COPYONLY)
  # Configure again when the source changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  list(APPEND cyc_staged_texts ${cyc_stage}/licences/${name})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${cyc_stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
list(APPEND cyc_staged_texts ${cyc_stage}/README.txt)

find_program(CYC_ZIP zip REQUIRED)
add_custom_command(
  OUTPUT ${CYC_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:dusk-abbey> ${cyc_stage}/dusk-abbey.exe
  COMMAND ${CMAKE_STRIP} ${cyc_stage}/dusk-abbey.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CYC_WINDOWS_ZIP}
  COMMAND ${CYC_ZIP} -q -r -X ${CYC_WINDOWS_ZIP} dusk-abbey-${CYC_VERSION}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/package
  DEPENDS dusk-abbey ${cyc_staged_texts}
  COMMENT "Packing ${cyc_zip_name}.zip"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${CYC_WINDOWS_ZIP})

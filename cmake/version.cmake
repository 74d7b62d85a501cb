# The game's version, read from its one source: build_version in
# game/game.toml (the game module, the update check, the Debian package and
# the Windows version resource all show it).
#   CYC_VERSION         "1.3.3"
#   CYC_VERSION_COMMAS  "1,3,3,0", as a Windows VERSIONINFO block writes it
#   CYC_VERSION_QUAD    "1.3.3.0", as a Windows manifest writes it
file(STRINGS ${CMAKE_SOURCE_DIR}/game/game.toml cyc_version_line REGEX "^build_version *= *\"[0-9.]+\"")
string(REGEX REPLACE "^build_version *= *\"([0-9.]+)\".*" "\\1" CYC_VERSION "${cyc_version_line}")
if(NOT CYC_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "game/game.toml: build_version \"${CYC_VERSION}\" is not N[.N[.N[.N]]]")
endif()
string(REPLACE "." ";" cyc_version_parts "${CYC_VERSION}")
list(LENGTH cyc_version_parts cyc_version_count)
while(cyc_version_count LESS 4)
  list(APPEND cyc_version_parts 0)
  math(EXPR cyc_version_count "${cyc_version_count} + 1")
endwhile()
string(REPLACE ";" "," CYC_VERSION_COMMAS "${cyc_version_parts}")
string(REPLACE ";" "." CYC_VERSION_QUAD "${cyc_version_parts}")

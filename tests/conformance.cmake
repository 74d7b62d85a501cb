# Conformance: one CTest test per row of the test-ROM collection's suite.tsv,
# labelled "conformance", run by cyc-conformance with the row's own report
# protocol. Rows listed in tests/known_failures.tsv still run: while they fail
# they are reported as skipped with their reason (so ctest stays green and
# lists them), and once they pass the test fails so that the entry gets removed.

# Seconds allowed per 20 frames of a row's max_frames (plus one minute), for
# slow builds such as the sanitizer one.
set(CYC_CONFORMANCE_TIMEOUT_SCALE 1 CACHE STRING "Multiplier of the conformance tests' time limits")

set(_suite "${CYC_TESTROMS}/suite.tsv")
set(_known_file "${CMAKE_CURRENT_SOURCE_DIR}/known_failures.tsv")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_known_file}")

if(NOT EXISTS "${_suite}")
  message(STATUS "Conformance: no test-ROM collection at ${CYC_TESTROMS}; the conformance test will be skipped")
  add_test(NAME conformance/collection-absent
           COMMAND cyc-conformance --testroms "${CYC_TESTROMS}" suite.tsv)
  set_tests_properties(conformance/collection-absent PROPERTIES
                       LABELS conformance SKIP_RETURN_CODE 77 TIMEOUT 60)
  return()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_suite}")

# Reads a tab-separated file into a list of lines. Semicolons (CMake's list
# separator) only occur in free text and become commas.
function(_cyc_read_tsv file out)
  file(READ "${file}" text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Known failures: path, status ("not yet" or "outside"), reason.
set(_known_paths "")
set(_known_status "")
set(_known_reasons "")
if(EXISTS "${_known_file}")
  _cyc_read_tsv("${_known_file}" _lines)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^#" OR _line STREQUAL "" OR _line MATCHES "^path\t")
      continue()
    endif()
    if(NOT _line MATCHES "^([^\t]+)\t(not yet|outside)\t(.+)$")
      message(FATAL_ERROR "known_failures.tsv: expected \"path<TAB>not yet|outside<TAB>reason\": ${_line}")
    endif()
    list(APPEND _known_paths "${CMAKE_MATCH_1}")
    list(APPEND _known_status "${CMAKE_MATCH_2}")
    list(APPEND _known_reasons "${CMAKE_MATCH_3}")
  endforeach()
endif()

_cyc_read_tsv("${_suite}" _lines)
set(_rows 0)
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^([^\t]+)\t([^\t]+)\t([0-9]+)\t")
    continue()
  endif()
  set(_path "${CMAKE_MATCH_1}")
  set(_frames "${CMAKE_MATCH_3}")
  if(_path STREQUAL "path")
    continue()
  endif()
  set(_name "conformance/${_path}")
  set(_args --testroms "${CYC_TESTROMS}")
  set(_labels conformance)
  list(FIND _known_paths "${_path}" _k)
  if(_k GREATER -1)
    list(GET _known_status ${_k} _status)
    list(GET _known_reasons ${_k} _reason)
    list(APPEND _args --known "${_status}" "${_reason}")
    message(STATUS "Conformance: known failure (${_status}) ${_path}: ${_reason}")
    list(APPEND _labels known-failure)
  endif()
  # The driver's own time limit comes first, so that a run that hangs is
  # reported (and a known failure that hangs still counts as known).
  math(EXPR _timeout "(60 + ${_frames} / 20) * ${CYC_CONFORMANCE_TIMEOUT_SCALE}")
  math(EXPR _limit "${_timeout} - 10")
  add_test(NAME "${_name}" COMMAND cyc-conformance ${_args} --time-limit ${_limit} "${_path}")
  set_tests_properties("${_name}" PROPERTIES LABELS "${_labels}" SKIP_RETURN_CODE 77 TIMEOUT ${_timeout})
  math(EXPR _rows "${_rows} + 1")
endforeach()
message(STATUS "Conformance: ${_rows} rows from ${_suite}")

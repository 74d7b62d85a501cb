# The hardware programs: small 6502 programs of ours, each showing one
# console behaviour, assembled with ca65/ld65 into build/tests/hw/NAME.nes.
# NAME.cfg beside NAME.s chooses another board layout than nrom.cfg. The unit
# tests that run them say so with HW (tests/test_functions.cmake).
find_program(CYC_CA65 ca65 REQUIRED)
find_program(CYC_LD65 ld65 REQUIRED)
set(_hw_src ${CMAKE_CURRENT_SOURCE_DIR}/hw)
set(_hw_out ${CMAKE_CURRENT_BINARY_DIR}/hw)
file(GLOB _hw_programs CONFIGURE_DEPENDS ${_hw_src}/*.s)
set(_hw_images)
foreach(_src ${_hw_programs})
  get_filename_component(_name ${_src} NAME_WE)
  set(_cfg ${_hw_src}/nrom.cfg)
  if(EXISTS ${_hw_src}/${_name}.cfg)
    set(_cfg ${_hw_src}/${_name}.cfg)
  endif()
  add_custom_command(
    OUTPUT ${_hw_out}/${_name}.nes
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_hw_out}
    COMMAND ${CYC_CA65} -I ${_hw_src} ${_src} -o ${_hw_out}/${_name}.o
    COMMAND ${CYC_LD65} -C ${_cfg} -o ${_hw_out}/${_name}.nes ${_hw_out}/${_name}.o
    DEPENDS ${_src} ${_cfg} ${_hw_src}/hw.inc
    COMMENT "Assembling hardware program ${_name}.s"
    VERBATIM)
  list(APPEND _hw_images ${_hw_out}/${_name}.nes)
endforeach()
add_custom_target(hw_programs ALL DEPENDS ${_hw_images})

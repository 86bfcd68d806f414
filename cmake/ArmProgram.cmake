# cartreach_add_arm_program(NAME DEVICE SOURCES ... LIBS ...): a program that
# drives the arm; DEVICE is its default serial device, which the environment
# variable CARTREACH_DEVICE replaces at run time. Each reads the arm file (armfile/).
function(cartreach_add_arm_program name device)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_definitions(${name} PRIVATE CARTREACH_DEVICE="${device}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} armfile motorchain cartreach_flags Threads::Threads)
endfunction()

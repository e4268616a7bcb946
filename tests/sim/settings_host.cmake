# Runs the host program on the product library with the simulator's settings file given by
# QVX_SIM_CONFIG, beside the simulator's library, both (the variable wins), and bad.
# Variables: HOST (the program), LIBRARY (the product's file), SIMULATOR (the simulator's file),
# EMULATOR (wine or empty), DRIVE (Z: when paths go to a Windows program), WORK.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/beside)
get_filename_component(library_name ${LIBRARY} NAME)
get_filename_component(host_name ${HOST} NAME)
file(COPY ${HOST} ${LIBRARY} ${SIMULATOR} DESTINATION ${WORK}/beside)

file(WRITE ${WORK}/three.toml "# three boards of our own
[board]
sample_rate = 20000

[[device]]
vendor = 0x10B5
bus = 0x21
slot = 3
subsystem_id = 0xBEEF

[[device]]
vendor = 0x10B5
bus = 0x22
slot = 4
subsystem_id = 0xCAFE

[[device]]
vendor = 0x10B5
bus = 0x23
slot = 5
subsystem_id = 0xF00D
")
file(WRITE ${WORK}/beside/ZRebApi.sim.toml "[[device]]
vendor = 0x10B5
bus = 0x30
slot = 1
subsystem_id = 0x1234
")
file(WRITE ${WORK}/bad.toml "[board]\nsample_rate = 100\nfifo_size = 4\n")

# Windows finds the library beside the program; natively it is named by its path, as a
# sanitizer's dlopen does not search the program's run path.
set(library ${WORK}/beside/${library_name})
if(DRIVE)
  set(library ${library_name})
endif()

# run(<folder of the host> <settings path or NONE>): leaves the output in run_output.
function(run folder settings)
  set(environment QVX_SIM_LOG=${DRIVE}${WORK}/sim.log)
  if(settings STREQUAL "NONE")
    list(APPEND environment --unset=QVX_SIM_CONFIG)
  else()
    list(APPEND environment QVX_SIM_CONFIG=${DRIVE}${settings})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment}
      ${EMULATOR} ${folder}/${host_name} ${library}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE errors TIMEOUT 60)
  message("--- ${folder}, settings ${settings}\n${output}${errors}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "exit status ${status}")
  endif()
  set(run_output "${output}${errors}" PARENT_SCOPE)
endfunction()

function(expect pattern)
  if(NOT run_output MATCHES "${pattern}")
    message(FATAL_ERROR "output does not match: ${pattern}")
  endif()
endfunction()

run(${WORK}/beside ${WORK}/three.toml)
expect("boards found: 3\n")
expect("Bus - 21 : Slot - 3 : SSID - BEEF")
expect("Bus - 23 : Slot - 5 : SSID - F00D")

run(${WORK}/beside NONE)
expect("boards found: 1\n")
expect("Bus - 30 : Slot - 1 : SSID - 1234")

run(${WORK}/beside ${WORK}/bad.toml)
expect("bad.toml: line 3, key board.fifo_size: unknown key")
expect("not applied: the default rig is in use")
expect("boards found: 2\n")
expect("SSID - 3A11")
file(READ ${WORK}/sim.log log)
if(NOT log MATCHES "bad.toml: line 3, key board.fifo_size: unknown key")
  message(FATAL_ERROR "the problem is not in the log file:\n${log}")
endif()

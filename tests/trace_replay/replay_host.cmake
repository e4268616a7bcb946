# Records a scenario with the tracer in front of the simulator, replays the trace on the
# simulator, and compares the two runs' outputs: every board-access call the simulator logged
# and every report, line by line.
# Variables: HOST, LIBRARY (the product), LVRT, SIMULATOR, TRACER, EMULATOR (wine or empty),
# DRIVE (Z: when paths go to a Windows program), WORK, SCENARIO, EXPECT (texts the recorded run
# must show, separated by |), OTHER (optional: a scenario whose replay of this trace departs),
# DMA_WORDS (optional: the tracer keeps the words of transfers up to this size, and only the
# checksum of larger ones, which the replay fills with the pattern).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/record ${WORK}/replay)
get_filename_component(host_name ${HOST} NAME)
get_filename_component(simulator_name ${SIMULATOR} NAME)
string(REPLACE "ZRebApi." "ZRebApi.real." real_name ${simulator_name})

# Recording: the tracer bears the simulator's name, the simulator the real library's.
file(COPY ${HOST} ${LIBRARY} ${LVRT} DESTINATION ${WORK}/record)
file(COPY ${TRACER} DESTINATION ${WORK}/record)
file(COPY_FILE ${SIMULATOR} ${WORK}/record/${real_name})
# Replay: the simulator alone.
file(COPY ${HOST} ${LIBRARY} ${LVRT} ${SIMULATOR} DESTINATION ${WORK}/replay)

set(trace ${WORK}/${SCENARIO}.qvxtrace)
set(common --unset=QVX_SIM_CONFIG --unset=QVX_SIM_REPLAY --unset=QVX_TRACE_TARGET
  QVX_SIM_LOG=${DRIVE}${WORK}/sim.log)

# run(<record|replay> <environment...>): leaves the output in run_output.
function(run mode)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${common} ${ARGN}
      ${EMULATOR} ${WORK}/${mode}/${host_name} ${mode} ${SCENARIO} ${DRIVE}${WORK}/${mode}
    WORKING_DIRECTORY ${WORK}/${mode} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE errors TIMEOUT 120)
  file(WRITE ${WORK}/${mode}.txt "${output}")
  message("--- ${mode}: exit ${status}\n${errors}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${mode} failed, exit status ${status}:\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

set(record_environment QVX_TRACE_FILE=${DRIVE}${trace})
if(DMA_WORDS)
  list(APPEND record_environment QVX_TRACE_DMA_WORDS=${DMA_WORDS})
endif()
run(record ${record_environment})
set(recorded "${run_output}")
if(NOT EXISTS ${trace})
  message(FATAL_ERROR "the tracer wrote no trace at ${trace}")
endif()
string(REPLACE "|" ";" expected "${EXPECT}")
foreach(text IN LISTS expected)
  string(FIND "${recorded}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the recorded run does not show '${text}':\n${recorded}")
  endif()
endforeach()

run(replay QVX_SIM_REPLAY=${DRIVE}${trace})
set(replayed "${run_output}")

if(NOT recorded STREQUAL replayed)
  string(REPLACE "\n" ";" recorded_lines "${recorded}")
  string(REPLACE "\n" ";" replayed_lines "${replayed}")
  list(LENGTH recorded_lines count)
  set(line 0)
  foreach(text IN LISTS recorded_lines)
    list(GET replayed_lines ${line} other)
    math(EXPR line "${line} + 1")
    if(NOT text STREQUAL other)
      break()
    endif()
  endforeach()
  message(FATAL_ERROR "the replay differs from the recording at line ${line}:\n"
    "  recorded: ${text}\n  replayed: ${other}\n(both in ${WORK}: record.txt, replay.txt)")
endif()
string(REGEX MATCHALL "\n" lines "${recorded}")
list(LENGTH lines line_count)
message("the replay reproduces all ${line_count} lines of the recording")

# Another host's calls on the same trace depart, each reported with its place in the trace.
if(OTHER)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${common} QVX_SIM_REPLAY=${DRIVE}${trace}
      ${EMULATOR} ${WORK}/replay/${host_name} replay ${OTHER} ${DRIVE}${WORK}/replay
    WORKING_DIRECTORY ${WORK}/replay RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE errors TIMEOUT 120)
  message("--- ${OTHER} on the ${SCENARIO} trace: exit ${status}")
  if(NOT status EQUAL 3 OR NOT errors MATCHES "departs at trace call #[0-9]+: [A-Za-z_]+ called, the trace has [A-Za-z_]+")
    message(FATAL_ERROR "no departure reported:\n${errors}")
  endif()
  string(REGEX MATCH "[^\n]*departs at[^\n]*" first "${errors}")
  message("first departure: ${first}")
endif()

# Replays a committed trace with the host that recorded it and compares the output with the one
# the recording gave: a trace from another platform (the 32-bit Windows build under wine) is a
# test here, from the one file.
# Variables: HOST, LIBRARY, LVRT, SIMULATOR, EMULATOR, DRIVE, WORK, SCENARIO, TRACE, EXPECTED.
# After a change of the trace format or of the host's scenario, record it again: run the
# trace_replay_SCENARIO test of the win32 build and copy its SCENARIO.qvxtrace and record.txt
# (without carriage returns) over TRACE and EXPECTED.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(host_name ${HOST} NAME)
file(COPY ${HOST} ${LIBRARY} ${LVRT} ${SIMULATOR} DESTINATION ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QVX_SIM_CONFIG
    QVX_SIM_LOG=${DRIVE}${WORK}/sim.log QVX_SIM_REPLAY=${DRIVE}${TRACE}
    ${EMULATOR} ${WORK}/${host_name} replay ${SCENARIO} ${DRIVE}${WORK}
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE output
  ERROR_VARIABLE errors TIMEOUT 120)
message("--- replay of ${TRACE}: exit ${status}\n${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the replay failed, exit status ${status}:\n${output}")
endif()
string(REPLACE "\r" "" output "${output}")
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  file(WRITE ${WORK}/replay.txt "${output}")
  message(FATAL_ERROR "the replay differs from the recording (${WORK}/replay.txt against "
    "${EXPECTED})")
endif()
message("the replay reproduces the recorded output of ${EXPECTED}")

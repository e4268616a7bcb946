# Runs the acquisition program with the tracer in front of the simulator, as on a rig: the
# tracer bears the board-access library's name, the simulator the real one's. Then reads the
# trace back with qvx_trace. SCENARIO: acquire (a whole run, shown, summed up, exported, and
# cut short by hand) or killed (the host killed with SIGKILL while tracing).
# Variables: ACQUIRE PRODUCT LVRT TRACER SIM QVX_TRACE EMULATOR WORK BOARD_ACCESS REAL_NAME.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(file ${ACQUIRE} ${PRODUCT} ${LVRT})
  file(COPY ${file} DESTINATION ${WORK})
endforeach()
file(COPY_FILE ${TRACER} ${WORK}/${BOARD_ACCESS})
file(COPY_FILE ${SIM} ${WORK}/${REAL_NAME})
get_filename_component(acquire_name ${ACQUIRE} NAME)
set(trace ${WORK}/run.qvxtrace)

# trace_tool(<expected exit status> args...): leaves the output in tool_output.
function(trace_tool expected)
  execute_process(COMMAND ${EMULATOR} ${QVX_TRACE} ${ARGN} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  string(LENGTH "${output}" length)
  if(length GREATER 3000)
    string(SUBSTRING "${output}" 0 3000 shown)
    set(shown "${shown}\n...")
  else()
    set(shown "${output}")
  endif()
  message("--- qvx_trace ${ARGN}: exit ${status}\n${shown}${errors}")
  if(NOT "${status}" STREQUAL "${expected}")
    message(FATAL_ERROR "qvx_trace exit status ${status}, expected ${expected}")
  endif()
  set(tool_output "${output}" PARENT_SCOPE)
  set(tool_errors "${errors}" PARENT_SCOPE)
endfunction()

function(expect text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "output does not match: ${pattern}")
  endif()
endfunction()

# Lines of `show` that are calls.
function(count_calls out text)
  string(REGEX MATCHALL "\n#[0-9]+ " calls "\n${text}")
  list(LENGTH calls count)
  set(${out} ${count} PARENT_SCOPE)
endfunction()

if(SCENARIO STREQUAL "acquire")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QVX_TRACE_FILE=run.qvxtrace
      ${EMULATOR} ./${acquire_name} --seconds 1 --words 4096
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE errors TIMEOUT 150)
  message("--- ${acquire_name}: exit ${status}\n${output}${errors}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the acquisition through the tracer failed")
  endif()
  # It says it drives the simulator through the tracer, where the trace goes and how long it
  # grew.
  expect("${output}" "board access: the board simulator, traced to run.qvxtrace\n")
  expect("${output}" "\ntracer: [^\n]+, forwarding to [^\n]*${REAL_NAME}, writing run.qvxtrace\n")
  expect("${output}" "\ntrace: run.qvxtrace, [1-9][0-9]* bytes so far")
  expect("${output}" "check: +passed")

  trace_tool(0 show run.qvxtrace)
  expect("${tool_output}" "target: +[^\n]*${REAL_NAME} \\(loaded, the board simulator\\)")
  expect("${tool_output}" "PlxPci_DmaTransferUserBuffer\\([^\n]*-> 512 ok[^\n]*4096 words kept")
  expect("${tool_output}" "\nevent +[0-9.]+  set: registration #[0-9]+")
  string(REGEX MATCH "\nend +[0-9.]+  ([0-9]+) calls, 0 records dropped" end "${tool_output}")
  if(NOT end)
    message(FATAL_ERROR "no end record after an orderly end")
  endif()
  count_calls(shown "${tool_output}")
  if(NOT shown EQUAL CMAKE_MATCH_1)
    message(FATAL_ERROR "show lists ${shown} calls, the end record counts ${CMAKE_MATCH_1}")
  endif()

  trace_tool(0 stats run.qvxtrace)
  expect("${tool_output}" "PlxPci_DmaTransferUserBuffer +[1-9][0-9]* ")
  expect("${tool_output}" "${shown} calls in all")
  expect("${tool_output}" "PlxPci_DeviceFind: status 601 fail: 1 call")
  expect("${tool_output}" "latency +[1-9][0-9]* ")

  trace_tool(0 jsonl run.qvxtrace)
  expect("${tool_output}" "^{[^\n]*\"kind\":\"header\"")
  expect("${tool_output}" "\"function\":\"PlxPci_DmaTransferUserBuffer\"")
  expect("${tool_output}" "\n{[^\n]*\"kind\":\"end\"[^\n]*}\n$")

  # Cut inside the last record: reported as torn at that record, everything before shown.
  file(SIZE ${trace} size)
  math(EXPR cut "${size} - 9")
  execute_process(COMMAND head -c ${cut} ${trace} OUTPUT_FILE ${WORK}/cut.qvxtrace
    RESULT_VARIABLE status)
  trace_tool(3 show cut.qvxtrace)
  expect("${tool_errors}" "at byte [0-9]+: torn record: ")
  count_calls(shown_cut "${tool_output}")
  if(NOT shown_cut EQUAL shown)
    message(FATAL_ERROR "the cut trace shows ${shown_cut} calls, not all ${shown}")
  endif()
  trace_tool(3 jsonl cut.qvxtrace)
  expect("${tool_output}" "\"kind\":\"torn\"")
elseif(SCENARIO STREQUAL "killed")
  # The host runs until killed; SIGKILL gives the tracer no chance to finish the file.
  execute_process(COMMAND sh -c
      "QVX_TRACE_FILE=run.qvxtrace ${EMULATOR} ./${acquire_name} --until-stopped >acquire.out 2>&1 & pid=$!; \
       i=0; while [ $i -lt 100 ] && [ $(wc -c <run.qvxtrace 2>/dev/null || echo 0) -lt 400000 ]; do sleep 0.1; i=$((i+1)); done; \
       kill -9 $pid; wait $pid; exit 0"
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status TIMEOUT 60)
  file(SIZE ${trace} size)
  message("--- killed while tracing; the trace holds ${size} bytes")
  if(size LESS 400000)
    message(FATAL_ERROR "the trace did not grow while the host ran")
  endif()
  # Whole records up to the kill, then either a torn record or none at all but no end
  # record: an abrupt end either way (3), reported with its byte.
  trace_tool(3 show run.qvxtrace)
  count_calls(calls "${tool_output}")
  if(calls LESS 20)
    message(FATAL_ERROR "only ${calls} calls read back")
  endif()
  expect("${tool_errors}" "at byte [0-9]+: (torn record|no end record)")
  if(tool_output MATCHES "\nend +[0-9.]+  ")
    message(FATAL_ERROR "an end record in the trace of a killed host")
  endif()
  trace_tool(3 jsonl run.qvxtrace)
  expect("${tool_output}" "\n{[^\n]*\"kind\":\"(torn|no_end)\"[^\n]*}\n$")
else()
  message(FATAL_ERROR "unknown scenario ${SCENARIO}")
endif()

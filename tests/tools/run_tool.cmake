# Runs the acquisition program (and the log reader on its logs) for one scenario and checks
# the exit statuses and what they printed. Variables: SCENARIO, ACQUIRE, LOGREAD, EMULATOR
# (empty natively, wine in the Windows build), WORK, a folder of the scenario's own, VERSION
# (the build's version), PRODUCT (the product library) and STOP_RUN (the SIGINT helper).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# run(<program> <expected exit status> args...): leaves the output in run_output.
function(run program expected)
  execute_process(COMMAND ${EMULATOR} ${program} ${ARGN}
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 150)
  string(REPLACE ";" " " line "${ARGN}")
  message("--- ${program} ${line}\n${output}${errors}")
  if(NOT "${status}" STREQUAL "${expected}")
    message(FATAL_ERROR "exit status ${status}, expected ${expected}")
  endif()
  set(run_output "${output}${errors}" PARENT_SCOPE)
endfunction()

function(expect pattern)
  if(NOT run_output MATCHES "${pattern}")
    message(FATAL_ERROR "output does not match: ${pattern}")
  endif()
endfunction()

function(expect_no pattern)
  if(run_output MATCHES "${pattern}")
    message(FATAL_ERROR "output matches what it must not: ${pattern}")
  endif()
endfunction()


# JSON value at a path of keys and indices, into the named variable; fails the test when absent.
function(json_get out json)
  string(JSON value ERROR_VARIABLE problem GET "${json}" ${ARGN})
  if(problem)
    message(FATAL_ERROR "run description: ${problem}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(json_length out json)
  string(JSON value ERROR_VARIABLE problem LENGTH "${json}" ${ARGN})
  if(problem)
    message(FATAL_ERROR "run description: ${problem}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# expect_json(json expected [LENGTH] keys...): the value (or with LENGTH the array's length).
function(expect_json json expected)
  if(ARGV2 STREQUAL "LENGTH")
    list(SUBLIST ARGN 1 -1 keys)
    json_length(value "${json}" ${keys})
  else()
    json_get(value "${json}" ${ARGN})
  endif()
  if(NOT "${value}" STREQUAL "${expected}")
    string(REPLACE ";" "." where "${ARGN}")
    message(FATAL_ERROR "run description: ${where} is \"${value}\", expected \"${expected}\"")
  endif()
endfunction()

# Every file the description lists holds the words it says, and they add up to `total`.
function(expect_files_match json folder total)
  json_length(count "${json}" files)
  set(sum 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    json_get(path "${json}" files ${i} path)
    json_get(words "${json}" files ${i} words)
    file(SIZE ${folder}/${path} bytes)
    math(EXPR actual "${bytes} / 4")
    if(NOT actual EQUAL words)
      message(FATAL_ERROR "run description: ${path} holds ${actual} words, it says ${words}")
    endif()
    math(EXPR sum "${sum} + ${words}")
  endforeach()
  if(NOT sum EQUAL total)
    message(FATAL_ERROR "run description: the files hold ${sum} words, ${total} were delivered")
  endif()
endfunction()

# The summary points at the library's final description of the run beside first_log, which
# it reads into `json`.
macro(expect_description first_log)
  expect("description: +${first_log}.run.json\n")
  expect("read a log: +[^\n]* ${first_log}.run.json --verify")
  file(READ ${WORK}/${first_log}.run.json json)
  expect_json("${json}" "qvx-run/2" format)
  string(JSON end_type TYPE "${json}" end_utc)
  if(NOT end_type STREQUAL "STRING")
    message(FATAL_ERROR "the summary points at a description without the run's end")
  endif()
endmacro()

if(SCENARIO STREQUAL "acquire_two_boards")
  run(${ACQUIRE} 0 --blocks 40 --log-dir logs)
  expect("ended: +after the 40 blocks asked for\n")
  expect("blocks: +40 of 1024 words per board")
  expect("words logged: +81920 of 81920 delivered")
  expect("words lost: +0\n")
  expect("check: +passed")
  run(${LOGREAD} 0 logs/acquire-1.bin --words-a 1024 --words-b 1024 --data pattern --verify)
  expect("40 records of 1024 \\+ 1024 words")
  expect("board A: 40960 words, tag 1")
  expect("board B: 40960 words, tag 2")
  expect("Verify: passed")

elseif(SCENARIO STREQUAL "acquire_one_board")
  # Thirteen blocks: three full capture buffers and one block of the fourth, which the close
  # writes too. The second log file stays empty (it is taken after 750,000,000 words).
  run(${ACQUIRE} 0 --boards 1 --words 256 --blocks 13 --log-files 2 --sim-rate 50000)
  expect("interrupts set up .*capture buffers of 1024 words")
  expect("words logged: +3328 of 3328 delivered")
  expect("words lost: +0\n")
  run(${LOGREAD} 0 logs/acquire-1.bin --words-a 256 --data pattern --verify)
  expect("13 records of 256 words")
  run(${LOGREAD} 1 logs/acquire-2.bin --words-a 256 --data pattern --verify)
  expect(": 0 bytes, 0 words, 0 records")
  expect("no data: the log file is empty")

elseif(SCENARIO STREQUAL "acquire_open_fault")
  # Board 2 fails to open: the report comes back through the memory manager this program
  # exports, and board 1 is closed again.
  run(${ACQUIRE} 1 --blocks 8 --sim-fault PlxPci_DeviceOpen:2:1538)
  expect("board 2: QVX_Get_Handle failed: code 1538 \\(0x602\\), source \"Get Handle \"")
  expect_no("not resized by this program")
  expect("closed: handles")

elseif(SCENARIO STREQUAL "acquire_dma_fault")
  # The fifth DMA (board 1's third block) fails: the block keeps the buffer's zeros, the run
  # goes on, and both the delivered data and the log show it.
  run(${ACQUIRE} 1 --blocks 12 --keep-going --sim-fault DMA_TRANSFER:5:606)
  expect("report during block 3: code 606 \\(0x25E\\), source \"chan0, words1024 RX DMA xfer\"")
  expect("reports seen: +1")
  expect("ended: +after the 12 blocks asked for\n")
  expect("delivered data: foreign 1024 words at record 2, board 1, offset 0")
  expect("check: +FAILED")
  run(${LOGREAD} 1 logs/acquire-1.bin --words-a 1024 --words-b 1024 --data pattern --verify)
  expect("first fault: foreign 1024 words at record 2, board A, offset 0: expected tag 1, found tag 0")

elseif(SCENARIO STREQUAL "acquire_replay")
  # A replay the program leaves: announced at its first call, its departure said once on a line
  # of its own, the summary counting what failed for it, and the run failed.
  file(COPY ${CMAKE_CURRENT_LIST_DIR}/../trace_replay/recorded/faults_wine32.qvxtrace
    DESTINATION ${WORK})
  set(ENV{QVX_SIM_REPLAY} faults_wine32.qvxtrace)
  run(${ACQUIRE} 1 --blocks 5)
  expect("ZRebApi simulator: replaying faults_wine32.qvxtrace: 17 calls of 1 thread, 4 notifications\n")
  expect("\nZRebApi simulator: replay of faults_wine32.qvxtrace departs at trace call #5: [^\n]*\n")
  string(REGEX MATCHALL "departs at" departures "${run_output}")
  list(LENGTH departures said)
  if(NOT said EQUAL 2)  # once as it happened, once in the summary
    message(FATAL_ERROR "the departure is said ${said} times")
  endif()
  expect("replay: +FAILED: 2 board-access calls were not answered from the trace; the 2 failed steps")
  expect("the replay: +replay of faults_wine32.qvxtrace departs at [^\n]*; 1 call followed it")
  # A trace that cannot be read: every call fails with 613, and nothing runs on the boards.
  file(WRITE ${WORK}/broken.qvxtrace "QVXTRACE, but no more")
  set(ENV{QVX_SIM_REPLAY} broken.qvxtrace)
  run(${ACQUIRE} 1 --blocks 5)
  expect("the replay cannot start: trace broken.qvxtrace is shorter than a trace header\n")
  expect("PlxPci_DeviceFind and every board-access call after it fail with status 613")
  expect("discovery \\(QVX_FindBoards\\): 0 boards")
  expect("replay: +FAILED")
  # The discovery alone fails too: its 0 boards come from the refused replay, not the rig.
  run(${ACQUIRE} 1 --list)
  expect("replay: +FAILED")
  unset(ENV{QVX_SIM_REPLAY})

elseif(SCENARIO STREQUAL "acquire_bad_options")
  run(${ACQUIRE} 2 --boards 3)
  expect("--boards")
  run(${ACQUIRE} 2 --sim-fault DMA_TRANSFER:1)
  expect("expected FUNCTION:N:STATUS")
  run(${ACQUIRE} 2 --blocks 5 --seconds 2)
  expect("excludes")
  # A time that never runs out, and a delay the settings file would refuse.
  foreach(seconds nan inf -inf -3 0)
    run(${ACQUIRE} 2 --seconds ${seconds})
    expect("--seconds: must be a finite number of seconds above 0")
  endforeach()
  run(${ACQUIRE} 2 --sim-delay BAR_READ:60001)
  expect("MS must be a whole number from 0 to 60000")

elseif(SCENARIO STREQUAL "acquire_read_line")
  # The summary's "read a log" line, pasted as printed: under wine the reader is reached
  # through the emulator, as scripts/acquire.sh says, and the description by its full path,
  # which begins with "/".
  list(JOIN EMULATOR " " host_reader)
  set(ENV{QVX_HOST_LOGREAD} "${host_reader} ${LOGREAD}")
  run(${ACQUIRE} 0 --blocks 8 --log-dir ${WORK}/logs)
  if(NOT run_output MATCHES "read a log: +([^\n]*)\n")
    message(FATAL_ERROR "no read a log line")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" line)
  if(NOT line MATCHES " /[^ ]*/logs/acquire-1.bin.run.json --verify$")
    message(FATAL_ERROR "the line does not name the description by its full path: ${line}")
  endif()
  separate_arguments(command UNIX_COMMAND "${line}")
  execute_process(COMMAND ${command} WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 150)
  message("--- ${line}\n${output}${errors}")
  if(NOT status STREQUAL "0" OR NOT output MATCHES "Verify: passed")
    message(FATAL_ERROR "the line as printed: exit status ${status}")
  endif()

elseif(SCENARIO STREQUAL "acquire_description")
  # A one-board run with two log files: the library describes it, the program adds its
  # settings, the simulator's per device among them.
  file(MAKE_DIRECTORY ${WORK}/run)
  file(WRITE ${WORK}/run/acquire-1.bin.run.json "{\"format\": \"qvx-run/2\", \"end_utc\": \"stale\"}")
  run(${ACQUIRE} 0 --boards 1 --words 512 --blocks 24 --log-files 2 --input-mode 2
    --channel-select 4 --channel-value 3 --sim-rate 80000 --sim-fault BAR_READ:100000:7
    --log-dir run)
  expect_description(run/acquire-1.bin)
  expect_json("${json}" "${VERSION}" library_version)
  expect_json("${json}" 1 board_a)
  expect_json("${json}" 0 board_b)
  expect_json("${json}" 512 block_words 0)
  expect_json("${json}" 26 boards 0 bus)
  expect_json("${json}" 15 boards 0 slot)
  expect_json("${json}" "0x3A11" boards 0 ssid)
  json_get(end "${json}" end_utc)
  if(end STREQUAL "stale")
    message(FATAL_ERROR "the previous run's description is still there")
  endif()
  expect_files_match("${json}" ${WORK}/run 12288)
  expect_json("${json}" "pattern" properties data_a)
  expect_json("${json}" "80000" properties sample_rate)
  expect_json("${json}" "qvx_acquire: board 1, blocks of 512 words, pattern" properties title)
  expect_json("${json}" "${VERSION}" properties acquire.version)
  expect_json("${json}" "24" properties acquire.blocks)
  expect_json("${json}" "blocks" properties acquire.stop_reason)
  expect_json("${json}" "BAR_READ:100000:7" properties acquire.sim_faults)
  # The default rig: board 1 is device 0, board 2 device 2, a device of another vendor between.
  foreach(device 0 1 2)
    expect_json("${json}" "pattern" properties sim.device.${device}.data)
    expect_json("${json}" "80000" properties sim.device.${device}.sample_rate)
    expect_json("${json}" "262144" properties sim.device.${device}.fifo_words)
    expect_json("${json}" "true" properties sim.device.${device}.autocal_passes)
  endforeach()
  string(JSON seconds_type ERROR_VARIABLE absent GET "${json}" properties acquire.seconds)
  if(NOT absent)
    message(FATAL_ERROR "a block-count run names a time: ${seconds_type}")
  endif()
  # The reader needs the description alone: the files, their layout, and that it is the pattern.
  run(${LOGREAD} 0 run/acquire-1.bin.run.json --verify)
  expect("Verify: passed")
  # Without a description the summary shows the raw log's layout.
  run(${ACQUIRE} 0 --boards 2 --words 256 --blocks 4 --no-description --log-dir plain)
  expect("description: +none: --no-description")
  expect("read a log: +[^\n]* plain/acquire-1.bin --words-a 256 --words-b 256 --data pattern --verify")
  if(EXISTS ${WORK}/plain/acquire-1.bin.run.json)
    message(FATAL_ERROR "a description despite --no-description")
  endif()

elseif(SCENARIO STREQUAL "acquire_waveforms")
  # The data of each device is taken from the simulator itself: sine and ramp runs are checked
  # for their sizes only, and described as what they are.
  foreach(data sine ramp)
    run(${ACQUIRE} 0 --boards 2 --words 1000 --blocks 6 --sim-data ${data} --log-dir ${data})
    expect("check: +sizes only; the data is not the simulator's pattern")
    expect("words logged: +12000 of 12000 delivered")
    expect_description(${data}/acquire-1.bin)
    expect_json("${json}" "${data}" properties data_a)
    expect_json("${json}" "${data}" properties data_b)
    expect_json("${json}" "${data}" properties sim.device.2.data)
    # Not the pattern: the reader checks the structure only, and finds no words lost.
    run(${LOGREAD} 0 ${data}/acquire-1.bin.run.json --verify)
    expect("board B: ${data} data: not checked against a pattern")
    expect("bus 26, slot 15")
    expect_no("words lost")
  endforeach()

elseif(SCENARIO STREQUAL "acquire_description_fails")
  # A folder in the way of the library's temporary file: no description can be written. The
  # run goes on, the summary says so and points at the raw log instead, and the run fails.
  file(MAKE_DIRECTORY ${WORK}/blocked/acquire-1.bin.run.json.tmp)
  run(${ACQUIRE} 1 --blocks 20 --log-dir blocked)
  expect("warning: the library could not write the run description: code 513 \\(0x201\\), source \"Run Description - Write Failed \"; logging goes on\n")
  expect("words logged: +40960 of 40960 delivered")
  expect("check: +passed")
  expect("description: +FAILED: the library could not write the run's final description \\(there is no blocked/acquire-1.bin.run.json; run description writes failed: [1-9]")
  expect("read a log: +[^\n]* blocked/acquire-1.bin --words-a 1024 --words-b 1024 --data pattern --verify")
  expect_no("error:")
  run(${LOGREAD} 0 blocked/acquire-1.bin --words-a 1024 --words-b 1024 --data pattern --verify)
  expect("20 records of 1024 \\+ 1024 words")
  expect("Verify: passed")

elseif(SCENARIO STREQUAL "acquire_no_first_block")
  # A time over before the first transfer: the run says so instead of ending silently.
  run(${ACQUIRE} 1 --boards 1 --seconds 1e-12 --log-dir logs)
  expect("error: acquisition failed: the run ended before its first block")
  expect("closed: log files and capture buffers")

elseif(SCENARIO STREQUAL "acquire_stop")
  # Ctrl-C in the middle of a run: everything is closed, the summary printed, the logs whole.
  run(${STOP_RUN} 0 ${WORK}/until.txt ${ACQUIRE} --until-stopped --words 256 --log-dir logs)
  file(READ ${WORK}/until.txt run_output)
  message("${run_output}")
  # The stop is acknowledged on a line of its own before the close begins.
  expect("\nstopping: Ctrl-C\n")
  expect("ended: +stopped by Ctrl-C after [0-9]+\\.[0-9] s, as asked\n")
  expect("closed: log files and capture buffers \\(QVX_Close_Log_File\\), interrupts, DMA channels, handles")
  expect("Summary")
  expect("words lost: +0\n")
  expect("check: +passed")
  string(REGEX MATCH "words logged: +([0-9]+) of ([0-9]+) delivered" logged "${run_output}")
  if(NOT logged OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2 OR CMAKE_MATCH_1 EQUAL 0)
    message(FATAL_ERROR "logged and delivered words differ: ${logged}")
  endif()
  set(delivered ${CMAKE_MATCH_2})
  expect_description(logs/acquire-1.bin)
  expect_json("${json}" ON ended_cleanly)
  expect_json("${json}" "ctrl-c" properties acquire.stop_reason)
  expect_json("${json}" "true" properties acquire.until_stopped)
  expect_files_match("${json}" ${WORK}/logs ${delivered})
  # A timed run stopped early says so in its summary and its exit status.
  run(${STOP_RUN} 3 ${WORK}/timed.txt ${ACQUIRE} --seconds 120 --words 256 --log-dir timed)
  file(READ ${WORK}/timed.txt run_output)
  expect("\nstopping: Ctrl-C\n")
  expect("ended: +stopped early by Ctrl-C after [0-9]+\\.[0-9] of 120 s\n")
  expect("check: +passed")
  expect_description(timed/acquire-1.bin)
  expect_json("${json}" "ctrl-c" properties acquire.stop_reason)
  expect_json("${json}" "120" properties acquire.seconds)
  # A block-count run likewise.
  run(${STOP_RUN} 3 ${WORK}/counted.txt ${ACQUIRE} --blocks 100000000 --words 256
    --log-dir counted)
  file(READ ${WORK}/counted.txt run_output)
  expect("ended: +stopped early by Ctrl-C after [0-9]+ of 100000000 blocks\n")

elseif(SCENARIO STREQUAL "acquire_console")
  # Under wine in a terminal the progress line is redrawn in place, and no escape sequence
  # of the program's is printed as text.
  execute_process(COMMAND ${SCRIPT} -qec "${EMULATOR} ${ACQUIRE} --boards 1 --blocks 80 --log-dir logs" /dev/null
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE run_output TIMEOUT 150)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "exit status ${status}:\n${run_output}")
  endif()
  # wine's console draws with sequences of its own (blanks as erase and cursor forward); an
  # escape outside them is the program's.
  string(ASCII 27 escape)
  string(REGEX REPLACE "${escape}\\[K${escape}\\[[0-9]*C" " " run_output "${run_output}")
  string(REGEX REPLACE "${escape}\\[[0-9;?]*[A-Za-z]" "" run_output "${run_output}")
  message("${run_output}")
  if(run_output MATCHES "${escape}")
    message(FATAL_ERROR "an escape sequence printed as text")
  endif()
  expect("acquiring: blocks [0-9]+[^\n]*\racquiring: blocks")
  expect("check: +passed")

elseif(SCENARIO STREQUAL "acquire_list_version")
  # The discovery in the program's own table, bus and slot in decimal as everywhere else.
  run(${ACQUIRE} 0 --list --log-dir must-not-exist)
  expect("  board  bus  slot  SSID    model\n +1 +26 +15  0x3A11  AXR16-PCI\r?\n +2 +27 +4  0x51E1  ")
  expect_no("Bus - ")
  expect_no("opened")
  if(EXISTS ${WORK}/must-not-exist)
    message(FATAL_ERROR "--list created the log folder")
  endif()
  run(${ACQUIRE} 0 --version)
  expect("^qvx_acquire ${VERSION}\r?\n$")

elseif(SCENARIO STREQUAL "acquire_bad_log_folder")
  # A log folder that cannot be made ends the run before any board is touched.
  file(WRITE ${WORK}/taken "a file, not a folder")
  run(${ACQUIRE} 1 --blocks 4 --log-dir taken/logs)
  expect("log folder taken/logs")
  expect_no("discovery")
  expect_no("library:")

elseif(SCENARIO STREQUAL "acquire_missing_dependency")
  # The product library without the board-access library beside it: the message names it.
  file(MAKE_DIRECTORY ${WORK}/alone)
  get_filename_component(product_name ${PRODUCT} NAME)
  get_filename_component(acquire_name ${ACQUIRE} NAME)
  file(COPY ${PRODUCT} ${ACQUIRE} DESTINATION ${WORK}/alone)
  run(${WORK}/alone/${acquire_name} 1 --blocks 4)
  expect("cannot load .*${BOARD_ACCESS}")

else()
  message(FATAL_ERROR "no scenario ${SCENARIO}")
endif()

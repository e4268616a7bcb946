# Runs the acquisition program (and the log reader on its logs) for one scenario and checks
# the exit statuses and what they printed. Variables: SCENARIO, ACQUIRE, LOGREAD, EMULATOR
# (empty natively, wine in the Windows build) and WORK, a folder of the scenario's own.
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

if(SCENARIO STREQUAL "acquire_two_boards")
  run(${ACQUIRE} 0 --blocks 40 --log-dir logs)
  expect("blocks: +40 of 1024 words per board")
  expect("words logged: +81920 of 81920 delivered")
  expect("words lost: +0\n")
  expect("check: +passed")
  run(${LOGREAD} 0 logs/acquire-1.bin --words-a 1024 --words-b 1024 --verify)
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
  run(${LOGREAD} 0 logs/acquire-1.bin --words-a 256 --verify)
  expect("13 records of 256 words")
  run(${LOGREAD} 0 logs/acquire-2.bin --words-a 256 --verify)
  expect(": 0 bytes, 0 words, 0 records")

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
  expect("delivered data: foreign 1024 words at record 2, board 1, offset 0")
  expect("check: +FAILED")
  run(${LOGREAD} 1 logs/acquire-1.bin --words-a 1024 --words-b 1024 --verify)
  expect("first fault: foreign 1024 words at record 2, board A, offset 0: expected tag 1, found tag 0")

elseif(SCENARIO STREQUAL "acquire_bad_options")
  run(${ACQUIRE} 2 --boards 3)
  expect("--boards")
  run(${ACQUIRE} 2 --sim-fault DMA_TRANSFER:1)
  expect("expected FUNCTION:N:STATUS")
  run(${ACQUIRE} 2 --blocks 5 --seconds 2)
  expect("excludes")

else()
  message(FATAL_ERROR "no scenario ${SCENARIO}")
endif()

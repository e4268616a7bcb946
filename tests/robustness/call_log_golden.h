// The recorded traces of the call-log test: board-access calls and reports, step by step.
// Call lines: function, simulator device, status, the ten logged arguments.
#pragma once

namespace qvx::test {

// Board 1 calibrates without a fault, then board 2 with each board-access call failing. Both
// halves list the same eleven calls, so a failure skips no step. The faulted statuses are 768 plus
// the function number: 771 for function 3, 772 for function 4. The sixth argument holds the value
// read or written. A failed read logs 0, so board 2 writes 8192 where board 1, having read 1,
// writes 8193. The result turns from 1 into 170, and the cluster keeps the last failure, 771 from
// the closing read. An asterisk replaces an argument that differs between runs.
inline constexpr const char* kAutocalTrace = R"(  call 3 dev 0 status 512 2 4 4 2 0 0 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 1 1 0 0 0
  call 5 dev 0 status 512 0 5 0 0 0 0 0 0 0 0
  call 7 dev 0 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 0 status 512 2 0 4 2 0 1 1 0 0 0
  call 4 dev 0 status 512 2 0 4 2 0 8193 1 0 0 0
  call 3 dev 0 status 512 2 4 4 2 0 9 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 0 1 0 0 0
  call 6 dev 0 status 512 0 4 0 0 0 0 0 0 0 0
  call 8 dev 0 status 512 0 0 0 * * 0 0 0 0 0
  call 3 dev 0 status 512 2 0 4 2 0 16385 1 0 0 0
autocal -> 1 | 0 0 ''
  call 3 dev 2 status 771 2 4 4 2 0 0 1 0 0 0
  call 4 dev 2 status 772 2 4 4 2 0 1 1 0 0 0
  call 5 dev 2 status 773 0 5 0 0 0 0 0 0 0 0
  call 7 dev 2 status 775 0 4 0 * * 0 0 0 0 0
  call 3 dev 2 status 771 2 0 4 2 0 0 1 0 0 0
  call 4 dev 2 status 772 2 0 4 2 0 8192 1 0 0 0
  call 3 dev 2 status 771 2 4 4 2 0 0 1 0 0 0
  call 4 dev 2 status 772 2 4 4 2 0 0 1 0 0 0
  call 6 dev 2 status 774 0 4 0 0 0 0 0 0 0 0
  call 8 dev 2 status 776 0 0 0 * * 0 0 0 0 0
  call 3 dev 2 status 771 2 0 4 2 0 0 1 0 0 0
autocal failing -> 170 | 1 771 'Read Local '
)";

// One cluster serves the whole run. Both boards are enabled and registered before either threshold
// is read: 63 gives blocks of 64 words, logged as 256 bytes, and two boards give the 128 words of
// a transfer. Each transfer makes one DMA call per board. Opening and closing the log reach no
// board, so those steps have no call lines. After the close a transfer returns 0 with 513 and
// makes no call. Closing the DMA channels then succeeds with 512, yet the cluster still shows 513,
// since a success does not clear an earlier report.
inline constexpr const char* kTwoBoardTrace = R"(  call 9 dev 0 status 512 0 19 96 0 0 0 0 0 0 0
open dma 1 -> 512 | 0 0 ''
  call 9 dev 2 status 512 1 19 96 0 0 0 0 0 0 0
open dma 2 -> 512 | 0 0 ''
  call 3 dev 0 status 512 2 4 4 2 0 0 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 0 status 512 0 5 0 0 0 0 0 0 0 0
  call 7 dev 0 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 2 status 512 2 4 4 2 0 0 1 0 0 0
  call 4 dev 2 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 2 status 512 0 5 0 0 0 0 0 0 0 0
  call 7 dev 2 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 0 status 512 2 12 4 2 0 63 1 0 0 0
  call 3 dev 2 status 512 2 12 4 2 0 63 1 0 0 0
setup -> 0 | 0 0 ''
open log -> 1 | 0 0 ''
  call 10 dev 0 status 512 0 * * 0 8 256 2 2000 0 0
  call 10 dev 2 status 512 1 * * 0 8 256 2 2000 0 0
transfer -> 128 | 0 0 ''
  call 10 dev 0 status 512 0 * * 0 8 256 2 2000 0 0
  call 10 dev 2 status 512 1 * * 0 8 256 2 2000 0 0
transfer -> 128 | 0 0 ''
  call 10 dev 0 status 512 0 * * 0 8 256 2 2000 0 0
  call 10 dev 2 status 512 1 * * 0 8 256 2 2000 0 0
transfer -> 128 | 0 0 ''
  call 10 dev 0 status 512 0 * * 0 8 256 2 2000 0 0
  call 10 dev 2 status 512 1 * * 0 8 256 2 2000 0 0
transfer -> 128 | 0 0 ''
  call 10 dev 0 status 512 0 * * 0 8 256 2 2000 0 0
  call 10 dev 2 status 512 1 * * 0 8 256 2 2000 0 0
transfer -> 128 | 0 0 ''
  call 10 dev 0 status 512 0 * * 0 8 256 2 2000 0 0
  call 10 dev 2 status 512 1 * * 0 8 256 2 2000 0 0
transfer -> 128 | 0 0 ''
  call 10 dev 0 status 512 0 * * 0 8 256 2 2000 0 0
  call 10 dev 2 status 512 1 * * 0 8 256 2 2000 0 0
transfer -> 128 | 0 0 ''
  call 10 dev 0 status 512 0 * * 0 8 256 2 2000 0 0
  call 10 dev 2 status 512 1 * * 0 8 256 2 2000 0 0
transfer -> 128 | 0 0 ''
  call 10 dev 0 status 512 0 * * 0 8 256 2 2000 0 0
  call 10 dev 2 status 512 1 * * 0 8 256 2 2000 0 0
transfer -> 128 | 0 0 ''
close log -> 0 | 0 0 ''
transfer after close -> 0 | 1 513 'Must Run Setup Interrupts First '
  call 11 dev 0 status 512 0 0 0 0 0 0 0 0 0 0
close dma 1 -> 512 | 1 513 'Must Run Setup Interrupts First '
  call 11 dev 2 status 512 1 0 0 0 0 0 0 0 0 0
close dma 2 -> 512 | 1 513 'Must Run Setup Interrupts First '
)";

// Five set-ups run on the same boards, so each block starts from what the one before left. In the
// first, board 2's registration fails with 887 (0x377); board 1 is undone first, then board 2,
// where cancelling what was never registered fails with 609 and replaces 887 in the report. The
// failing threshold read and the failing buffer are followed by no undoing calls, so the next
// set-up reads 16 instead of 0 and cancels the old registration before making its own. A cluster
// that already holds 42 keeps it: the set-up's calls still run, then the board is undone.
inline constexpr const char* kSetUpFailureTrace = R"(  call 3 dev 0 status 512 2 4 4 2 0 0 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 0 status 512 0 5 0 0 0 0 0 0 0 0
  call 7 dev 0 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 2 status 512 2 4 4 2 0 0 1 0 0 0
  call 4 dev 2 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 2 status 512 0 5 0 0 0 0 0 0 0 0
  call 7 dev 2 status 887 0 4 0 * * 0 0 0 0 0
  call 3 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 0 1 0 0 0
  call 6 dev 0 status 512 0 4 0 0 0 0 0 0 0 0
  call 8 dev 0 status 512 0 0 0 * * 0 0 0 0 0
  call 3 dev 2 status 512 2 4 4 2 0 16 1 0 0 0
  call 4 dev 2 status 512 2 4 4 2 0 0 1 0 0 0
  call 6 dev 2 status 512 0 4 0 0 0 0 0 0 0 0
  call 8 dev 2 status 609 0 0 0 * * 0 0 0 0 0
board B registration fails -> 1 | 1 609 'Cancel Notify '
  call 3 dev 0 status 512 2 4 4 2 0 0 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 0 status 512 0 5 0 0 0 0 0 0 0 0
  call 7 dev 0 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 0 status 870 2 12 4 2 0 0 1 0 0 0
threshold read fails -> 1 | 1 870 'Read Local '
  call 3 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 0 status 512 0 5 0 0 0 0 0 0 0 0
  call 8 dev 0 status 512 0 0 0 * * 0 0 0 0 0
  call 7 dev 0 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 0 1 0 0 0
  call 6 dev 0 status 512 0 4 0 0 0 0 0 0 0 0
  call 8 dev 0 status 512 0 0 0 * * 0 0 0 0 0
status already set -> 1 | 1 42 'caller's own '
  call 3 dev 0 status 512 2 4 4 2 0 0 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 0 status 512 0 5 0 0 0 0 0 0 0 0
  call 7 dev 0 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 2 status 512 2 4 4 2 0 0 1 0 0 0
  call 4 dev 2 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 2 status 512 0 5 0 0 0 0 0 0 0 0
  call 7 dev 2 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 0 status 512 2 12 4 2 0 63 1 0 0 0
  call 3 dev 2 status 512 2 12 4 2 0 63 1 0 0 0
second buffer fails -> 1 | 1 531 'Setup Interrupts - Mem Allocation '
  call 3 dev 2 status 512 2 4 4 2 0 16 1 0 0 0
  call 4 dev 2 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 2 status 512 0 5 0 0 0 0 0 0 0 0
  call 8 dev 2 status 512 0 0 0 * * 0 0 0 0 0
  call 7 dev 2 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 5 dev 0 status 853 0 5 0 0 0 0 0 0 0 0
  call 8 dev 0 status 512 0 0 0 * * 0 0 0 0 0
  call 7 dev 0 status 512 0 4 0 * * 0 0 0 0 0
  call 3 dev 2 status 512 2 4 4 2 0 16 1 0 0 0
  call 4 dev 2 status 512 2 4 4 2 0 0 1 0 0 0
  call 6 dev 2 status 512 0 4 0 0 0 0 0 0 0 0
  call 8 dev 2 status 512 0 0 0 * * 0 0 0 0 0
  call 3 dev 0 status 512 2 4 4 2 0 16 1 0 0 0
  call 4 dev 0 status 512 2 4 4 2 0 0 1 0 0 0
  call 6 dev 0 status 512 0 4 0 0 0 0 0 0 0 0
  call 8 dev 0 status 512 0 0 0 * * 0 0 0 0 0
board B enable fails -> 1 | 1 853 'Enable Interrupt '
)";

}  // namespace qvx::test

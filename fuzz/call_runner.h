// Runs the operations of one fuzz input against the library and checks what each returns.
#pragma once

#include <cstdint>
#include <string>

#include "accounting.h"
#include "call_vocabulary.h"
#include "host_side.h"
#include "input_reader.h"
#include "sim_watch.h"

namespace qvx::fuzz {

class CallRunner {
  public:
    CallRunner(InputReader& input, SimWatch& watch, Accounting& books, int expectedBoards)
        : in_(input), watch_(watch), books_(books), expectedBoards_(expectedBoards) {}

    // Operations until the input ends or the input's budget of operations is spent.
    void RunAll();

  private:
    void RunOne(Op op);

    void FindBoards();
    void BoardCall(Op op);  // handles, registers and control: board first, cluster second
    void Autocal();
    void InterruptCall(Op op);
    void NotifyCall(Op op);
    void DmaChannelCall(Op op);
    void DmaTransfer(Op op);
    void SetupInterrupts();
    void WaitForInterrupt();
    void WaitAndTransfer(int repeats);
    void OpenLogFile();
    void CloseLogFile();
    void GetStatus();
    void Reset();
    void SetLogDepth();
    void BringUp();
    void EnvironmentCall(Op op);
    void TuneWriter();

    // Whether a wait on the library's interrupt event(s) will be woken: then the interrupt is
    // raised. After one call has sat out a time-out no wait or calibration is made again in
    // the input, which keeps every input well inside libFuzzer's time-out.
    bool WakeableWait(int32_t boardB);
    void NoteBlockingCall(const std::string& call, double seconds);

    InputReader& in_;
    SimWatch& watch_;
    Accounting& books_;
    int expectedBoards_;
    int operations_ = 0;
    int transfers_ = 0;
    int logOpens_ = 0;
    bool blockingSpent_ = false;
};

}  // namespace qvx::fuzz

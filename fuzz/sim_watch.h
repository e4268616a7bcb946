// What the fuzzer knows of the simulated rig, so that it calls the exports that block (the
// interrupt waits and the calibration) only when they will not sit out their time-outs.
#pragma once

#include <cstdint>
#include <vector>

namespace qvx::fuzz {

class SimWatch {
  public:
    // A new input on a freshly reset simulator; boardDevices[n - 1] is board n's device.
    void BeginInput(std::vector<int32_t> boardDevices);

    // Reads the board-access calls made since the last look (then clears the simulator's
    // log): which registrations of the library's own events are in force.
    void Absorb();
    // The next Absorb reads a set-up's calls: its first registration names the library's
    // event of board A, its second that of board B.
    void ExpectSetup() { readingSetup_ = true; }

    // Simulator device of a board number, -1 when the rig has no such board.
    int32_t DeviceOf(int32_t board) const;
    bool BoardOpen(int32_t board) const;

    // Whether a board interrupt would at once set the event of board A (and with bothEvents
    // that of board B too) of the latest set-up: a registration of it is in force through an
    // open object on a board whose local interrupt the bridge enables and one of whose groups
    // selects a source.
    bool WaitWakeable(bool bothEvents) const;
    // Raises that interrupt on each of those boards.
    void RaiseForWait(bool bothEvents) const;

    // An input transfer waits for all its words: boards whose sampling a call stopped are
    // started again behind the library's back, so no transfer waits out its 2 s.
    void KeepSampling() const;

    void NoteFaultsArmed() { faultsArmed_ = true; }
    void NoteFaultsCleared() { faultsArmed_ = false; }
    bool FaultsArmed() const { return faultsArmed_; }

  private:
    struct Registration {
        int32_t device;
        int64_t eventHandle;
    };

    // Devices through which a board interrupt sets the event at once; none for event 0.
    std::vector<int32_t> DevicesSetting(int64_t eventHandle) const;

    std::vector<int32_t> boardDevices_;
    std::vector<Registration> libraryRegistrations_;
    int64_t eventA_ = 0;
    int64_t eventB_ = 0;
    bool readingSetup_ = false;
    bool faultsArmed_ = false;
};

}  // namespace qvx::fuzz

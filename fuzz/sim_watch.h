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

    // Simulator device of a board number, -1 when the rig has no such board.
    int32_t DeviceOf(int32_t board) const;
    bool BoardOpen(int32_t board) const;

    // How many distinct events of the library a board interrupt would set at once: those
    // registered through an open object on a board whose local interrupt the bridge enables
    // and one of whose groups selects a source.
    int ReachableLibraryEvents() const;
    // Raises that interrupt on each of those boards.
    void RaiseForLibraryEvents() const;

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

    // Devices through which a board interrupt reaches a registration of the library's.
    std::vector<Registration> ReachableRegistrations() const;

    std::vector<int32_t> boardDevices_;
    std::vector<Registration> libraryRegistrations_;
    bool faultsArmed_ = false;
};

}  // namespace qvx::fuzz

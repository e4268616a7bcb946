// Traces made in a test: call, notification and drop records framed by the trace format's own
// encoder, written to a file the simulator can replay.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "call_sections.h"
#include "trace_format.h"
#include "zreb_sim.h"

namespace replaytest {

class TraceBuilder {
  public:
    TraceBuilder();

    // Appends a call begun 1 ms after the one before; returns its call index. args are the
    // export's parameters in order (pointers by any non-zero value, 0 for null).
    uint64_t Call(SimFunction function, uint32_t status, std::initializer_list<uint64_t> args,
                  const qvx::trace::CallSections& sections, uint32_t thread = 1,
                  const std::vector<uint32_t>& words = {});
    // The library set the event delayNs after the end of call lastCallBegun.
    void Notification(uint64_t lastCallBegun, uint64_t delayNs, int64_t eventHandle);
    void Dropped(uint64_t total);

    // Writes the trace into the test's temporary folder; returns its path. cutBytes leaves
    // that many bytes off the end, as a writer killed in the middle of a record would.
    std::string Write(const std::string& name, std::size_t cutBytes = 0) const;

    static uint64_t StartOf(uint64_t call) { return call * kCallSpacingNs; }

  private:
    static constexpr uint64_t kCallSpacingNs = 1000000;
    static constexpr uint64_t kCallDurationNs = 1000;
    std::vector<uint8_t> bytes_;
    uint64_t calls_ = 0;
};

// Records as the simulator fills them, for traces that read like a simulator's.
DeviceKey KeyOf(uint8_t bus, uint8_t slot, uint16_t vendor);
DeviceObject ObjectNumbered(uint8_t number);
InterruptSelection SelectionOf(uint8_t byte4);

// Sections of the common calls.
qvx::trace::CallSections FindSections(const DeviceKey& found);
qvx::trace::CallSections OpenSections(const DeviceKey& key, const DeviceObject& opened);
qvx::trace::CallSections BarSections(const DeviceObject& object, bool keepWord, uint32_t word);
qvx::trace::CallSections RegisterSections(const DeviceObject& object,
                                          const InterruptSelection& selection, int64_t eventHandle,
                                          uint8_t driverMark);
qvx::trace::CallSections CancelSections(const DeviceObject& object, int64_t eventHandle,
                                        uint8_t driverMark);
qvx::trace::CallSections TransferSections(const DeviceObject& object,
                                          const DmaTransferDescriptor& descriptor);

}  // namespace replaytest

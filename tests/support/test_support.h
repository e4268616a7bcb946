// Helpers shared by the tests: an error cluster with a real LabVIEW-style text handle, the
// simulator reset around each test, and discovery plus opening of the default rig.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lvrt_standin.h"
#include "qvx_tarnel.h"
#include "zreb_sim.h"

namespace qvx::test {

// An ErrorCluster whose source handle comes from the memory-manager stand-in.
class TestCluster {
  public:
    TestCluster();
    ~TestCluster();
    TestCluster(const TestCluster&) = delete;
    TestCluster& operator=(const TestCluster&) = delete;

    ErrorCluster* get() { return &cluster_; }
    operator ErrorCluster*() { return &cluster_; }

    bool failed() const { return cluster_.status != 0; }
    int32_t code() const { return cluster_.code; }
    // The text exactly as its count says, without a terminator.
    std::string text() const;
    // Size of the handle's whole block (count + text).
    size_t blockSize() const;

    // Puts a previous report into the cluster, as a caller may pass one in.
    void preset(uint8_t status, int32_t code, const std::string& text);

  private:
    ErrorCluster cluster_;
};

// A simulator call as logged, for compact expectations.
SimCall CallAt(uint32_t index);
// The calls of one function, in order.
std::vector<SimCall> CallsOf(SimFunction function);

// Resets the simulator and the library's fault seam before each test.
class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Discovers the default rig and opens boards 1 and 2; clears the call log afterwards.
    void OpenDefaultBoards();
};

}  // namespace qvx::test

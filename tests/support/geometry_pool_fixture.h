#pragma once
// Base of the geometry tests without a device: a scratch folder (scratch_test.h) and a
// stand-in for the renderer's shared pool. The stand-in is a 1 MiB handle without a CPU
// copy that starts dirty, as the real pool does; the geometry must neither upload nor
// release it. Each test gets a fresh one; the provider is removed at tear-down.
#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "support/scratch_test.h"

namespace testsupport {

class GeometryPoolTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    pool_ = GpuBuffer{};
    pool_.size = 1 << 20;
    geomSetPoolProvider(pool);
  }
  void TearDown() override {
    geomSetPoolProvider(nullptr);
    ScratchTest::TearDown();
  }

  static GpuBuffer* pool() { return &pool_; }
  inline static GpuBuffer pool_;
};

}  // namespace testsupport

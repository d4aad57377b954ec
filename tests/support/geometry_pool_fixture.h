#pragma once
// Base of the geometry tests without a device: a scratch folder (scratch_test.h) and a
// stand-in for the renderer's shared pool. The stand-in is a 1 MiB handle without a CPU
// copy that starts dirty, as the real pool does; the geometry must neither upload nor
// release it. Each test gets a fresh one through the geometry layer's gpu_pool hook,
// which is put back at tear-down.
#include <optional>

#include "engine/api/gpu_buffer.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/hooks.h"
#include "support/hook_scope.h"
#include "support/scratch_test.h"

namespace testsupport {

class GeometryPoolTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    pool_ = GpuBuffer{};
    pool_.size = 1 << 20;
    pool_hook_.emplace(GeometryHooks());
    pool_hook_->set(&GeometryHookTable::gpu_pool, pool);
  }
  void TearDown() override {
    pool_hook_.reset();
    ScratchTest::TearDown();
  }
  // Empties the pool hook, as in a program without the renderer.
  void RemovePool() { pool_hook_->set(&GeometryHookTable::gpu_pool, nullptr); }

  static GpuBuffer* pool() { return &pool_; }
  inline static GpuBuffer pool_;
  std::optional<HookScope<GeometryHookTable>> pool_hook_;
};

}  // namespace testsupport

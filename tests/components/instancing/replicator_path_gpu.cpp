// The replicator and the path generator on lavapipe with validation on. Their instances
// are checked on the set's CPU copies (what the CPU laid out: grid, shell, radial fan,
// ring, the clamp of unbounded grids, the replicas along a keyframed path), then read
// back from the device: the uploaded buffers equal the copies, and a test modifier on
// "im" acts on them in every frame's modifier pass.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_path.h"
#include "components/instancing/offset_modifier.h"
#include "components/instancing/replicator.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/keyframe_hooks.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/timeline_hooks.h"
#include "system/vulkan/vulkan_device.h"
#include "timeline/keyframes.h"
#include "timeline/sequence.h"
#include "timeline/sequencer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::read_gpu_words;
using Words = std::vector<uint32_t>;

// One instance as the set's CPU copies hold it.
struct Placed {
  float rows[3][4];
  uint16_t color[4];
  uint32_t hash;

  const float* row(int r) const { return rows[r]; }
  float translation(int r) const { return rows[r][3]; }
  // Column c of the 3x3 block: where the instance's local axis c points.
  std::vector<float> axis(int c) const { return {rows[0][c], rows[1][c], rows[2][c]}; }
  float axis_length(int c) const {
    return std::sqrt(rows[0][c] * rows[0][c] + rows[1][c] * rows[1][c] + rows[2][c] * rows[2][c]);
  }
  // The angle about z of local +X, in degrees from -1 to 359.
  float z_angle() const {
    const float angle = std::atan2(rows[1][0], rows[0][0]) * 180.0f / 3.14159265f;
    return angle < -1.0f ? angle + 360.0f : angle;
  }
};

void ExpectNear3(const std::vector<float>& got, float x, float y, float z, float tolerance = 1e-5f) {
  EXPECT_NEAR(got[0], x, tolerance);
  EXPECT_NEAR(got[1], y, tolerance);
  EXPECT_NEAR(got[2], z, tolerance);
}

class ReplicatorPathGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    testsupport::write_file(dir_ / "assets" / "tests" / "offset_inl.glsl", instancing_test::kOffsetInclude);
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
    instancing_components_init();
    hooks_.set(&FrameworkHookTable::instancing_raytrace_scene, nullptr);
    FrameItemList.clear();
  }
  void TearDown() override {
    sequencer_reset_for_tests();
    FrameItemList.clear();
    project_contexts_reset_for_tests();
    for (int32_t row : {replicatorfx::kTypeIndex, instancingpathfx::kTypeIndex})
      component_type_set_factory_for_tests(row, nullptr);
    for (GpuBuffer* buffer : buffers_) gpubufferRelease(buffer);
    ShaderScratchVulkanTest::TearDown();
  }

  template <typename T>
  T* Make(const std::string& name) {
    auto* made = dynamic_cast<T*>(ComponentTypeRegistry[T::kTypeIndex].factory(name));
    CurrentRoot->AddComponent(made);
    return made;
  }
  // A replicator with its variables set, told of the change as the inspector tells it.
  replicatorfx* Replicator(const std::string& name, float type, const float replicas[3], bool exterior = false) {
    auto* r = Make<replicatorfx>(name);
    r->type.value[0] = type;
    std::copy(replicas, replicas + 3, r->replicas.value);
    r->exterior.value[0] = exterior ? 1.0f : 0.0f;
    r->VariableChanged(&r->replicas);
    return r;
  }
  static void Set(Cvar& variable, float x, float y, float z) {
    variable.value[0] = x;
    variable.value[1] = y;
    variable.value[2] = z;
  }
  static void Key(EngineComponent* owner, Cvar& variable, int frame, float x, float y, float z) {
    const float value[4] = {x, y, z, 0.0f};
    Sequencer::SetKeyframe(owner, &variable, frame, value);
  }
  void RunPath(instancingpathfx* path) { path->Run(nullptr, matIdentity()); }

  // What the set's CPU copies hold for its count.
  static std::vector<Placed> Copies(const InstancingBuffers* set) {
    std::vector<Placed> out(set->params.instance_count);
    for (size_t i = 0; i < out.size(); ++i) {
      std::memcpy(out[i].rows, set->transforms->cpu_data.get() + i * sizeof(InstanceTransform), sizeof(out[i].rows));
      std::memcpy(out[i].color, set->colors->cpu_data.get() + i * kInstanceColorBytes, sizeof(out[i].color));
      std::memcpy(&out[i].hash, set->hash->cpu_data.get() + i * kInstanceHashBytes, sizeof(out[i].hash));
    }
    return out;
  }
  static void ExpectWhiteAndCounted(const std::vector<Placed>& placed, uint32_t first_hash = 0) {
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].hash, first_hash + i) << i;
      for (uint16_t half : placed[i].color) EXPECT_EQ(half, 0x3C00) << i;
    }
  }
  static void ExpectBlock(const InstancingBuffers* set, int32_t count) {
    EXPECT_EQ(set->params.buffer_capacity, count);
    EXPECT_EQ(set->params.stride, 3);
    EXPECT_EQ(set->params.indices_per_instance, 0);
    EXPECT_EQ(set->params.instance_count, count);
  }
  // The grid's cells in loop order (k, then j, then i), the inner ones dropped when only
  // the shell is asked for, as offsets with a spacing of 1.
  static std::vector<std::array<float, 3>> GridCells(int nx, int ny, int nz, bool shell) {
    std::vector<std::array<float, 3>> cells;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          if (shell && i > 0 && i < nx - 1 && j > 0 && j < ny - 1 && k > 0 && k < nz - 1) continue;
          cells.push_back({i - (nx - 1) * 0.5f, j - (ny - 1) * 0.5f, k - (nz - 1) * 0.5f});
        }
    return cells;
  }
  static void ExpectCells(const std::vector<Placed>& placed, const std::vector<std::array<float, 3>>& cells) {
    ASSERT_EQ(placed.size(), cells.size());
    for (size_t n = 0; n < cells.size(); ++n)
      for (int r = 0; r < 3; ++r) ASSERT_EQ(placed[n].translation(r), cells[n][r]) << "instance " << n << " row " << r;
  }
  instancing_test::OffsetPublisher* Offset(float x, float y, float z) {
    const float offset[4] = {x, y, z, 0.0f};
    GpuBuffer* buffer = gpubufferCreate("TestOffset", sizeof(offset));
    gpubufferUploadNow(buffer, 0, sizeof(offset), offset);
    buffers_.push_back(buffer);
    auto* publisher = new instancing_test::OffsetPublisher("Offset", buffer);
    CurrentRoot->AddComponent(publisher);
    return publisher;
  }
  static void Link(InstancingGenerator* g, OneOutputComponent* from) {
    g->im_input()->connections.push_back(from->out->id);
    g->OnInputConnected(g->im_input()->id);
  }
  int ErrorLines() const { return Count(Log(), "\x1b[31m"); }

  ProjectContext* project_ = nullptr;
  std::vector<GpuBuffer*> buffers_;
  testsupport::HookScope<FrameworkHookTable> hooks_{FrameworkHooks()};
  testsupport::TimelineHooksScope timeline_hooks_;  // destroyed variables lose their tracks
  testsupport::KeyframeHooksScope keyframe_hooks_;
};

// --- The replicator ----------------------------------------------------------------------------

// Grids on the set's copies: the defaults, shells (only cells strictly inside on all
// three axes are dropped) and a spaced row, centred on the origin, hashes in order.
TEST_F(ReplicatorPathGpu, Grids) {
  struct Row {
    const char* what;
    float replicas[3];
    bool exterior;
    size_t count;
  } rows[] = {
      {"defaults", {1, 1, 1}, false, 1},   {"3 x 3 x 3", {3, 3, 3}, false, 27},
      {"3 x 3 x 3 shell", {3, 3, 3}, true, 26}, {"2 x 2 x 2 shell", {2, 2, 2}, true, 8},
      {"5 x 4 x 3 shell", {5, 4, 3}, true, 54}, {"4 x 3 x 1 shell", {4, 3, 1}, true, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    replicatorfx* r = Replicator(row.what, 0, row.replicas, row.exterior);
    Set(r->position, 1, 1, 1);
    r->Run();
    const std::vector<Placed> placed = Copies(r->set());
    ASSERT_EQ(placed.size(), row.count);
    ExpectBlock(r->set(), static_cast<int32_t>(row.count));
    ExpectWhiteAndCounted(placed);
    ExpectCells(placed, GridCells(static_cast<int>(row.replicas[0]), static_cast<int>(row.replicas[1]),
                                  static_cast<int>(row.replicas[2]), row.exterior));
    for (const Placed& p : placed) {  // no rotation step, unit scale
      ExpectNear3(p.axis(0), 1, 0, 0, 0);
      ExpectNear3(p.axis(1), 0, 1, 0, 0);
      ExpectNear3(p.axis(2), 0, 0, 1, 0);
    }
  }

  // A spacing of (2, 0, 0) over 4 x 1 x 1: x offsets -3, -1, 1, 3.
  const float four[3] = {4, 1, 1};
  replicatorfx* spaced = Replicator("spaced", 0, four);
  Set(spaced->position, 2, 0, 0);
  spaced->Run();
  const std::vector<Placed> placed = Copies(spaced->set());
  ASSERT_EQ(placed.size(), 4u);
  const float xs[4] = {-3, -1, 1, 3};
  for (int i = 0; i < 4; ++i) ExpectNear3({placed[i].translation(0), placed[i].translation(1), placed[i].translation(2)}, xs[i], 0, 0, 0);

  // The rotation step is centred like the offsets, and the scale applies to every cell.
  const float three[3] = {3, 1, 1};
  replicatorfx* turned = Replicator("turned", 0, three);
  Set(turned->rotation, 45, 0, 0);  // x: -45, 0, 45 along i
  Set(turned->scale, 2, 2, 2);
  turned->Run();
  const std::vector<Placed> angled = Copies(turned->set());
  ASSERT_EQ(angled.size(), 3u);
  const float x_angles[3] = {-45, 0, 45};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Local +Y after a turn of a about x: (0, cos a, sin a), scaled by 2.
    const float a = x_angles[i] * 3.14159265f / 180.0f;
    ExpectNear3(angled[i].axis(1), 0, 2 * std::cos(a), 2 * std::sin(a));
    EXPECT_NEAR(angled[i].axis_length(0), 2.0f, 1e-5f);
  }
}

// 20 x 20 x 20, shell only: the set is sized for the 8000 cells, written, then shrunk to
// the 2168 written, which recreates its buffers: every shell cell must still be there.
TEST_F(ReplicatorPathGpu, ShellSurvivesTheShrinkOfItsSet) {
  const float twenty[3] = {20, 20, 20};
  replicatorfx* r = Replicator("Shell", 0, twenty, true);
  Set(r->position, 1, 1, 1);
  r->Run();
  EXPECT_EQ(r->set()->count, 2168u);
  EXPECT_EQ(r->set()->capacity, 2168u * 110 / 100) << "shrunk from the 8800 the 8000 cells asked for";
  const std::vector<Placed> placed = Copies(r->set());
  ExpectBlock(r->set(), 2168);
  ExpectWhiteAndCounted(placed);
  ExpectCells(placed, GridCells(20, 20, 20, true));
  EXPECT_EQ(std::memcmp(read_gpu_buffer(r->set()->transforms).data(), r->set()->transforms->cpu_data.get(),
                        2168 * sizeof(InstanceTransform)),
            0)
      << "the carried instances were uploaded";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Radial: rotations step by "instance rotation" (only x centred), scales grow by
// "instance scale" per replica, no translation. Circular: a ring of "radius" in the XY
// plane, each instance turned about z by its angle.
TEST_F(ReplicatorPathGpu, RadialAndCircular) {
  const float three[3] = {3, 1, 1};
  replicatorfx* radial = Replicator("Radial", 1, three);
  Set(radial->rotation, 0, 0, 90);
  Set(radial->position, 5, 6, 7);  // not used by the fan
  radial->Run();
  std::vector<Placed> placed = Copies(radial->set());
  ASSERT_EQ(placed.size(), 3u);
  ExpectWhiteAndCounted(placed);
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(placed[j].z_angle(), 90.0f * j, 1e-3f);
    const float grown = 1.0f + j;  // 1 + j x s with the unit scale
    ExpectNear3(placed[j].axis(2), 0, 0, grown);  // no turn about x or y
    EXPECT_NEAR(placed[j].axis_length(0), grown, 1e-5f);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(placed[j].translation(r), 0.0f);
  }
  // Only the x angle is centred: 3 replicas of x step 20 turn by -20, 0, 20 about x.
  Set(radial->rotation, 20, 0, 0);
  Set(radial->scale, 0, 0, 0);
  radial->VariableChanged(&radial->rotation);
  radial->Run();
  placed = Copies(radial->set());
  for (int j = 0; j < 3; ++j) {
    const float a = (20.0f * j - 20.0f) * 3.14159265f / 180.0f;
    ExpectNear3(placed[j].axis(1), 0, std::cos(a), std::sin(a));
  }

  const float four[3] = {4, 1, 1};
  replicatorfx* ring = Replicator("Ring", 2, four);
  ring->radius.value[0] = 10.0f;
  ring->Run();
  placed = Copies(ring->set());
  ASSERT_EQ(placed.size(), 4u);
  ExpectWhiteAndCounted(placed);
  const float spots[4][2] = {{10, 0}, {0, 10}, {-10, 0}, {0, -10}};
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(j);
    ExpectNear3({placed[j].translation(0), placed[j].translation(1), placed[j].translation(2)}, spots[j][0],
                spots[j][1], 0, 1e-5f * 10);
    EXPECT_NEAR(placed[j].z_angle(), 90.0f * j, 1e-3f);
  }
  // "instance position" offsets each instance inside its turning frame.
  Set(ring->position, 1, 0, 0);
  ring->VariableChanged(&ring->position);
  ring->Run();
  placed = Copies(ring->set());
  ExpectNear3({placed[1].translation(0), placed[1].translation(1), placed[1].translation(2)}, 0, 11, 0, 1e-4f);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Counts below 1 (fractions, zero, negatives, NaN) count as 1, for every pattern and for
// the path's "Replicas".
TEST_F(ReplicatorPathGpu, CountsBelowOneCountAsOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float type;
    float replicas[3];
  } rows[] = {{0, {0.5f, -3, 0}}, {0, {-2, 0.9f, nan}}, {1, {-5, 1, 1}}, {2, {0.2f, 1, 1}}, {2, {nan, 1, 1}}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(n);
    replicatorfx* r = Replicator("R" + std::to_string(n++), row.type, row.replicas);
    r->Run();
    EXPECT_EQ(Copies(r->set()).size(), 1u);
    ExpectBlock(r->set(), 1);
  }
  for (float replicas : {0.5f, -2.0f, 0.0f}) {
    SCOPED_TRACE(replicas);
    auto* path = Make<instancingpathfx>("P" + std::to_string(n++));
    path->replicas.value[0] = replicas;
    RunPath(path);
    EXPECT_EQ(Copies(path->set()).size(), 1u);
  }
}

// A "type" beyond the table (typed or keyframed) builds nothing: the previous instances
// and block stay, and are still uploaded.
TEST_F(ReplicatorPathGpu, TypeBeyondTheTableKeepsThePreviousInstances) {
  const float two[3] = {2, 1, 1};
  replicatorfx* r = Replicator("R", 0, two);
  Set(r->position, 4, 0, 0);
  r->Run();
  const std::vector<Placed> before = Copies(r->set());
  ASSERT_EQ(before.size(), 2u);
  for (float type : {3.0f, 7.5f}) {
    r->type.value[0] = type;
    const float five[3] = {5, 1, 1};
    std::copy(five, five + 3, r->replicas.value);
    r->VariableChanged(&r->type);
    r->Run();
    const std::vector<Placed> after = Copies(r->set());
    ASSERT_EQ(after.size(), 2u) << type;
    EXPECT_EQ(std::memcmp(after.data(), before.data(), 2 * sizeof(Placed)), 0) << type;
    EXPECT_FALSE(r->pattern_due);
  }
}

// The pattern follows every VariableChanged, the timeline's keyframe writes included, but
// not ApplyVariables alone (as when stored values are loaded); a run without a change
// still uploads the copies and runs the pass.
TEST_F(ReplicatorPathGpu, KeyframeWritesRepatternApplyVariablesDoesNot) {
  const float two[3] = {2, 1, 1};
  replicatorfx* r = Replicator("R", 0, two);
  r->Run();
  ASSERT_EQ(Copies(r->set()).size(), 2u);

  r->replicas.value[0] = 5.0f;
  r->ApplyVariables();
  r->Run();
  EXPECT_EQ(Copies(r->set()).size(), 2u) << "ApplyVariables alone keeps the pattern";
  EXPECT_EQ(r->program_reloads, 2) << "but rebuilds the modifier program";

  // A hand edit of the copies shows the frame uploads them whole without re-patterning.
  float* first = reinterpret_cast<float*>(r->set()->transforms->cpu_data.get());
  first[3] = 42.0f;
  r->Run();
  float uploaded = 0.0f;
  std::memcpy(&uploaded, read_gpu_buffer(r->set()->transforms).data() + 3 * sizeof(float), sizeof(float));
  EXPECT_EQ(uploaded, 42.0f);

  Key(r, r->replicas, 0, 3, 1, 1);
  Sequencer::ExportVariables = true;
  ApplyKeyframes(0.0);
  EXPECT_FLOAT_EQ(r->replicas.value[0], 3.0f);
  EXPECT_TRUE(r->pattern_due);
  r->Run();
  EXPECT_EQ(Copies(r->set()).size(), 3u) << "the keyframe write re-patterned";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Unbounded grids: the cells are counted in 64 bits and kept to what one storage binding
// holds (lowered here to 1,000 transforms), with the frame's warning, which names the
// replicas as graph.json wrote them (2147483647 reads as the float 2147483648); the first
// cells in loop order are kept. 65536 x 65536 x 1 is 2^32 cells, 0 in 32 bits.
TEST_F(ReplicatorPathGpu, UnboundedGridsAreClampedWithTheWarning) {
  struct LoweredLimit {
    VkPhysicalDeviceLimits& limits = vulkanState().device->properties.limits;
    const uint32_t own = limits.maxStorageBufferRange;
    LoweredLimit() { limits.maxStorageBufferRange = 1000 * sizeof(InstanceTransform); }
    ~LoweredLimit() { limits.maxStorageBufferRange = own; }
  } lowered;
  struct Row {
    const char* name;
    const char* replicas[3];  // as the file writes them
    bool exterior;
  } rows[] = {
      {"Billion", {"1000", "1000", "1000"}, false},
      {"Shell", {"1000", "1000", "1000"}, true},
      {"Wrapped", {"65536", "65536", "1"}, false},
      {"Largest", {"2147483647", "2147483647", "2147483647"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    replicatorfx* r = Make<replicatorfx>(row.name);
    const std::string stored = fmt::format(
        R"({{"branch_name": "{0}", "variables": [
              {{"name": "replicas", "type": 5, "value": {{"x": {1}, "y": {2}, "z": {3}}}}},
              {{"name": "exterior only", "type": 9, "value": {{"v": {4}}}}}]}})",
        row.name, row.replicas[0], row.replicas[1], row.replicas[2], row.exterior ? 1 : 0);
    ASSERT_NE(CvarTreeLoadFromString(stored, CvarTreeTargetNode, r->GetVariablesNode()), nullptr) << stored;
    r->ApplyVariables();
    Set(r->position, 1, 1, 1);
    r->Run();
    const std::vector<Placed> placed = Copies(r->set());
    ASSERT_EQ(placed.size(), 1000u);
    ExpectBlock(r->set(), 1000);
    ExpectWhiteAndCounted(placed);
    const float nx = r->replicas.value[0], ny = r->replicas.value[1], nz = r->replicas.value[2];
    for (int i = 0; i < 1000; ++i) {  // the first row of the first layer
      ASSERT_EQ(placed[i].translation(0), i - (nx - 1) * 0.5f) << i;
      ASSERT_EQ(placed[i].translation(1), -(ny - 1) * 0.5f) << i;
      ASSERT_EQ(placed[i].translation(2), -(nz - 1) * 0.5f) << i;
    }
    const std::string warning =
        fmt::format("{0}: \"replicas\" {1} x {2} x {3} is out of range (at most 1000 instances fit one storage "
                    "binding of the device); 1000 are made",
                    row.name, row.replicas[0], row.replicas[1], row.replicas[2]);
    EXPECT_EQ(Count(Log(), warning), 1) << warning << "\n" << Log();
    r->Run();
    EXPECT_EQ(Count(Log(), warning), 1) << "unchanged: no new pattern, no new warning";
  }
}

// --- The path ------------------------------------------------------------------------------------

// Without keyframes every replica samples the current values: ten coincident instances
// with only the Rotation and Scale applied (the path does not move, so no turn).
TEST_F(ReplicatorPathGpu, PathWithoutKeyframes) {
  auto* path = Make<instancingpathfx>("Path");
  RunPath(path);
  std::vector<Placed> placed = Copies(path->set());
  ASSERT_EQ(placed.size(), 10u);
  ExpectBlock(path->set(), 10);
  ExpectWhiteAndCounted(placed);
  for (const Placed& p : placed) {
    const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    EXPECT_EQ(std::memcmp(p.rows, identity, sizeof(identity)), 0);
  }

  Set(path->position, 1, 2, 3);
  Set(path->rotation, 0, 0, 90);
  Set(path->scale, 2, 2, 2);
  RunPath(path);
  placed = Copies(path->set());
  ASSERT_EQ(placed.size(), 10u);
  for (const Placed& p : placed) {
    ExpectNear3({p.translation(0), p.translation(1), p.translation(2)}, 1, 2, 3);
    ExpectNear3(p.axis(0), 0, 2, 0);  // a quarter turn about z, scaled
    ExpectNear3(p.axis(1), -2, 0, 0);
    ExpectNear3(p.axis(2), 0, 0, 2);
  }
}

// Replicas along a keyframed path. Position runs from the origin to (10, 0, 0) over the
// first second (two keyframes: linear), Scale from 1 to 3: replica i at t = 0.1 i sits
// at x = i, scaled by 1 + 0.2 i, turned so that its Z axis points along +X.
TEST_F(ReplicatorPathGpu, PathAlongKeyframes) {
  auto* path = Make<instancingpathfx>("Path");
  Key(path, path->position, 0, 0, 0, 0);
  Key(path, path->position, 100, 10, 0, 0);
  Key(path, path->scale, 0, 1, 1, 1);
  Key(path, path->scale, 100, 3, 3, 3);
  Set(path->position, 50, 50, 50);  // the current value is not what the replicas take

  RunPath(path);
  std::vector<Placed> placed = Copies(path->set());
  ASSERT_EQ(placed.size(), 10u);
  ExpectWhiteAndCounted(placed);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ExpectNear3({placed[i].translation(0), placed[i].translation(1), placed[i].translation(2)}, i, 0, 0, 1e-4f);
    const float s = 1.0f + 0.2f * i;
    ExpectNear3(placed[i].axis(2), s, 0, 0, 1e-4f);   // Z along +X
    ExpectNear3(placed[i].axis(1), 0, s, 0, 1e-4f);   // Y stays up
    ExpectNear3(placed[i].axis(0), 0, 0, -s, 1e-4f);  // X = Y x Z
  }

  // "Time Step" 0: every replica samples the same time ("Time Base" 0.5: x = 5).
  path->time_step.value[0] = 0.0f;
  path->time_base.value[0] = 0.5f;
  RunPath(path);
  placed = Copies(path->set());
  ASSERT_EQ(placed.size(), 10u);
  for (const Placed& p : placed) EXPECT_NEAR(p.translation(0), 5.0f, 1e-4f);

  // Base -0.25, step 0.1 (typed past the sliders): replicas 0 to 2 sample before 0 and
  // make nothing; the others keep their own indices as hashes.
  path->time_step.value[0] = 0.1f;
  path->time_base.value[0] = -0.25f;
  RunPath(path);
  placed = Copies(path->set());
  ASSERT_EQ(placed.size(), 7u);
  ExpectBlock(path->set(), 7);
  ExpectWhiteAndCounted(placed, 3);
  EXPECT_NEAR(placed[0].translation(0), 0.5f, 1e-4f) << "replica 3 samples t = 0.05";

  // Without the timeline's hook the replicas take the current values.
  path->time_base.value[0] = 0.0f;
  {
    testsupport::HookScope<FrameworkHookTable> unset(FrameworkHooks());
    unset.set(&FrameworkHookTable::evaluate_keyframes, nullptr);
    RunPath(path);
  }
  placed = Copies(path->set());
  ASSERT_EQ(placed.size(), 10u);
  for (const Placed& p : placed) ExpectNear3({p.translation(0), p.translation(1), p.translation(2)}, 50, 50, 50);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The rotation's z angle acts twice on a moving replica: as the roll of the path frame,
// then in the rotation applied after it. Along +Z a roll of 90 turns local +Y onto +X,
// and the quarter turn about z after it brings it back to +Y. A path too slow to turn
// (under 0.01 in 0.05 s) leaves only the Rotation.
TEST_F(ReplicatorPathGpu, PathRollAndSlowPaths) {
  auto* path = Make<instancingpathfx>("Path");
  Key(path, path->position, 0, 0, 0, 0);
  Key(path, path->position, 100, 0, 0, 10);
  Set(path->rotation, 0, 0, 90);
  RunPath(path);
  std::vector<Placed> placed = Copies(path->set());
  ASSERT_EQ(placed.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ExpectNear3({placed[i].translation(0), placed[i].translation(1), placed[i].translation(2)}, 0, 0, i, 1e-4f);
    ExpectNear3(placed[i].axis(0), 1, 0, 0);
    ExpectNear3(placed[i].axis(1), 0, 1, 0);
    ExpectNear3(placed[i].axis(2), 0, 0, 1);
  }

  auto* slow = Make<instancingpathfx>("Slow");
  Key(slow, slow->position, 0, 0, 0, 0);
  Key(slow, slow->position, 100, 0.1f, 0, 0);  // 0.005 per 0.05 s
  Set(slow->rotation, 0, 30, 0);
  RunPath(slow);
  placed = Copies(slow->set());
  ASSERT_EQ(placed.size(), 10u);
  Matrix only;
  matFromEulerDegrees(only, 0, 30, 0);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(placed[i].rows[r][c], only.at(r, c), 1e-6f);
    EXPECT_NEAR(placed[i].translation(0), 0.01f * i, 1e-5f);
  }
}

// --- On the device -------------------------------------------------------------------------------

// The uploaded buffers read back equal to the copies, with the block {n, 3, 0, n}; a test
// modifier on "im" offsets every translation once per frame (the copies are uploaded
// again every frame, so the offset never accumulates).
TEST_F(ReplicatorPathGpu, UploadedBuffersEqualTheCopiesAndTheModifierActs) {
  const float grid[3] = {4, 3, 2};
  replicatorfx* r = Replicator("R", 0, grid);
  Set(r->position, 1, 2, 3);
  Set(r->rotation, 10, 20, 30);
  auto* path = Make<instancingpathfx>("Path");
  Key(path, path->position, 0, 0, 0, 0);
  Key(path, path->position, 100, 5, 5, 0);
  struct Generator {
    InstancingGenerator* g;
    std::function<void()> run;
    uint32_t count;
  } generators[] = {{r, [r] { r->Run(); }, 24}, {path, [this, path] { RunPath(path); }, 10}};

  for (const Generator& gen : generators) {
    SCOPED_TRACE(gen.g->name);
    gen.run();
    ASSERT_FALSE(gen.g->code.program_failed) << gen.g->code.status_text << Log();
    const InstancingBuffers* set = gen.g->set();
    ASSERT_EQ(set->count, gen.count);
    EXPECT_EQ(read_gpu_words(set->params_readback), (Words{gen.count, 3, 0, gen.count}));
    EXPECT_EQ(std::memcmp(read_gpu_buffer(set->transforms).data(), set->transforms->cpu_data.get(),
                          gen.count * sizeof(InstanceTransform)),
              0);
    EXPECT_EQ(std::memcmp(read_gpu_buffer(set->colors).data(), set->colors->cpu_data.get(), gen.count * kInstanceColorBytes), 0);
    EXPECT_EQ(std::memcmp(read_gpu_buffer(set->hash).data(), set->hash->cpu_data.get(), gen.count * kInstanceHashBytes), 0);
  }

  auto* offset = Offset(10.0f, 20.0f, 30.0f);
  for (const Generator& gen : generators) {
    SCOPED_TRACE(gen.g->name);
    Link(gen.g, offset);
    gen.run();
    gen.run();
    ASSERT_FALSE(gen.g->code.error) << gen.g->code.error_text;
    ASSERT_FALSE(gen.g->code.program_failed) << gen.g->code.status_text << Log();
    const std::vector<Placed> copies = Copies(gen.g->set());
    const std::vector<uint8_t> bytes = read_gpu_buffer(gen.g->set()->transforms);
    for (uint32_t i = 0; i < gen.count; ++i) {
      SCOPED_TRACE(i);
      float got[3][4];
      std::memcpy(got, bytes.data() + i * sizeof(InstanceTransform), sizeof(got));
      const float added[3] = {10.0f, 20.0f, 30.0f};
      for (int row = 0; row < 3; ++row) {
        EXPECT_FLOAT_EQ(got[row][3], copies[i].rows[row][3] + added[row]);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(got[row][c], copies[i].rows[row][c]);
      }
    }
    EXPECT_EQ(read_gpu_words(gen.g->set()->hash).at(gen.count - 1), gen.count - 1);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace

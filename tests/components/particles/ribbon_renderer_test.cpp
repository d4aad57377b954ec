// The ribbon renderer without a device: the clamps, the index buffer of a batch, the
// draw shapes of each pass, the render block as bytes, the snapshot clock, the history
// sizing, the variant countdowns and what Process registers, the frame's record scratch,
// and the component's row, variables and pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/ribbon_records.h"
#include "components/particles/ribbon_renderer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/core_fixture.h"
#include "support/test_components.h"

namespace {

// The bytes are copied out with memcpy instead of through a cast pointer, so any offset can be
// read as any plain type without alignment or aliasing trouble. Nothing checks the range: offset +
// sizeof(T) must stay inside the block.
template <typename T>
T ribbon_block_at(const void* block, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof(T));
  return value;
}

// Publishes a texture (pin type 15) where "vm" expects modifier code.
class RibbonVmTexture : public OneOutputComponent {
 public:
  // The resource is a member whose address is handed to Publish, so it lives as long as the
  // component. The body runs after texture_ is constructed, which is why publishing waits until
  // here.
  explicit RibbonVmTexture(const std::string& name) : OneOutputComponent(90, name), texture_(15, name + "/tex") {
    Publish("texture", 15, &texture_);
  }

 private:
  Resource texture_;
};

}  // namespace

// What the renderer reports (the fixture below keeps one).
struct RibbonStatusMessages : ComponentStatusListener {
  // The component id is dropped; severity and text are kept in the order they arrive, so a test
  // can count the reports of several frames.
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    calls.push_back({severity, text});
  }
  std::vector<std::pair<int, std::string>> calls;
};

// Both clamps round up before they limit: 3.2 gives 4 and 1.5 gives 2. Segments stay in 2 to 256,
// since a ribbon needs two ends to span a quad, and subdivisions in 1 to 32. NaN has to land on
// the low end, 2 and 1, like zero and negative values.
TEST(RibbonRendererClamps, SegmentsSubdivisionsAndSamplingTime) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float value;
    int32_t segments;
    int32_t subdivisions;
  };
  for (const Row& r : {Row{1, 2, 1}, Row{300, 256, 32}, Row{3.2f, 4, 4}, Row{0, 2, 1}, Row{-3, 2, 1},
                       Row{1e6f, 256, 32}, Row{16, 16, 16}, Row{1.5f, 2, 2}, Row{nan, 2, 1}}) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(ribbon_clamp_segments(r.value), r.segments);
    EXPECT_EQ(ribbon_clamp_subdivisions(r.value), r.subdivisions);
  }
  // At or below 0 the clock would divide by zero: the slider's low end stands in.
  struct Sampling {
    float value;
    float used;
  };
  // Only values at or below 0 and NaN are replaced by 0.01. A small positive value passes
  // unchanged, 0.005 stays 0.005, so this is no clamp to the slider's range.
  for (const Sampling& s : {Sampling{0.0f, 0.01f}, Sampling{-1.0f, 0.01f}, Sampling{nan, 0.01f},
                            Sampling{0.2f, 0.2f}, Sampling{0.005f, 0.005f}}) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ(ribbon_sampling_time(s.value), s.used);
  }
}

TEST(RibbonRendererIndices, ThreeSegmentsTwoSubdivisionsWhole) {
  // n = 2 x (3 - 1) = 4 quads, 10 vertices a ribbon.
  const std::vector<uint32_t> one_ribbon = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4,
                                            4, 5, 7, 4, 7, 6, 6, 7, 9, 6, 9, 8};
  std::vector<uint32_t> expected;
  // Quad k of a ribbon uses vertices 2k to 2k + 3 as the triangles (2k, 2k + 1, 2k + 3) and (2k,
  // 2k + 3, 2k + 2). Ribbon r repeats the same 24 indices shifted by its 10 vertices, so ribbon 1
  // starts 10, 11, 13. The whole batch is 64 x 24 = 1536 indices.
  for (uint32_t r = 0; r < 64; ++r)
    for (uint32_t i : one_ribbon) expected.push_back(i + r * 10);
  EXPECT_EQ(ribbon_batch_indices(3, 2), expected);
}

TEST(RibbonRendererIndices, SixteenSegmentsOneSubdivisionCovered) {
  const std::vector<uint32_t> indices = ribbon_batch_indices(16, 1);
  ASSERT_EQ(indices.size(), 5760u);
  // 15 quads a ribbon, and 384 is 6 indices a quad times 64 ribbons.
  EXPECT_EQ(indices.size(), 15u * 384u);
  // Every vertex of the 64 ribbons (32 each) is used, and none beyond.
  std::set<uint32_t> used(indices.begin(), indices.end());
  EXPECT_EQ(used.size(), 64u * 32u);
  // The set is sorted, so its last element is the largest index. 2048 different unsigned values
  // with a maximum of 2047 can only be 0 to 2047 without a gap.
  EXPECT_EQ(*used.rbegin(), 64u * 32u - 1);
  // No triangle joins two ribbons.
  for (size_t t = 0; t < indices.size(); t += 3) {
    // A ribbon owns 2 x (15 + 1) = 32 consecutive vertices, so integer division names the ribbon:
    // vertex 31 belongs to ribbon 0, vertex 32 to ribbon 1.
    const uint32_t ribbon = indices[t] / 32;
    EXPECT_EQ(indices[t + 1] / 32, ribbon);
    EXPECT_EQ(indices[t + 2] / 32, ribbon);
  }
}

// The fields sit 4 bytes apart with no padding. RenderBlockOfEachPass reads the block at these
// same byte offsets, so inserting or reordering a field shifts everything after it.
TEST(RibbonRendererBlocks, RenderParamsLayout) {
  EXPECT_EQ(offsetof(RibbonRenderParams, max_segments), 0u);
  EXPECT_EQ(offsetof(RibbonRenderParams, base_idx), 4u);
  EXPECT_EQ(offsetof(RibbonRenderParams, base_segment), 8u);
  EXPECT_EQ(offsetof(RibbonRenderParams, particles_per_segment), 12u);
  EXPECT_EQ(offsetof(RibbonRenderParams, thickness), 16u);
  EXPECT_EQ(offsetof(RibbonRenderParams, lights_num), 20u);
  EXPECT_EQ(offsetof(RibbonRenderParams, material_index), 24u);
  EXPECT_EQ(offsetof(RibbonRenderParams, first_segment_time_factor), 28u);
  EXPECT_EQ(offsetof(RibbonRenderParams, render_as_strips), 32u);
  EXPECT_EQ(offsetof(RibbonRenderParams, segment_subdivisions), 36u);
  EXPECT_EQ(offsetof(RibbonRenderParams, export_ribbon_t_as_modifier_factor), 40u);
  EXPECT_EQ(offsetof(RibbonRenderParams, export_segment_t_as_modifier_factor), 44u);
  EXPECT_EQ(offsetof(ParticleSnapshotParams, particles), 0u);
  EXPECT_EQ(offsetof(ParticleSnapshotParams, segments), 4u);
  EXPECT_EQ(offsetof(ParticleSnapshotParams, max_particles), 8u);
  EXPECT_EQ(offsetof(ParticleSnapshotParams, take), 12u);
}

TEST(RibbonRecordScratch, RecordsNeverMoveWhileTheFrameGrows) {
  ribbon_records_begin_frame();
  // This pointer is held while the scratch fills up. Storage that reallocated as it grew would
  // leave it dangling, which is what the test rules out.
  uint8_t* first = RibbonRecords.Allocate(48);
  ASSERT_NE(first, nullptr);
  // The pattern runs 1, 6, 11 up to 47 x 5 + 1 = 236, so no byte of it equals the 0xee (238)
  // written to the later records. A record spilling into this one would therefore show.
  for (uint8_t i = 0; i < 48; ++i) first[i] = static_cast<uint8_t>(i * 5 + 1);
  std::vector<uint8_t*> later;
  // 10000 records of 48 bytes need at least 480000 bytes, and all of them have to fit in one
  // frame's scratch.
  for (int k = 0; k < 10000; ++k) {
    uint8_t* record = RibbonRecords.Allocate(48);
    ASSERT_NE(record, nullptr) << k;
    std::memset(record, 0xee, 48);
    later.push_back(record);
  }
  for (uint8_t i = 0; i < 48; ++i) ASSERT_EQ(first[i], static_cast<uint8_t>(i * 5 + 1)) << "byte " << int(i);
  // No two records overlap.
  std::vector<uint8_t*> all = later;
  all.push_back(first);
  // Once the addresses are sorted, only neighbours need comparing: if each starts at least 48
  // bytes after the one before, no pair can overlap. An address handed out twice gives a
  // difference of 0 and fails too.
  std::sort(all.begin(), all.end());
  for (size_t k = 1; k < all.size(); ++k)
    if (all[k] - all[k - 1] < 48 && all[k] - all[k - 1] >= 0) FAIL() << "overlap at " << k;
  // A new frame starts at the beginning again; the scratch has an end.
  ribbon_records_begin_frame();
  EXPECT_EQ(RibbonRecords.write_offset, 0u);
  // Rewinding hands out the same address again, so a record pointer is good only until the next
  // ribbon_records_begin_frame.
  EXPECT_EQ(RibbonRecords.Allocate(48), first);
  // 40 bytes are left and 48 are asked for: the allocation must return null, neither wrapping
  // round nor growing. Callers have to be ready for that null.
  RibbonRecords.write_offset = kRibbonRecordBytes - 40;
  EXPECT_EQ(RibbonRecords.Allocate(48), nullptr);
  // The scratch is global and was left almost full, so it is rewound for the tests that follow.
  ribbon_records_begin_frame();
}

// --- The component ---------------------------------------------------------------------

class RibbonRendererOnCpu : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particle_components_init();
    frame_materials_begin_frame();
    // The global list now holds the address of a fixture member. TearDown has to take it out
    // again, or later reports would go to a destroyed object.
    ComponentStatusListeners.push_back(&messages_);
    // Stand-in roots (programs without stages: nothing compiles here) so the renderer's
    // clones have programs whose defines the tests read.
    for (const char* root : {"flat_ribbon_particle", "voxelization_ribbon_partitioning"}) {
      // Each root gets two programs. After both are pushed, size() - 2 and back() are that pair;
      // on the second pass of the loop they are elements 2 and 3.
      programs_.push_back(std::make_unique<ShaderProgram>());
      programs_.push_back(std::make_unique<ShaderProgram>());
      // The registry is given raw pointers while programs_ keeps the ownership. The vector may
      // reallocate on the next pass, but that moves only the unique_ptrs, and the programs stay
      // where they are.
      RootMaterialRegistry::Register(root, 0, programs_[programs_.size() - 2].get(), programs_.back().get());
    }
  }
  void TearDown() override {
    // The registry goes first because it was handed raw pointers to the programs that the next
    // line destroys.
    RootMaterialRegistry::Clear();
    programs_.clear();
    // SetUp pushed this listener, so find is sure to hit. Erasing the end iterator would be
    // undefined behaviour.
    ComponentStatusListeners.erase(
        std::find(ComponentStatusListeners.begin(), ComponentStatusListeners.end(), &messages_));
    for (int row : {12, 14, 17, 20, 21, 22}) component_type_set_factory_for_tests(row, nullptr);
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // The ribbon is built through the factory of its registry row, so the tests also cover the
  // registration. The cast gives null if the factory makes another type, which RowVariablesAndPins
  // asserts against.
  particlerendererribbonfx* MakeRibbon(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[particlerendererribbonfx::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<particlerendererribbonfx*>(made);
  }
  // A container whose record claims max_particles (no device here: its buffers are not
  // made, so the count is written straight into the record the renderer sums).
  particlecontainerfx* MakeContainer(const std::string& name, uint32_t max_particles) {
    auto* container = static_cast<particlecontainerfx*>(particlecontainerfx::Create(name));
    CurrentRoot->AddComponent(container);
    // The count has to be in place before the ribbon sizes itself. A later change is picked up
    // only at the next InputChanged or VariableChanged, which is why the sizing test calls one
    // after each write.
    container->buffers.max_particles = max_particles;
    return container;
  }
  // Assigning replaces the links there were, so exactly one container is counted. Writing the
  // connections tells the ribbon nothing by itself; the InputChanged call is what makes it size
  // its history.
  void Link(particlerendererribbonfx* ribbon, particlecontainerfx* container) {
    ribbon->particles_input()->connections = {container->particles_output()->id};
    ribbon->InputChanged(ribbon->particles_input()->id);
  }
  RibbonStatusMessages messages_;
  std::vector<std::unique_ptr<ShaderProgram>> programs_;
};

TEST_F(RibbonRendererOnCpu, RowVariablesAndPins) {
  const ComponentTypeInfo& info = ComponentTypeRegistry[22];
  EXPECT_EQ(info.type_name, "ParticleRendererRibbon");
  EXPECT_EQ(info.display_name, "Particle Renderer: Ribbon");
  EXPECT_EQ(info.category, 2);
  particlerendererribbonfx* ribbon = MakeRibbon("R");
  ASSERT_NE(ribbon, nullptr);
  CvarTreeNode* node = ribbon->GetVariablesNode();
  std::vector<std::string> labels;
  // The names are collected in the order of the node, so the comparison below fixes the order of
  // the variables as well as their spelling.
  for (Cvar* v : node->variables) labels.push_back(v->name);
  const std::vector<std::string> expected = {"segments",
                                             "segment subdivisions",
                                             "segment subdivisions (shadows)",
                                             "sampling time",
                                             "thickness",
                                             "voxelization thickness",
                                             "transparent",
                                             "conservative raster",
                                             "voxelize",
                                             "shadow casting",
                                             "export ribbon position(t) as modifier factor",
                                             "export segment position(t) as modifier factor",
                                             "shadow receiving",
                                             "render as strips (debug)",
                                             "external update",
                                             "wireframe"};
  EXPECT_EQ(labels, expected);
  struct Default {
    Cvar* variable;
    float value;
  };
  // The values are compared exactly. 0.033333335f is the float nearest to 1/30, a snapshot
  // interval of one thirtieth of a second.
  for (const Default& d : {Default{&ribbon->segments, 16}, Default{&ribbon->segment_subdivisions, 1},
                           Default{&ribbon->sampling_time, 0.033333335f}, Default{&ribbon->thickness, 1},
                           Default{&ribbon->shadow_casting, 1}, Default{&ribbon->shadow_receiving, 1},
                           Default{&ribbon->render_as_strips, 1}, Default{&ribbon->transparent, 0},
                           Default{&ribbon->external_update, 0}}) {
    SCOPED_TRACE(d.variable->name);
    EXPECT_EQ(d.variable->value[0], d.value);
  }
  EXPECT_EQ(ribbon->sampling_time.min, 0.01f);
  EXPECT_EQ(ribbon->sampling_time.max, 0.5f);
  EXPECT_TRUE(ribbon->thickness.keyframeable);
  ASSERT_EQ(node->children.size(), 1u);
  EXPECT_EQ(node->children[0]->name, "materials");
  EXPECT_EQ(node->children[0]->variables.size(), 27u);
  EXPECT_TRUE(ribbon->slot.terminate_raytracing.visibility.Evaluate() == CvarVisibilityCondition::Hidden)
      << "flags 0";
  ASSERT_NE(ribbon->material, nullptr);
  EXPECT_EQ(ribbon->material->name, "flat_ribbon_particle");
  ASSERT_NE(ribbon->voxelization_material, nullptr);
  EXPECT_EQ(ribbon->voxelization_material->name, "voxelization_ribbon_partitioning");
  EXPECT_EQ(ribbon->voxelization_framebuffer->name, "voxelization");
  EXPECT_EQ(ribbon->voxelization_framebuffer->render_width, 256);
  EXPECT_EQ(ribbon->voxelization_framebuffer->render_height, 256);

  InputPin* particles = ribbon->FindInputPin("particles");
  ASSERT_NE(particles, nullptr);
  EXPECT_EQ(particles->accepted_types, std::vector<int32_t>{PinTypeParticles});
  EXPECT_FALSE(particles->several_links);
  InputPin* vm = ribbon->FindInputPin("vm");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->accepted_types, (std::vector<int32_t>{PinTypeVertexModifier, PinTypeModifierFactor}));
  EXPECT_TRUE(vm->several_links);
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  // The call succeeds and still leaves position null, so a true result does not promise usable
  // pointers; a caller has to test them.
  EXPECT_TRUE(ribbon->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, nullptr);
}

TEST_F(RibbonRendererOnCpu, SizingFollowsContainersAndSegments) {
  particlerendererribbonfx* ribbon = MakeRibbon("R");
  particlecontainerfx* container = MakeContainer("C", 500);
  // Before any link the history was never sized.
  ribbon->InputsChanged();
  EXPECT_EQ(ribbon->history().particles, 0);

  Link(ribbon, container);
  EXPECT_EQ(ribbon->history().particles, 500);
  EXPECT_EQ(ribbon->history().segments, 16);
  struct Row {
    float segments;
    uint32_t max_particles;
    int32_t history_segments;
    int32_t history_particles;
  };
  // Two rules meet in these rows. Segments are rounded up and clamped, so 3.2 gives 4 and an index
  // buffer of 3 x 384 = 1152. A container of 0 particles is sized as 1, so a linked history is
  // never empty and stays apart from the never sized one, which has 0.
  for (const Row& r : {Row{1, 500, 2, 500}, Row{300, 500, 256, 500}, Row{3.2f, 500, 4, 500}, Row{0, 0, 2, 1},
                       Row{-3, 1, 2, 1}, Row{1e6f, 7, 256, 7}}) {
    SCOPED_TRACE(::testing::Message() << r.segments << " " << r.max_particles);
    container->buffers.max_particles = r.max_particles;
    ribbon->segments.value[0] = r.segments;
    // The value was written straight into the variable, which notifies no one; this call is what
    // resizes the history and rebuilds the indices.
    ribbon->VariableChanged(&ribbon->segments);
    EXPECT_EQ(ribbon->history().segments, r.history_segments);
    EXPECT_EQ(ribbon->history().particles, r.history_particles);
    EXPECT_EQ(ribbon->history().snapshots, 0);
    EXPECT_EQ(ribbon->history().accumulator, 0.0f);
    EXPECT_EQ(ribbon->indices().size(), size_t(r.history_segments - 1) * 384u) << "indices follow the sizing";
  }

  // Unlinked: sizing keeps the history it has.
  ribbon->particles_input()->connections.clear();
  ribbon->segments.value[0] = 40;
  ribbon->VariableChanged(&ribbon->segments);
  ribbon->InputChanged(ribbon->particles_input()->id);
  // 256 and 7 are left from the last row of the table. The 40 typed while unlinked waits in the
  // variable and takes effect once a link is back, as the last check of this test shows.
  EXPECT_EQ(ribbon->history().segments, 256);
  EXPECT_EQ(ribbon->history().particles, 7);

  // A link to an output that is no container counts 0 particles.
  auto* other = MakeRibbon("other");
  OutputPin* entity = other->AddEntityPin();
  ribbon->particles_input()->connections = {entity->id};
  ribbon->InputChanged(ribbon->particles_input()->id);
  EXPECT_EQ(ribbon->history().particles, 1);
  EXPECT_EQ(ribbon->history().segments, 40);
}

// The snapshot clock: at most one snapshot a call, the rest of a long frame dropped; a
// snapshot every second frame at half the sampling interval; force always takes one.
TEST(RibbonRendererClock, AccumulatorTable) {
  const float interval = 1.0f / 30.0f;
  RibbonHistory never_sized;
  // A history with 0 particles has nothing to record into, so even force is refused, and the
  // elapsed time is not added either.
  EXPECT_FALSE(ribbon_clock_step(never_sized, 0.1f, interval, true));
  EXPECT_EQ(never_sized.snapshots, 0);
  EXPECT_EQ(never_sized.accumulator, 0.0f);

  RibbonHistory h;
  h.particles = 10;
  h.segments = 16;
  // 0.1 s holds three intervals of 1/30 s, but one call takes one snapshot. What remains in the
  // accumulator must be under one interval, otherwise the next calls would take snapshots to catch
  // up.
  EXPECT_TRUE(ribbon_clock_step(h, 0.1f, interval, false));
  EXPECT_EQ(h.snapshots, 1) << "one snapshot, not three";
  EXPECT_GE(h.accumulator, 0.0f);
  EXPECT_LT(h.accumulator, interval);

  h = RibbonHistory{};
  h.particles = 10;
  std::vector<int32_t> counts;
  std::vector<float> factors;
  for (int frame = 1; frame <= 8; ++frame) {
    // Frame 1 brings the accumulator to 1/60: no snapshot, and the factor is (1/60) / (1/30) =
    // 0.5. Frame 2 reaches 1/30: one snapshot, nothing left over, factor 0. The pair then repeats,
    // giving 4 snapshots in 8 frames.
    ribbon_clock_step(h, 1.0f / 60.0f, interval, false);
    counts.push_back(h.snapshots);
    factors.push_back(ribbon_first_segment_time_factor(h, interval));
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 1, 1, 2, 2, 3, 3, 4}));
  // Index k is frame k + 1, so even k are the frames between two snapshots. The tolerance absorbs
  // the rounding of the repeated additions.
  for (size_t k = 0; k < factors.size(); ++k) EXPECT_NEAR(factors[k], k % 2 == 0 ? 0.5f : 0.0f, 1e-3f) << k;

  // Force: one snapshot now, whatever the clock; the interval is taken from the
  // accumulator, which may go below 0, and the factor stays at 0 then.
  EXPECT_TRUE(ribbon_clock_step(h, 0.0f, interval, true));
  EXPECT_EQ(h.snapshots, 5);
  EXPECT_LT(h.accumulator, 0.0f);
  EXPECT_EQ(ribbon_first_segment_time_factor(h, interval), 0.0f);
  // A negative delta (a rewind) adds nothing.
  const float before = h.accumulator;
  EXPECT_FALSE(ribbon_clock_step(h, -1.0f, interval, false));
  EXPECT_EQ(h.accumulator, before);

  // "sampling time" at or below 0 (typed or keyframed past the slider): the clock runs
  // on 0.01 s and the factor stays finite.
  for (float typed : {0.0f, -0.5f}) {
    SCOPED_TRACE(typed);
    h = RibbonHistory{};
    h.particles = 1;
    // The interval in use is 0.01. The first 0.006 is too little and gives a factor of 0.006 /
    // 0.01 = 0.6; the second makes 0.012, which takes one snapshot and leaves about 0.002.
    EXPECT_FALSE(ribbon_clock_step(h, 0.006f, typed, false));
    EXPECT_NEAR(ribbon_first_segment_time_factor(h, typed), 0.6f, 1e-4f);
    EXPECT_TRUE(ribbon_clock_step(h, 0.006f, typed, false));
    EXPECT_EQ(h.snapshots, 1);
    EXPECT_TRUE(std::isfinite(ribbon_first_segment_time_factor(h, typed)));
  }
}

TEST_F(RibbonRendererOnCpu, RenderBlockOfEachPass) {
  particlerendererribbonfx* ribbon = MakeRibbon("R");
  Link(ribbon, MakeContainer("C", 300));
  ribbon->segments.value[0] = 12;
  // Segments need the notification because the block reports the size of the history. The
  // variables set below it are followed by no such call and must still show up in the block.
  ribbon->VariableChanged(&ribbon->segments);
  // Rounded up to 3, while the 40 for the shadows is cut to 32. The two passes thus get different
  // blocks, and the loop below can tell them apart.
  ribbon->segment_subdivisions.value[0] = 2.5f;
  ribbon->segment_subdivisions_shadows.value[0] = 40.0f;
  ribbon->thickness.value[0] = 0.75f;
  ribbon->voxelization_thickness.value[0] = 2.5f;
  ribbon->render_as_strips.value[0] = 0.0f;
  ribbon->export_ribbon_t.value[0] = 1.0f;
  // Process enters the material in the frame's table and sets frame_material_index, which the
  // block carries. No render lists are needed for that, so null is passed.
  ribbon->Process(nullptr, Timestep{});

  for (int32_t subdivisions : {ribbon->Subdivisions(), ribbon->ShadowSubdivisions()}) {
    SCOPED_TRACE(subdivisions);
    const RibbonRenderParams p = ribbon->RenderParams(subdivisions);
    EXPECT_EQ(ribbon_block_at<int32_t>(&p, 0), 12);
    // The bits of the float, not a conversion.
    EXPECT_EQ(ribbon_block_at<uint32_t>(&p, 4), 0x40200000u);
    EXPECT_EQ(ribbon_block_at<int32_t>(&p, 8), 0);
    EXPECT_EQ(ribbon_block_at<int32_t>(&p, 12), 300);
    EXPECT_EQ(ribbon_block_at<float>(&p, 16), 0.75f);
    EXPECT_EQ(ribbon_block_at<int32_t>(&p, 24), ribbon->frame_material_index);
    EXPECT_EQ(ribbon_block_at<int32_t>(&p, 32), 0);
    EXPECT_EQ(ribbon_block_at<int32_t>(&p, 36), subdivisions);
    EXPECT_EQ(ribbon_block_at<int32_t>(&p, 40), 1);
    EXPECT_EQ(ribbon_block_at<int32_t>(&p, 44), 0);
  }
  EXPECT_EQ(ribbon->Subdivisions(), 3);
  EXPECT_EQ(ribbon->ShadowSubdivisions(), 32);
}

// Strips: one instance per ribbon (the default, and every shadow pass); indexed: one
// instance per 64 ribbons, rounded up so 100 particles draw all 100 ribbons.
TEST_F(RibbonRendererOnCpu, DrawShapeTable) {
  particlerendererribbonfx* ribbon = MakeRibbon("R");
  Link(ribbon, MakeContainer("C", 100));
  struct Row {
    bool strips_on;
    int32_t pass;
    float shadow_subdivisions;
    uint32_t max_particles;
    bool strips;
    uint32_t count;
    uint32_t instances;
  };
  // A strip has 2 x ((16 - 1) x subdivisions + 1) vertices: 32, 62 and 92 for 1, 2 and 3
  // subdivisions. An indexed batch is 15 x 6 x 64 = 5760 indices. The rows with 64, 65 and 1
  // particles pin the rounding of the instance count, and the shadow rows show that strips are
  // used there even with the switch off.
  const Row rows[] = {
      {true, Renderer::Deferred, 1, 100, true, 32, 100},
      {false, Renderer::Deferred, 1, 100, false, 5760, 2},
      {false, Renderer::Deferred, 1, 64, false, 5760, 1},
      {false, Renderer::Deferred, 1, 65, false, 5760, 2},
      {false, Renderer::Deferred, 1, 1, false, 5760, 1},
      {false, Renderer::Shadowmap, 1, 100, true, 32, 100},
      {false, Renderer::Shadowmap, 3, 100, true, 92, 100},
      {true, Renderer::Shadowmap, 2, 7, true, 62, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.strips_on << " pass " << r.pass << " " << r.max_particles);
    ribbon->render_as_strips.value[0] = r.strips_on ? 1.0f : 0.0f;
    ribbon->segment_subdivisions_shadows.value[0] = r.shadow_subdivisions;
    // The shape is worked out from the variables at the time of the call, so writing the values
    // above is enough and no VariableChanged is needed.
    const particlerendererribbonfx::DrawShape shape = ribbon->ShapeOfPass(r.pass, r.max_particles);
    EXPECT_EQ(shape.strips, r.strips);
    EXPECT_EQ(shape.count, r.count);
    EXPECT_EQ(shape.instances, r.instances);
  }
  EXPECT_EQ(ribbon_strip_vertex_count(16, 1), 32u);
  EXPECT_EQ(ribbon_batch_instance_count(0), 0u);
  // Rounding up as (n + 63) / 64 in 32 bits would wrap here and give 0. The expected count is 2^32
  // / 64 = 67108864.
  EXPECT_EQ(ribbon_batch_instance_count(0xffffffffu), 67108864u);

  // Passes: Deferred always; Shadowmap with "shadow casting" and not "transparent".
  struct PassRow {
    bool transparent;
    bool casting;
    bool shadow;
  };
  for (const PassRow& p : {PassRow{false, true, true}, PassRow{false, false, false}, PassRow{true, true, false},
                           PassRow{true, false, false}}) {
    SCOPED_TRACE(::testing::Message() << p.transparent << p.casting);
    ribbon->transparent.value[0] = p.transparent ? 1.0f : 0.0f;
    ribbon->shadow_casting.value[0] = p.casting ? 1.0f : 0.0f;
    EXPECT_TRUE(ribbon->DrawsPass(Renderer::Deferred));
    EXPECT_EQ(ribbon->DrawsPass(Renderer::Shadowmap), p.shadow);
    // Transparent ribbons are not drawn in the Alpha pass either: they stay in the Deferred pass.
    EXPECT_FALSE(ribbon->DrawsPass(Renderer::Alpha));
  }
}

// Segments and subdivisions within their own bounds still multiply: a pass's
// subdivisions are cut to what keeps its draw under kRibbonDrawVertexBudget for the
// history's ribbons and segments (never below 1), with one line naming the value and the
// reason; an ask that fits is used as it is, silently.
TEST_F(RibbonRendererOnCpu, SubdivisionsStayWithinTheDrawBudget) {
  struct Row {
    uint32_t particles;
    float segments, asked;
    int32_t used;
    const char* line;  // after "R: \"segment subdivisions\" "; null: none
  };
  // For 30000 ribbons of 16 segments, 18 subdivisions make 2 x (15 x 18 + 1) = 542 vertices a
  // strip and 16260000 in all. Segments typed as 65536 are clamped to 256 first, so the line names
  // 256, but it quotes the subdivisions as they were asked.
  const Row rows[] = {
      {100, 16, 32, 32, nullptr},
      {30000, 16, 16, 16, nullptr},
      {30000, 16, 32, 18, "32 is out of range (1 to 18 for 30000 ribbons of 16 segments); 18 is used"},
      {30000, 256, 32, 1, "32 is out of range (1 to 1 for 30000 ribbons of 256 segments); 1 is used"},
      {30000, 65536, 65536, 1, "65536 is out of range (1 to 1 for 30000 ribbons of 256 segments); 1 is used"},
      {2000, 256, 32, 16, "32 is out of range (1 to 16 for 2000 ribbons of 256 segments); 16 is used"},
      {2000, 256, 16, 16, nullptr},
      {100000, 256, 1, 1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.particles << " x " << r.segments << " x " << r.asked);
    log_reset_for_tests();
    std::filesystem::remove(dir_ / "app_log.txt");  // each row reads its own lines
    // A new project and a new ribbon for each row, so neither the history nor a line already
    // reported carries over from the row before.
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    particlerendererribbonfx* ribbon = MakeRibbon("R");
    ribbon->segments.value[0] = r.segments;
    ribbon->segment_subdivisions.value[0] = r.asked;
    ribbon->segment_subdivisions_shadows.value[0] = r.asked;
    // Linking comes after the values are set, so the sizing it triggers already sees this row's
    // segments and particles.
    Link(ribbon, MakeContainer("C", r.particles));
    EXPECT_EQ(ribbon->Subdivisions(), r.used);
    EXPECT_EQ(ribbon->ShadowSubdivisions(), r.used);
    const particlerendererribbonfx::DrawShape shape = ribbon->ShapeOfPass(Renderer::Deferred, r.particles);
    // At 1 the subdivisions cannot go lower, so the budget is not promised there: 100000 ribbons
    // of 256 segments still draw 512 x 100000 = 51200000 vertices.
    if (r.used > 1) {
      EXPECT_LE(uint64_t{shape.count} * shape.instances, kRibbonDrawVertexBudget);
    }
    const std::string log = log_text();
    // The quote straight after the name keeps out lines about "segment subdivisions (shadows)",
    // which was given the same value.
    const std::string key = "\"R: \"segment subdivisions\" ";
    if (!r.line) {
      EXPECT_EQ(log.find(key), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(key + r.line + "\""), std::string::npos) << log;
      // Searching again from one past the first hit proves a single line, although the
      // subdivisions were worked out more than once for this ribbon.
      EXPECT_EQ(log.find(key, log.find(key) + 1), std::string::npos) << "one line\n" << log;
    }
  }
}

TEST_F(RibbonRendererOnCpu, CountdownsProcessAndTransparency) {
  particlerendererribbonfx* ribbon = MakeRibbon("R");
  EXPECT_EQ(ribbon->variant_countdown, 0);
  ribbon->InputsChanged();
  EXPECT_EQ(ribbon->variant_countdown, 1);

  // The rebuild at 1 -> 0 writes the texts and the transparency switch into the
  // Deferred program, the texts into the Shadowmap program, and asks the material to
  // rebuild.
  ribbon->transparent.value[0] = 1.0f;
  FrameRenderLists lists;
  ribbon->Process(&lists, Timestep{});
  EXPECT_EQ(ribbon->variant_countdown, 0);
  ASSERT_NE(ribbon->material->pass_program, nullptr);
  ASSERT_NE(ribbon->material->shadow_program, nullptr);
  const ShaderDefines& deferred = ribbon->material->pass_program->defines;
  EXPECT_EQ(deferred.count("INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"), 1u);
  EXPECT_EQ(deferred.count("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"), 1u);
  EXPECT_EQ(deferred.count("MATERIAL_EVALUATE_FLAT"), 1u);
  ASSERT_EQ(deferred.count("RIBBON_MATERIAL_TRANSPARENT"), 1u);
  EXPECT_EQ(deferred.at("RIBBON_MATERIAL_TRANSPARENT"), "1");
  EXPECT_EQ(ribbon->material->shadow_program->defines.count("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"), 1u);
  EXPECT_EQ(ribbon->material->shadow_program->defines.count("RIBBON_MATERIAL_TRANSPARENT"), 0u);
  EXPECT_EQ(ribbon->material->rebuild_countdown, 1);
  ASSERT_EQ(lists.items.size(), 1u);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Blended) << "transparent: the blended-particles target";
  EXPECT_TRUE(lists.items[0].dependencies.empty());
  EXPECT_TRUE(FrameMaterials.slots[ribbon->frame_material_index].transparent);

  // Switching transparency off: countdown 1, the define goes at the next rebuild.
  ribbon->transparent.value[0] = 0.0f;
  ribbon->shadow_receiving.value[0] = 0.0f;
  ribbon->VariableChanged(&ribbon->transparent);
  EXPECT_EQ(ribbon->variant_countdown, 1);
  // The items are cleared so that items[0] below is the one added by the next Process and not the
  // blended item of the last one.
  lists.items.clear();
  ribbon->Process(&lists, Timestep{});
  EXPECT_EQ(ribbon->material->pass_program->defines.count("RIBBON_MATERIAL_TRANSPARENT"), 0u);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
  // The entry is looked up through the index again, because Process may have taken a new slot
  // since the last check.
  const MaterialParams& params = FrameMaterials.slots[ribbon->frame_material_index];
  EXPECT_FALSE(params.transparent);
  EXPECT_TRUE(params.shadow_cast);
  EXPECT_FALSE(params.shadow_receive);

  struct Row {
    Cvar* variable;
    int32_t countdown;
  };
  // A change that alters the generated program asks for a rebuild at the next Process, the shader
  // variable for one after 50, and values such as thickness and wireframe for none.
  for (const Row& r : {Row{&ribbon->slot.flat, 1}, Row{&ribbon->slot.albedo_texture, 1},
                       Row{&ribbon->slot.normal_texture, 1}, Row{&ribbon->slot.metalic_roughness_texture, 1},
                       Row{&ribbon->slot.material_override, 1}, Row{&ribbon->slot.shader, 50},
                       Row{&ribbon->thickness, 0}, Row{&ribbon->wireframe, 0}}) {
    SCOPED_TRACE(r.variable->name);
    // Reset before each row, so the value read afterwards comes from this variable and not from
    // the row before.
    ribbon->variant_countdown = 0;
    ribbon->VariableChanged(r.variable);
    EXPECT_EQ(ribbon->variant_countdown, r.countdown);
  }
  // 50: the rebuild runs at the 50th Process after the change, not before.
  ribbon->VariableChanged(&ribbon->slot.shader);
  // Cleared so that the 1 checked at the end can only come from the rebuild on the 50th Process.
  ribbon->material->rebuild_countdown = 0;
  for (int k = 0; k < 49; ++k) ribbon->Process(nullptr, Timestep{});
  EXPECT_EQ(ribbon->variant_countdown, 1);
  ribbon->Process(nullptr, Timestep{});
  EXPECT_EQ(ribbon->variant_countdown, 0);
  EXPECT_EQ(ribbon->material->rebuild_countdown, 1);

  // A full material table refuses the entry: -1, and the draw has nothing to use.
  FrameMaterials.count = kFrameMaterialCapacity;
  ribbon->Process(nullptr, Timestep{});
  EXPECT_EQ(ribbon->frame_material_index, -1);
  frame_materials_begin_frame();
}

// "vm" linked to a texture: the error is reported at every Process while it stays, and
// the texts of the last good collection stay in the programs.
TEST_F(RibbonRendererOnCpu, WrongKindOnVmIsReportedEveryFrame) {
  particlerendererribbonfx* ribbon = MakeRibbon("R");
  // The countdown is still 0 here. InputsChanged then sets it to 1, so the second Process is the
  // one that collects the modifier texts.
  ribbon->Process(nullptr, Timestep{});
  ribbon->InputsChanged();
  ribbon->Process(nullptr, Timestep{});
  // Copied by value, since a reference would follow any later write to the define and the
  // comparison at the end would prove nothing.
  const std::string good = ribbon->material->pass_program->defines.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK");

  auto* texture = new RibbonVmTexture("tex");
  CurrentRoot->AddComponent(texture);
  // The id is added straight to the connections, past any check of the pin's accepted types, so
  // the wrong kind is found only when the modifiers are collected.
  ribbon->vm_input()->connections.push_back(texture->out->id);
  ribbon->InputChanged(ribbon->vm_input()->id);
  // Emptied after the link is announced, so the three calls counted below come from the three
  // Process calls alone.
  messages_.calls.clear();
  for (int frame = 0; frame < 3; ++frame) ribbon->Process(nullptr, Timestep{});
  ASSERT_EQ(messages_.calls.size(), 3u);
  for (const auto& [severity, text] : messages_.calls) {
    EXPECT_EQ(severity, 2);
    EXPECT_EQ(text, ribbon->code_block().error_text);
    EXPECT_NE(text.find("texture"), std::string::npos) << text;
  }
  EXPECT_EQ(ribbon->material->pass_program->defines.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"), good);

  // Unlinked: the next rebuild clears the error and the reports stop.
  ribbon->vm_input()->connections.clear();
  ribbon->InputChanged(ribbon->vm_input()->id);
  // This Process runs the rebuild that drops the error. The messages are cleared after it, and
  // only the next one has to be silent.
  ribbon->Process(nullptr, Timestep{});
  messages_.calls.clear();
  ribbon->Process(nullptr, Timestep{});
  EXPECT_TRUE(messages_.calls.empty());
  EXPECT_FALSE(ribbon->code_block().error);
}

// A ribbon without a link and a null ribbon must both give an empty result, even when the map
// passed in already holds an entry. The entry is set again before the second call so that both
// start alike.
TEST_F(RibbonRendererOnCpu, NoContainerBindsNothing) {
  particlerendererribbonfx* ribbon = MakeRibbon("R");
  BufferBindingMap out;
  out["stale"] = BufferBinding::CpuData(&out, 4);
  EXPECT_TRUE(particlerendererribbonfx::BindRibbonStates(ribbon, out, "{}").empty());
  out["stale"] = BufferBinding::CpuData(&out, 4);
  EXPECT_TRUE(particlerendererribbonfx::BindRibbonStates(nullptr, out, "ribbon_emitter_{}").empty());
}

// The volume and voxelizer generators on the CPU: their blocks as offset tables, how they
// are built, the blocks and counts from the variables, the lattice and its dispatch
// size, the box as gizmo and render item, the passes they ignore, the root-group search
// for a voxelizer, and the templates' twins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "components/instancing/block_offsets.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_volume.h"
#include "components/instancing/instancing_voxelizer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/test_components.h"

namespace {

using instancing_test::ExpectOffsets;

// The members are packed without gaps: five three-component members of 12 bytes and three single
// floats give 5 x 12 + 3 x 4 = 72 bytes. A shader vec3 would align to 16 bytes, which is why the
// shader's block has to name the components one by one (resolution_x, box_min_x) to land on these
// offsets. Reordering or widening a member moves everything after it.
TEST(VolumeVoxelizerBlocks, VolumeBlockOffsets) {
  using P = VolumeInstancingParams;
  ExpectOffsets({{"Resolution", offsetof(P, resolution), 0},
                 {"box minimum", offsetof(P, box_min), 12},
                 {"box dimensions", offsetof(P, box_size), 24},
                 {"Base Scale", offsetof(P, base_scale), 36},
                 {"Scale Factor", offsetof(P, scale_factor), 48},
                 {"Function Scale", offsetof(P, function_scale), 60},
                 {"Function Threshold", offsetof(P, function_threshold), 64},
                 {"Orientation Blend", offsetof(P, orientation_blend), 68},
                 {"size", sizeof(P), 72}});
}

// Unlike the volume's block, each three-component member here starts on a multiple of 16 and is
// followed by a reserved word that fills the fourth slot. Four leading scalars take 16 bytes and
// five padded vectors take 80, which gives the 96. Dropping a reserved word would shift the
// members behind it by 4 bytes.
TEST(VolumeVoxelizerBlocks, VoxelizerBlockOffsets) {
  using P = VoxelizerInstancingParams;
  ExpectOffsets({{"Color Sampling LOD", offsetof(P, color_lod), 0},
                 {"Occupancy Sampling LOD", offsetof(P, occupancy_lod), 4},
                 {"Occupancy Threshold", offsetof(P, occupancy_threshold), 8},
                 {"Boundary From Voxelizer", offsetof(P, boundary_from_voxelizer), 12},
                 {"Resolution", offsetof(P, resolution), 16},
                 {"zero after Resolution", offsetof(P, reserved0), 28},
                 {"box minimum", offsetof(P, box_min), 32},
                 {"zero after the minimum", offsetof(P, reserved1), 44},
                 {"Boundary Dimensions", offsetof(P, box_size), 48},
                 {"zero after the dimensions", offsetof(P, reserved2), 60},
                 {"Base Scale", offsetof(P, base_scale), 64},
                 {"zero after Base Scale", offsetof(P, reserved3), 76},
                 {"Scale Factor", offsetof(P, scale_factor), 80},
                 {"zero after Scale Factor", offsetof(P, reserved4), 92},
                 {"size", sizeof(P), 96}});
}

// Gives each test a new current project and an empty frame item list, both of them process-wide
// state. Tests build their components through Make, change the variables directly and read back
// what the component derives from them, without a graphics device in the fixture itself.
class VolumeVoxelizerTest : public CoreTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, and the new project is made current before a test adds
    // anything, because Make hangs its components on CurrentRoot.
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancing_components_init();
    FrameItemList.clear();
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the list and the project go before the base fixture
    // does, so that neither leaks into the next test.
    FrameItemList.clear();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // Goes through the type's registry row instead of calling a constructor, so a wrong row shows up
  // here: the dynamic_cast gives null if the factory makes another type. The component is added to
  // the root group, and the tests never delete it themselves.
  template <typename T>
  T* Make(const std::string& name) {
    auto* made = dynamic_cast<T*>(ComponentTypeRegistry[T::kTypeIndex].factory(name));
    CurrentRoot->AddComponent(made);
    return made;
  }
  // Keeps the order of the node's variables, so comparing against a list checks the order as well
  // as the names.
  static std::vector<std::string> Names(const CvarTreeNode* node) {
    std::vector<std::string> out;
    for (const Cvar* v : node->variables) out.push_back(v->name);
    return out;
  }
  static std::vector<std::string> Inputs(const EngineComponent* c) {
    std::vector<std::string> out;
    for (const InputPin* pin : c->declared_inputs) out.push_back(pin->name);
    return out;
  }
  // Expects a row-major matrix: the dimensions on the diagonal (elements 0, 5, 10) and the
  // position in the last column (3, 7, 11). The translation is the middle of the box, not its
  // minimum, so the matrix maps a unit cube centred on the origin onto the box.
  static void ExpectBoxMatrix(const Matrix& m, const float p[3], const float d[3]) {
    const float want[16] = {d[0], 0, 0, p[0], 0, d[1], 0, p[1], 0, 0, d[2], p[2], 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.m[i], want[i]) << "element " << i;
  }
};

TEST_F(VolumeVoxelizerTest, BuiltAsTheirRowsSay) {
  const struct {
    int32_t row;
    const char* type_name;
  } rows[] = {{instancingvolumefx::kTypeIndex, "InstancingVolume"},
              {instancingvoxelizerfx::kTypeIndex, "InstancingVoxelizer"}};
  for (const auto& row : rows) {
    // Wrapping the expected name in std::string makes this a comparison of text; two char pointers
    // would be compared by address.
    EXPECT_EQ(ComponentTypeRegistry[row.row].type_name, std::string(row.type_name));
    EXPECT_EQ(ComponentTypeRegistry[row.row].category, 5);
    EXPECT_NE(ComponentTypeRegistry[row.row].factory, nullptr) << row.type_name;
  }

  auto* v = Make<instancingvolumefx>("V");
  EXPECT_EQ(Names(v->GetVariablesNode()),
            (std::vector<std::string>{"Boundary Position", "Boundary Dimensions", "Base Scale", "Scale Factor",
                                      "Function Scale", "Function Threshold", "Orientation Blend", "Resolution",
                                      "Max Instances", "Debug"}));
  // What shapes the instances can be animated, while the two variables checked after this loop,
  // which set the size of the run and of its buffers, cannot.
  for (const Cvar* c : {&v->boundary_position, &v->boundary_dimensions, &v->base_scale, &v->scale_factor,
                        &v->function_scale, &v->function_threshold, &v->orientation_blend})
    EXPECT_TRUE(c->keyframeable) << c->name;
  EXPECT_FALSE(v->resolution.keyframeable);
  EXPECT_FALSE(v->max_instances.keyframeable);
  EXPECT_TRUE(v->debug.unsaved);
  // The status pointer aims at the "Debug" variable, so text written through it appears there;
  // being unsaved, it stays out of the saved project.
  EXPECT_EQ(v->status, &v->debug);
  EXPECT_EQ(Inputs(v), (std::vector<std::string>{"spawn_mf", "im"}));
  // 32 is the count before any run. "Max Instances" has no effect on the set until a run applies
  // it, so a component that was only built still reports 32.
  EXPECT_EQ(v->set()->count, 32u);
  EXPECT_EQ(v->resource().name, "V/internal");
  ASSERT_EQ(v->program_count(), 1u);

  auto* x = Make<instancingvoxelizerfx>("X");
  EXPECT_EQ(Names(x->GetVariablesNode()),
            (std::vector<std::string>{"Sample Color", "Boundary From Voxelizer", "Boundary Position",
                                      "Boundary Dimensions", "Color Sampling LOD", "Occupancy Sampling LOD",
                                      "Occupancy Threshold", "Base Scale", "Scale Factor", "Resolution",
                                      "Max Instances", "Debug"}));
  for (const Cvar* c : {&x->color_lod, &x->occupancy_lod, &x->occupancy_threshold})
    EXPECT_TRUE(c->keyframeable) << c->name;
  // Differs from the volume, whose "Boundary Position" is keyframeable.
  EXPECT_FALSE(x->boundary_position.keyframeable);
  EXPECT_TRUE(x->debug.unsaved);
  EXPECT_FALSE(x->sample_color.unsaved) << "saved, though unused";
  EXPECT_EQ(Inputs(x), (std::vector<std::string>{"spawn_mf", "im"}));
  EXPECT_EQ(x->set()->count, 32u);
  ASSERT_EQ(x->program_count(), 1u);
}

// The box minimum follows P - D / 2; resolution components truncate and are at least 1.
TEST_F(VolumeVoxelizerTest, BlocksFromTheVariables) {
  auto* v = Make<instancingvolumefx>("V");
  auto* x = Make<instancingvoxelizerfx>("X");
  // The third dimension is negative on purpose: it passes into the block unchanged, and the
  // minimum then lies above the position.
  const float p[3] = {1.0f, -2.0f, 3.5f}, d[3] = {4.0f, 6.0f, -2.0f};
  const float resolution[3] = {0.0f, 10.9f, -3.0f};
  for (int i = 0; i < 3; ++i) {
    v->boundary_position.value[i] = x->boundary_position.value[i] = p[i];
    v->boundary_dimensions.value[i] = x->boundary_dimensions.value[i] = d[i];
    v->resolution.value[i] = x->resolution.value[i] = resolution[i];
    // The values differ from axis to axis (0.5, 1.5, 2.5 here and 2, 1, 0 below), so swapped
    // components or swapped members would fail the comparison.
    v->base_scale.value[i] = x->base_scale.value[i] = 0.5f + i;
    v->scale_factor.value[i] = x->scale_factor.value[i] = 2.0f - i;
  }
  v->function_scale.value[0] = 2.5f;
  v->function_threshold.value[0] = -1.5f;
  v->orientation_blend.value[0] = 0.25f;
  x->color_lod.value[0] = 2.5f;
  x->occupancy_lod.value[0] = 0.75f;
  x->occupancy_threshold.value[0] = 0.4f;

  const VolumeInstancingParams vp = v->Params();
  const VoxelizerInstancingParams xp = x->Params();
  // P - D / 2 per axis: 1 - 2 = -1, -2 - 3 = -5 and 3.5 + 1 = 4.5.
  const float want_min[3] = {-1.0f, -5.0f, 4.5f};
  // 0 and -3 are raised to 1, and 10.9 loses its fraction. The lower bound keeps the lattice from
  // having an empty axis.
  const int32_t want_resolution[3] = {1, 10, 1};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(vp.box_min[i], want_min[i]);
    EXPECT_FLOAT_EQ(xp.box_min[i], want_min[i]);
    EXPECT_FLOAT_EQ(vp.box_size[i], d[i]);
    EXPECT_FLOAT_EQ(xp.box_size[i], d[i]);
    EXPECT_EQ(vp.resolution[i], want_resolution[i]);
    EXPECT_EQ(xp.resolution[i], want_resolution[i]);
    EXPECT_FLOAT_EQ(vp.base_scale[i], 0.5f + i);
    EXPECT_FLOAT_EQ(xp.scale_factor[i], 2.0f - i);
  }
  EXPECT_FLOAT_EQ(vp.function_scale, 2.5f);
  EXPECT_FLOAT_EQ(vp.function_threshold, -1.5f);
  EXPECT_FLOAT_EQ(vp.orientation_blend, 0.25f);
  EXPECT_FLOAT_EQ(xp.color_lod, 2.5f);
  EXPECT_FLOAT_EQ(xp.occupancy_lod, 0.75f);
  EXPECT_FLOAT_EQ(xp.occupancy_threshold, 0.4f);
  // The test has not touched this variable yet, so the 1 shows that it is on by default. The block
  // still carries the box from the variables in that state.
  EXPECT_EQ(xp.boundary_from_voxelizer, 1);
  EXPECT_EQ(xp.reserved0, 0);
  EXPECT_EQ(xp.reserved1, 0.0f);
  x->boundary_from_voxelizer.value[0] = 0.4f;  // below 0.5: off
  // Params() builds the block from the variables at each call, so the change shows without a run
  // in between.
  EXPECT_EQ(x->Params().boundary_from_voxelizer, 0);
  ExpectBoxMatrix(v->BoxMatrix(), p, d);
  ExpectBoxMatrix(x->BoxMatrix(), p, d);
}

// Cells, the threads asked of the run (cells + 63, in 64 bits) and the groups of 64 the
// run makes of them; "Max Instances" below 1 asks for one instance.
TEST_F(VolumeVoxelizerTest, LatticeDispatchAndCounts) {
  // The groups are (threads + 63) / 64 on top of threads = cells + 63, so the rounding up happens
  // twice. For 100 cells that is 163 threads and 226 / 64 = 3 groups, though 2 would hold them;
  // for 262144 cells it is 4097 instead of 4096. Zero and NaN count as 1 on their axis. In the
  // last row a 32-bit product would wrap to 0, since 65536 x 65536 is already 2^32.
  const struct {
    float resolution[3];
    uint64_t cells, groups;
  } rows[] = {
      {{0.0f, 10.0f, 10.0f}, 100, 3},
      {{1.0f, 1.0f, 1.0f}, 1, 1},
      {{64.0f, 64.0f, 64.0f}, 262144, 4097},
      {{std::numeric_limits<float>::quiet_NaN(), 2.0f, 3.0f}, 6, 2},
      {{65536.0f, 65536.0f, 2.0f}, uint64_t{1} << 33, ((uint64_t{1} << 33) + 126) / 64},  // past 32 bits
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.resolution[0] << " " << row.resolution[1] << " " << row.resolution[2]);
    const InstancingBoxGrid grid = InstancingBoxGrid::FromVariable(row.resolution);
    EXPECT_EQ(grid.Cells(), row.cells);
    EXPECT_EQ(grid.Threads(), row.cells + 63);
    EXPECT_EQ(grid.Groups(), row.groups);
    // The run takes a 32-bit thread number, so the count is capped and not wrapped: the 2^33 row
    // asks for UINT32_MAX, while the smaller rows pass through unchanged.
    EXPECT_EQ(instancing_box_grid_run_threads(grid), std::min<uint64_t>(row.cells + 63, UINT32_MAX));
  }

  auto* v = Make<instancingvolumefx>("V");
  auto* x = Make<instancingvoxelizerfx>("X");
  // The count truncates like the resolution does (2.9 gives 2), and whatever is below 1, NaN
  // included, gives 1.
  const struct {
    float max_instances;
    uint32_t count;
  } counts[] = {{0.0f, 1}, {-5.0f, 1}, {1.0f, 1}, {100000.0f, 100000}, {2.9f, 2},
                {std::numeric_limits<float>::quiet_NaN(), 1}};
  for (const auto& row : counts) {
    v->max_instances.value[0] = x->max_instances.value[0] = row.max_instances;
    EXPECT_EQ(v->Count(), row.count) << row.max_instances;
    EXPECT_EQ(x->Count(), row.count) << row.max_instances;
  }
  // Past one storage binding the frame's clamp holds, with one line naming the value
  // (after a value within bounds: a replacement is reported as the value leaves them).
  v->max_instances.value[0] = 5.0f;
  // Assigning the value checks nothing by itself. It takes this call for the component to see a
  // value within bounds again after the loop ended on NaN.
  EXPECT_EQ(v->Count(), 5u);
  v->max_instances.value[0] = 1e12f;
  EXPECT_EQ(v->Count(), instancing_max_storage_count());
  // The repeated call has the same out-of-range value and must give the same count without logging
  // a second line, which the last check of this test relies on.
  EXPECT_EQ(v->Count(), instancing_max_storage_count());
  // The message shows the value as the float holds it: floats near 1e12 are 65536 apart, and the
  // nearest one is 999999995904.
  const std::string line = "V: \"Max Instances\" 999999995904 is out of range (1 to " +
                           std::to_string(instancing_max_storage_count()) + "); " +
                           std::to_string(instancing_max_storage_count()) + " is used";
  const std::string log = log_text();
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // The first and the last occurrence coincide only if the line appears once. Absence would also
  // make them equal, which is why the line is looked for first.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "one line";
}

// Process pushes one render item of kind 1 carrying the box; the gizmo hands out the box
// (the voxelizer's only while "Boundary From Voxelizer" is off).
TEST_F(VolumeVoxelizerTest, RenderItemAndGizmo) {
  auto* v = Make<instancingvolumefx>("V");
  auto* x = Make<instancingvoxelizerfx>("X");
  const float p[3] = {1.0f, 2.0f, 3.0f}, d[3] = {2.0f, 4.0f, 8.0f};
  for (int i = 0; i < 3; ++i) {
    v->boundary_position.value[i] = x->boundary_position.value[i] = p[i];
    v->boundary_dimensions.value[i] = x->boundary_dimensions.value[i] = d[i];
  }
  // The casts give both pointers one type, which the braced list needs. Each component gets its
  // own lists, so the count of one item is per component.
  for (EngineComponent* c : {static_cast<EngineComponent*>(v), static_cast<EngineComponent*>(x)}) {
    FrameRenderLists lists;
    c->Process(&lists, Timestep{});
    ASSERT_EQ(lists.items.size(), 1u);
    EXPECT_TRUE(lists.tasks.empty());
    EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
    EXPECT_EQ(lists.items[0].owner, c);
    // Holds for the voxelizer too, although its "Boundary From Voxelizer" is still on at this
    // point: the item carries the box variables either way, unlike the gizmo checked below.
    ExpectBoxMatrix(lists.items[0].transform, p, d);
  }

  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  EXPECT_TRUE(v->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &v->boundary_position);
  // The box is axis-aligned and has no rotation to offer, so a caller has to accept a null here
  // even when the call returns true.
  EXPECT_EQ(rotation, nullptr);
  EXPECT_EQ(scale, &v->boundary_dimensions);

  // Both pointers start out non-null so that the nulls expected next must have been written by the
  // call and cannot be left over.
  position = scale = &v->debug;
  // The result is true even when no variable is handed out, so a caller must test the pointers and
  // not just the return value.
  EXPECT_TRUE(x->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, nullptr) << "the voxel grid's bounds are not the gizmo's";
  EXPECT_EQ(scale, nullptr);
  x->boundary_from_voxelizer.value[0] = 0.0f;
  EXPECT_TRUE(x->GetTransformVariables(&position, &rotation, &scale));
  EXPECT_EQ(position, &x->boundary_position);
  EXPECT_EQ(rotation, nullptr);
  EXPECT_EQ(scale, &x->boundary_dimensions);
}

// Outside its pass the callback returns at once: no rebuild, no frame item.
TEST_F(VolumeVoxelizerTest, OtherPassesDoNothing) {
  auto* v = Make<instancingvolumefx>("V");
  auto* x = Make<instancingvoxelizerfx>("X");
  // The volume's own pass is 3 and the voxelizer's is 0; each is skipped for its own component and
  // tried on the other.
  for (int32_t pass = 0; pass < 8; ++pass) {
    if (pass != 3) v->Generate(nullptr, matIdentity(), pass);
    if (pass != 0) x->Generate(nullptr, matIdentity(), pass);
  }
  EXPECT_TRUE(FrameItemList.empty());
  // The countdown must stay at 1: if a call in a foreign pass used it up, the first run in the
  // component's own pass would no longer rebuild the program.
  EXPECT_EQ(v->rebuild_countdown, 1);
  EXPECT_EQ(x->rebuild_countdown, 1);
  EXPECT_EQ(v->program_reloads, 0);
  EXPECT_EQ(x->program_reloads, 0);
}

// Only the root group's own components count as its voxelizer.
TEST_F(VolumeVoxelizerTest, OnlyTheRootGroupsOwnVoxelizerCounts) {
  EXPECT_FALSE(instancingvoxelizerfx::RootHasVoxelizer());
  ComponentGroup* child = CurrentRoot->AddGroup("child");
  child->AddComponent(new TestComponent("nested voxelizer", kVoxelizerTypeIndex));
  // A neighbouring type index directly in the root shows that the search compares the type and
  // does not accept just any component there.
  CurrentRoot->AddComponent(new TestComponent("not a voxelizer", kVoxelizerTypeIndex + 1));
  EXPECT_FALSE(instancingvoxelizerfx::RootHasVoxelizer()) << "one in a child group does not count";
  // The nested voxelizer and the other component are still in place, so one direct match is enough
  // whatever else the tree holds.
  CurrentRoot->AddComponent(new TestComponent("voxelizer", kVoxelizerTypeIndex));
  EXPECT_TRUE(instancingvoxelizerfx::RootHasVoxelizer());
}

// The volume twin: the threshold on factor x "Function Scale", the scale from the value,
// the cell centre, and the +Y axis turned towards the radial direction by the blend.
TEST(VolumeCells, TwinRules) {
  // The lattice is 4 x 2 x 2 over a box from -2 to 2, so a cell measures 1 x 2 x 2. Cells are
  // numbered with x fastest: 13 = 1 + 4 x (1 + 2 x 1). The unequal resolution makes a mix-up of
  // the axes visible.
  VolumeInstancingParams p;
  p.resolution[0] = 4;
  p.resolution[1] = 2;
  p.resolution[2] = 2;
  for (int i = 0; i < 3; ++i) {
    p.box_min[i] = -2.0f;
    p.box_size[i] = 4.0f;
    p.base_scale[i] = 0.5f;
    p.scale_factor[i] = 2.0f;
  }
  // The comparison is strict: 0.5 x 2 equals the threshold 1 and spawns nothing, while 0.6 x 2 =
  // 1.2 does. With a negative threshold even a factor of 0 spawns, since 0 lies above -0.5.
  const struct {
    float factor, scale, threshold;
    bool spawned;
  } rows[] = {{1.0f, 1.0f, 0.0f, true}, {0.0f, 1.0f, 0.0f, false}, {0.5f, 2.0f, 1.0f, false},
              {0.6f, 2.0f, 1.0f, true}, {0.0f, 1.0f, -0.5f, true}, {1.0f, 0.0f, 0.0f, false}};
  for (const auto& row : rows) {
    p.function_scale = row.scale;
    p.function_threshold = row.threshold;
    const VolumeInstancingCell c = volume_instancing_cell(p, 13, row.factor);
    EXPECT_EQ(c.spawned, row.spawned) << row.factor << " x " << row.scale << " against " << row.threshold;
  }

  // With the factor 0.75 used below the value is 0.75 x 2 = 1.5, and base scale 0.5 x scale factor
  // 2 x 1.5 gives the 1.5 expected on the diagonal.
  p.function_scale = 2.0f;
  p.function_threshold = 0.0f;
  // Cell 13 = (1, 1, 1): centre (-2 + 1.5, -2 + 3, -2 + 3) = (-0.5, 1, 1).
  const VolumeInstancingCell axis_aligned = volume_instancing_cell(p, 13, 0.75f);
  ASSERT_TRUE(axis_aligned.spawned);
  EXPECT_EQ(axis_aligned.hash, 13u);
  const float centre[3] = {-0.5f, 1.0f, 1.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(axis_aligned.rows[i][3], centre[i]);
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(axis_aligned.rows[i][j], i == j ? 1.5f : 0.0f) << i << j;
    EXPECT_FLOAT_EQ(axis_aligned.color[i], 1.0f);
  }

  // The box is centred on the origin, so the cell's centre (-0.5, 1, 1) is itself the radial
  // vector, of length 1.5. Column 1 of the rows is where +Y ends up, still scaled by 1.5; dividing
  // that out leaves the unit direction (-1/3, 2/3, 2/3).
  p.orientation_blend = 1.0f;
  const VolumeInstancingCell radial = volume_instancing_cell(p, 13, 0.75f);
  const float length = std::sqrt(0.25f + 1.0f + 1.0f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(radial.rows[i][1] / 1.5f, centre[i] / length, 1e-6f) << "+Y radial, " << i;
  for (int i = 0; i < 3; ++i) {
    float norm = 0.0f;
    // Sums down a column, since the columns are the turned axes. Each must keep the length 1.5, or
    // the turn would also stretch the instance.
    for (int j = 0; j < 3; ++j) norm += radial.rows[j][i] * radial.rows[j][i];
    EXPECT_NEAR(std::sqrt(norm), 1.5f, 1e-5f) << "the turn keeps axis " << i << "'s scale";
  }
  // Straight below the centre the full blend turns +Y over by half a turn.
  VolumeInstancingParams below = p;
  // One cell in x and z puts cell 0 at (0, -1, 0), exactly opposite to +Y. There the cross product
  // of the two directions vanishes and gives no axis to turn about, so this case needs its own
  // check; the copy keeps the full blend.
  below.resolution[0] = below.resolution[2] = 1;
  const VolumeInstancingCell flipped = volume_instancing_cell(below, 0, 0.75f);
  EXPECT_NEAR(flipped.rows[1][1], -1.5f, 1e-5f);
}

TEST(VoxelizerCells, TwinRules) {
  // The LOD is a blend weight between the exact and the filtered sample, clamped to 0 to 1: 0.5
  // gives 1 - 0.75 x 0.5 = 0.625, while 3 and -1 end at the filtered and the exact value.
  EXPECT_FLOAT_EQ(voxelizer_instancing_blend(1.0f, 0.25f, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(voxelizer_instancing_blend(1.0f, 0.25f, 0.5f), 0.625f);
  EXPECT_FLOAT_EQ(voxelizer_instancing_blend(1.0f, 0.25f, 3.0f), 0.25f);
  EXPECT_FLOAT_EQ(voxelizer_instancing_blend(1.0f, 0.25f, -1.0f), 1.0f);

  VoxelizerInstancingParams p;
  p.resolution[0] = p.resolution[1] = p.resolution[2] = 2;
  for (int i = 0; i < 3; ++i) p.base_scale[i] = 0.5f, p.scale_factor[i] = 1.0f + i;
  p.occupancy_lod = 0.0f;
  p.color_lod = 1.0f;
  p.occupancy_threshold = 0.25f;
  // The box is passed beside the block because it may come from the voxel grid instead of the
  // block's own variables. Cell 7 is (1, 1, 1), with cells of 1 x 2 x 3, so its centre is (10 +
  // 1.5, 20 + 3, 30 + 4.5).
  const float box_min[3] = {10.0f, 20.0f, 30.0f}, box_size[3] = {2.0f, 4.0f, 6.0f};
  VoxelizerInstancingSamples s;
  // The exact and filtered samples are kept apart to show which one is read. At occupancy LOD 0
  // the exact 0.5 passes the threshold 0.25, where the filtered 0 would not spawn; at colour LOD 1
  // the exact red of 9 must not show through.
  s.occupancy_exact = 0.5f;
  s.occupancy_filtered = 0.0f;
  s.color_exact[0] = 9.0f;
  s.color_filtered[0] = 0.25f, s.color_filtered[1] = 0.5f, s.color_filtered[2] = 2.0f;
  const VoxelizerInstancingCell c = voxelizer_instancing_cell(p, 7, box_min, box_size, s, 1.0f);
  ASSERT_TRUE(c.spawned);
  EXPECT_EQ(c.hash, 7u);
  const float centre[3] = {11.5f, 23.0f, 34.5f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(c.rows[i][3], centre[i]);
    EXPECT_FLOAT_EQ(c.rows[i][i], 0.5f * (1.0f + i) * 0.5f) << "scale x occupancy";
    EXPECT_FLOAT_EQ(c.color[i], s.color_filtered[i]) << "colour LOD 1 reads the filtered volume";
  }
  EXPECT_FLOAT_EQ(c.color[3], 1.0f);

  // The threshold is strict here as well, so at threshold 0 an empty voxel still spawns nothing. A
  // factor of 0 suppresses even a fully occupied voxel.
  const struct {
    float exact, threshold, factor;
    bool spawned;
  } rows[] = {{0.25f, 0.25f, 1.0f, false}, {0.26f, 0.25f, 1.0f, true}, {0.0f, 0.0f, 1.0f, false},
              {1.0f, 0.0f, 0.0f, false}, {1.0f, 0.0f, 0.1f, true}};
  for (const auto& row : rows) {
    s.occupancy_exact = row.exact;
    p.occupancy_threshold = row.threshold;
    EXPECT_EQ(voxelizer_instancing_cell(p, 0, box_min, box_size, s, row.factor).spawned, row.spawned)
        << row.exact << " against " << row.threshold << ", factor " << row.factor;
  }
}

}  // namespace

// The geometry and image generators on the CPU: their parameter blocks as offset tables,
// how they are built (variables, branches, pins, programs), the blocks filled from the
// variables (an infinite inverse decimation passes as written), the count clamps, what
// Process registers, the image grid's twin over its cells and the editor bounds, which
// ignore "Plane".
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "components/instancing/block_offsets.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_geometry.h"
#include "components/instancing/instancing_image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"

namespace {

using instancing_test::ExpectOffsets;

// The block keeps a 16-byte rhythm: a three-float member starts on a multiple of 16 and a scalar
// fills the 4 bytes left. "Scale" takes 16 to 28 and the alpha flag sits at 28; "Position
// Decimation" takes 32 to 44 and its flag sits at 44. A field added in the middle moves everything
// after it, so each row pairs the compiler's offset with the expected one.
TEST(GeometryImageBlocks, GeometryBlockOffsets) {
  using P = GeometryInstancingParams;
  // The last field starts at 76 and takes 4 bytes, which makes the size 80, or five groups of 16;
  // without it the block would end at 76.
  ExpectOffsets({{"seed", offsetof(P, seed), 0},
                 {"first entry", offsetof(P, first_entry), 4},
                 {"entry count", offsetof(P, entry_count), 8},
                 {"surface distance", offsetof(P, surface_distance), 12},
                 {"Scale", offsetof(P, scale), 16},
                 {"alpha to modifier factor", offsetof(P, alpha_to_factor), 28},
                 {"Position Decimation", offsetof(P, position_decimation), 32},
                 {"Position Based", offsetof(P, position_based), 44},
                 {"1 / Position Decimation", offsetof(P, inverse_position_decimation), 48},
                 {"Normal Decimation", offsetof(P, normal_decimation), 60},
                 {"1 / Normal Decimation", offsetof(P, inverse_normal_decimation), 64},
                 {"Normal Based", offsetof(P, normal_based), 68},
                 {"min face size", offsetof(P, min_face_size), 72},
                 {"zero", offsetof(P, reserved), 76},
                 {"size", sizeof(P), 80}});
}

// The two-float members share one group of 16 bytes ("Dimmensions" at 32, "Replicas" at 40), and
// from "Base Scale" on each member starts a group of its own. The five image sub-blocks follow
// from 144 in steps of 16, so the total is 144 + 5 x 16 = 224. The sub-block's own offsets are
// checked too, because a change inside it would shift all five images at once.
TEST(GeometryImageBlocks, ImageBlockOffsets) {
  using P = ImageInstancingParams;
  using I = ImageInstancingImageBlock;
  ExpectOffsets({{"zero", offsetof(P, reserved0), 0},
                 {"Scale Sampling", offsetof(P, scale_sampling), 4},
                 {"Rotation Sampling", offsetof(P, rotation_sampling), 8},
                 {"Color Sampling", offsetof(P, color_sampling), 12},
                 {"word 16", offsetof(P, displacement_sampling), 16},
                 {"Plane", offsetof(P, plane), 20},
                 {"Grid Pattern", offsetof(P, grid_pattern), 24},
                 {"Align Rotation To Image", offsetof(P, align_rotation), 28},
                 {"Dimmensions", offsetof(P, dimensions), 32},
                 {"Replicas", offsetof(P, replicas), 40},
                 {"Base Scale", offsetof(P, base_scale), 48},
                 {"Scale Factor", offsetof(P, scale_factor), 64},
                 {"Displacement Factor", offsetof(P, displacement_factor), 80},
                 {"Base Rotation", offsetof(P, base_rotation), 96},
                 {"Rotation Factor", offsetof(P, rotation_factor), 112},
                 {"Color Factor", offsetof(P, color_factor), 128},
                 {"colour image", offsetof(P, color), 144},
                 {"scale image", offsetof(P, scale), 160},
                 {"displacement image", offsetof(P, displacement), 176},
                 {"rotation image", offsetof(P, rotation), 192},
                 {"mask image", offsetof(P, mask), 208},
                 {"size", sizeof(P), 224},
                 {"image: flip", offsetof(I, flip_y), 0},
                 {"image: clip_01", offsetof(I, clip_01), 4},
                 {"image: remap_from", offsetof(I, remap_from), 8},
                 {"image: remap_to", offsetof(I, remap_to), 12}});
}

// Project contexts, the scene hierarchy and FrameItemList are global, so they are cleared both
// before and after a test; otherwise a test could see items or nodes left by an earlier one.
class GeometryImageTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    scene_hierarchy_clear();
    // Make looks its factories up in ComponentTypeRegistry, so the types have to be registered
    // before a test body runs.
    instancing_components_init();
    FrameItemList.clear();
  }
  void TearDown() override {
    FrameItemList.clear();
    scene_hierarchy_clear();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // Builds the component through the registry's factory, so a type index that leads to another
  // class shows up as a null result of the cast. The component is added to CurrentRoot, and the
  // tests never delete it themselves.
  template <typename T>
  T* Make(const std::string& name) {
    auto* made = dynamic_cast<T*>(ComponentTypeRegistry[T::kTypeIndex].factory(name));
    CurrentRoot->AddComponent(made);
    return made;
  }
  // Returns the names in the node's own order, so comparing with a literal list also fixes the
  // order of the variables, not just which ones exist. Child nodes are not walked and have to be
  // asked for separately.
  static std::vector<std::string> Names(const CvarTreeNode* node) {
    std::vector<std::string> out;
    for (const Cvar* v : node->variables) out.push_back(v->name);
    return out;
  }
};

// Covers what the constructor sets up, before any link or run: the variable tree, the pins in
// declaration order, the initial set and the two programs.
TEST_F(GeometryImageTest, GeometryIsBuiltAsItsRowSays) {
  const ComponentTypeInfo& info = ComponentTypeRegistry[instancinggeometryfx::kTypeIndex];
  EXPECT_EQ(info.type_name, std::string("InstancingGeometry"));
  EXPECT_EQ(info.category, 5);
  auto* g = Make<instancinggeometryfx>("G");
  ASSERT_NE(g, nullptr);
  CvarTreeNode* node = g->GetVariablesNode();
  EXPECT_EQ(Names(node), (std::vector<std::string>{"mode", "replicas", "Scale", "surface distance", "min face size",
                                                   "seed", "alpha to modifier factor", "Debug"}));
  ASSERT_EQ(node->children.size(), 1u);
  EXPECT_EQ(node->children[0]->name, "Duplicate Elimination");
  EXPECT_EQ(Names(node->children[0]),
            (std::vector<std::string>{"Position Based", "Position Decimation", "Normal Based", "Normal Decimation"}));
  // The status pointer leads to "Debug", a text the component writes while running, which is why
  // it is expected to be marked as unsaved.
  EXPECT_TRUE(g->debug.unsaved);
  EXPECT_EQ(g->status, &g->debug);
  for (const Cvar* v : {&g->surface_distance, &g->min_face_size, &g->seed}) EXPECT_TRUE(v->keyframeable) << v->name;
  EXPECT_FALSE(g->replicas.keyframeable);

  std::vector<std::string> inputs;
  for (const InputPin* pin : g->declared_inputs) inputs.push_back(pin->name);
  EXPECT_EQ(inputs, (std::vector<std::string>{"spawn_mf", "im", "fx_ent"}));
  EXPECT_EQ(g->source_input()->accepted_types, std::vector<int32_t>{PinTypeEffectEntity});
  EXPECT_EQ(g->resource().name, "G/internal");
  EXPECT_EQ(g->set()->count, 1000u) << "the initial set holds \"replicas\"";

  // Two programs, one per entry, each with its define set to "main".
  ASSERT_EQ(g->program_count(), 2u);
  // The define maps the name of one entry to "main", so each program is built around its own
  // entry. Program 0 is the random one and program 1 the all-faces one. A missing key makes at()
  // throw, which fails the test as well.
  EXPECT_EQ(g->program(0)->defines.at(kGeometryInstancingRandomEntry), "main");
  EXPECT_EQ(g->program(1)->defines.at(kGeometryInstancingAllFacesEntry), "main");
  EXPECT_EQ(g->program(0)->defines.count(kGeometryInstancingAllFacesEntry), 0u);
}

// Every value is picked so that a wrong conversion shows: fractions for the integer fields, values
// on both sides of one half for the switches, and a different number per axis to catch swapped
// components.
TEST_F(GeometryImageTest, GeometryBlockFromTheVariables) {
  auto* g = Make<instancinggeometryfx>("G");
  // The seed is truncated, not rounded: 42.9 has to arrive as 42.
  g->seed.value[0] = 42.9f;
  g->surface_distance.value[0] = 0.25f;
  const float scale[3] = {1.0f, 2.0f, 3.0f};
  for (int i = 0; i < 3; ++i) g->scale.value[i] = scale[i];
  g->alpha_to_factor.value[0] = 1.0f;
  g->position_decimation.value[0] = 2.0f;
  g->position_decimation.value[1] = 0.0f;  // an infinite inverse, passed as written
  g->position_decimation.value[2] = 0.5f;
  // Switches are on only strictly above one half, so 0.6 gives 1 here while the 0.5 of "Normal
  // Based" gives 0.
  g->position_based.value[0] = 0.6f;
  g->normal_based.value[0] = 0.5f;  // not above one half: off
  g->normal_decimation.value[0] = 4.0f;
  g->min_face_size.value[0] = 0.125f;

  const GeometryInstancingParams p = g->Params();
  EXPECT_EQ(p.seed, 42);
  // No source is linked in this test, and the entry range stays at zero.
  EXPECT_EQ(p.first_entry, 0);
  EXPECT_EQ(p.entry_count, 0);
  EXPECT_FLOAT_EQ(p.surface_distance, 0.25f);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p.scale[i], scale[i]);
  EXPECT_EQ(p.alpha_to_factor, 1);
  EXPECT_EQ(p.position_based, 1);
  // The inverses are taken per axis: 1 / 2 = 0.5, 1 / 0 = infinity and 1 / 0.5 = 2. The zero is
  // not replaced by a small number on the way.
  EXPECT_FLOAT_EQ(p.inverse_position_decimation[0], 0.5f);
  EXPECT_EQ(p.inverse_position_decimation[1], std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(p.inverse_position_decimation[2], 2.0f);
  EXPECT_EQ(p.normal_based, 0);
  EXPECT_FLOAT_EQ(p.normal_decimation, 4.0f);
  EXPECT_FLOAT_EQ(p.inverse_normal_decimation, 0.25f);
  EXPECT_FLOAT_EQ(p.min_face_size, 0.125f);
  EXPECT_EQ(p.reserved, 0);
}

// The count is truncated and held between 0 and 1048576: 12.9 gives 12, -5 gives 0 and 2000000
// gives the upper limit. Zero is a valid count here, unlike the image grid, where an axis never
// falls below one.
TEST_F(GeometryImageTest, GeometryCountsAreClamped) {
  auto* g = Make<instancinggeometryfx>("G");
  const struct {
    float replicas;
    uint32_t count;
  } rows[] = {{2000000.0f, 1048576}, {1048576.0f, 1048576}, {0.0f, 0}, {-5.0f, 0}, {12.9f, 12}};
  for (const auto& row : rows) {
    g->replicas.value[0] = row.replicas;
    EXPECT_EQ(g->Count(), row.count) << row.replicas;
  }
}

// The task runs after the source's Geometry stage when "fx_ent" is linked, with no
// dependency otherwise.
TEST_F(GeometryImageTest, GeometryProcessRegistersATask) {
  // Process is called twice on the same generator, first unlinked and then linked, with a fresh
  // FrameRenderLists each time so that the second check does not count the first task.
  auto* g = Make<instancinggeometryfx>("G");
  auto* source = Make<instancinggeometryfx>("Source");  // any component owning an output
  FrameRenderLists lists;
  g->Process(&lists, Timestep{});
  ASSERT_EQ(lists.tasks.size(), 1u);
  EXPECT_TRUE(lists.tasks[0].dependencies.empty());
  EXPECT_EQ(g->Source(), nullptr);

  // The link is stored as the id of the source's output pin, and Source() finds the component
  // owning that pin. The dependency has to name that owner, or the task could run before the
  // source's geometry is ready.
  g->source_input()->connections = {source->output()->id};
  EXPECT_EQ(g->Source(), source);
  FrameRenderLists linked;
  g->Process(&linked, Timestep{});
  ASSERT_EQ(linked.tasks.size(), 1u);
  ASSERT_EQ(linked.tasks[0].dependencies.size(), 1u);
  EXPECT_EQ(linked.tasks[0].dependencies[0].owner, source);
  EXPECT_EQ(linked.tasks[0].dependencies[0].pass, 3);
}

// The twin's placement: on the face, +Y along its normal, scaled, moved off the surface.
TEST(GeometryPlacement, PointsLieOnTheFaceWithYAlongTheNormal) {
  // A right triangle with two legs of length 2 in the plane y = 0. The cross product of b - a and
  // c - a is (0, 4, 0), so the normal is +Y and the area is half of 4, the 2 expected below.
  // Swapping b and c would turn the normal to -Y.
  const float a[3] = {0.0f, 0.0f, 0.0f}, b[3] = {2.0f, 0.0f, 0.0f}, c[3] = {0.0f, 0.0f, -2.0f};  // normal +Y
  GeometryInstancingParams p;
  p.surface_distance = 0.5f;
  p.scale[0] = 1.0f, p.scale[1] = 3.0f, p.scale[2] = 2.0f;
  for (uint32_t id = 0; id < 64; ++id) {
    // The hash picks the point on the face, so 64 ids try 64 hashes; passing false asks for such a
    // point, while true further down asks for the centroid.
    const GeometryInstancePlacement got = geometry_instancing_place(a, b, c, geometry_instancing_hash(50, id), false, p);
    SCOPED_TRACE(id);
    EXPECT_FLOAT_EQ(got.area, 2.0f);
    EXPECT_NEAR(got.normal[1], 1.0f, 1e-6f);
    // Column 3 holds the position. The face lies at y = 0, so the height is the surface distance
    // alone.
    EXPECT_NEAR(got.rows[1][3], 0.5f, 1e-6f);
    const float x = got.rows[0][3], z = got.rows[2][3];
    // With legs along +X and -Z the triangle is x >= 0, z <= 0 and x - z <= 2; the three checks
    // are its three edges, with a little room for rounding.
    EXPECT_GE(x, -1e-6f);
    EXPECT_LE(z, 1e-6f);
    EXPECT_LE(x - z, 2.0f + 1e-5f) << "inside the triangle";
    // Column 1 (the instance's Y) is the normal times the Y scale.
    EXPECT_NEAR(got.rows[0][1], 0.0f, 1e-6f);
    EXPECT_NEAR(got.rows[1][1], 3.0f, 1e-6f);
    EXPECT_NEAR(got.rows[2][1], 0.0f, 1e-6f);
  }
  // The centroid is the mean of the corners: x = (0 + 2 + 0) / 3 and z = (0 + 0 - 2) / 3. The hash
  // passed is 0, as the centroid does not depend on it.
  const GeometryInstancePlacement centre = geometry_instancing_place(a, b, c, 0, true, p);
  EXPECT_NEAR(centre.rows[0][3], 2.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(centre.rows[2][3], -2.0f / 3.0f, 1e-6f);
  // Different seeds give different instances.
  EXPECT_NE(geometry_instancing_hash(50, 0), geometry_instancing_hash(51, 0));
}

TEST_F(GeometryImageTest, ImageIsBuiltAsItsRowSays) {
  const ComponentTypeInfo& info = ComponentTypeRegistry[instancingimagefx::kTypeIndex];
  EXPECT_EQ(info.type_name, std::string("InstancingImage"));
  auto* g = Make<instancingimagefx>("I");
  EXPECT_EQ(Names(g->GetVariablesNode()),
            (std::vector<std::string>{"Plane", "Scale Image", "Scale Sampling", "Rotation Image", "Rotation Sampling",
                                      "Align Rotation To Image", "Color Image", "Color Sampling", "Color Factor",
                                      "Displacement Image", "Displacement Sampling", "Mask Image", "Grid Pattern",
                                      "Dimmensions", "Base Scale", "Scale Factor", "Base Rotation", "Rotation Factor",
                                      "Displacement Factor", "Replicas"}));
  // The four images that steer placement carry the texture options, which are the clip and remap
  // settings read again in ImageBlockAndCount; the colour image does not.
  for (const Cvar* v : {&g->scale_image, &g->rotation_image, &g->displacement_image, &g->mask_image})
    EXPECT_TRUE(v->texture_options) << v->name;
  EXPECT_FALSE(g->color_image.texture_options);
  EXPECT_EQ(g->scale_image.resource_type, PinTypeTexture);
  EXPECT_EQ(g->status, nullptr) << "no status text";
  EXPECT_EQ(g->set()->count, 32u);
  ASSERT_EQ(g->program_count(), 1u);
  std::vector<std::string> inputs;
  for (const InputPin* pin : g->declared_inputs) inputs.push_back(pin->name);
  EXPECT_EQ(inputs, (std::vector<std::string>{"spawn_mf", "im"}));

  // Unlike the geometry generator, which registers a task, this one registers an ordinary render
  // item with itself as the owner.
  FrameRenderLists lists;
  g->Process(&lists, Timestep{});
  ASSERT_EQ(lists.items.size(), 1u);
  EXPECT_EQ(lists.items[0].kind, RenderItemKind::Ordinary);
  EXPECT_EQ(lists.items[0].owner, g);
}

TEST_F(GeometryImageTest, ImageBlockAndCount) {
  auto* g = Make<instancingimagefx>("I");
  g->displacement_sampling.value[0] = 1.0f;  // saved, never passed
  // Rotations are typed in degrees and passed in half turns: 90 / 180 = 0.5 and -180 / 180 = -1.
  g->base_rotation.value[0] = 90.0f;
  g->rotation_factor.value[2] = -180.0f;
  g->align_rotation.value[0] = 0.0f;
  // Only the scale image is changed, so the colour block's clip flag staying 0 shows that each
  // image fills its own sub-block.
  g->scale_image.clip_01 = 1;
  g->scale_image.remap_from = 0.25f;
  g->scale_image.remap_to = 0.75f;
  const ImageInstancingParams p = g->Params();
  EXPECT_EQ(p.displacement_sampling, 0);
  EXPECT_FLOAT_EQ(p.base_rotation[0], 0.5f);
  EXPECT_FLOAT_EQ(p.rotation_factor[2], -1.0f);
  EXPECT_EQ(p.align_rotation, 0);
  EXPECT_EQ(p.scale.clip_01, 1);
  EXPECT_FLOAT_EQ(p.scale.remap_from, 0.25f);
  EXPECT_FLOAT_EQ(p.scale.remap_to, 0.75f);
  EXPECT_EQ(p.color.clip_01, 0);
  // "Plane" is not set in this test, so 2 is its default, the XY plane in the table of ImageCells.
  EXPECT_EQ(p.plane, 2);

  const struct {
    float x, y;
    // Each axis is truncated and raised to at least 1 before the two are multiplied: 0 x 5 counts
    // as 1 x 5 = 5, 2.9 x 3.9 as 2 x 3 = 6, and -4 x -1 as 1 x 1 = 1. Multiplying first would give
    // 11 and 4 for the last two.
    uint32_t count;
  } rows[] = {{0.0f, 5.0f, 5}, {8.0f, 8.0f, 64}, {2.9f, 3.9f, 6}, {-4.0f, -1.0f, 1}, {1024.0f, 1024.0f, 1048576}};
  for (const auto& row : rows) {
    g->replicas.value[0] = row.x;
    g->replicas.value[1] = row.y;
    EXPECT_EQ(g->Count(), row.count) << row.x << " x " << row.y;
  }
}

// The grid's cells, their uv and the twin's values from chosen samples.
TEST(ImageCells, TwinOverTheGrid) {
  // Four columns by two rows over an 8 x 4 rectangle make every cell 2 x 2 units, which keeps the
  // expected positions whole numbers.
  ImageInstancingParams p;
  p.replicas[0] = 4;
  p.replicas[1] = 2;
  p.dimensions[0] = 8.0f;
  p.dimensions[1] = 4.0f;
  for (int i = 0; i < 3; ++i) p.scale_factor[i] = 2.0f, p.base_scale[i] = 0.5f, p.displacement_factor[i] = 3.0f;
  p.color_factor[0] = 0.5f;
  ImageInstancingSamples s{};
  for (int i = 0; i < 4; ++i) s.color[i] = 0.0f, s.scale[i] = 1.0f, s.mask[i] = 1.0f, s.displacement[i] = 1.0f;

  // A cell number splits into column = cell % 4 and row = cell / 4, and uv is the cell's centre.
  // Cell 5 is column 1, row 1: u = 1.5 / 4 = 0.375 and v = 1.5 / 2 = 0.75. The position is (u -
  // 0.5) x 8 = -1 and (v - 0.5) x 4 = 1, and the displacement 3 x 1 goes along the plane's normal.
  // The odd-row shift adds 0.125 to u, which moves x from -1 to 0.
  const struct {
    int plane, grid;
    uint32_t cell;
    float uv[2];
    float position[3];
  } rows[] = {
      {2, 0, 0, {0.125f, 0.25f}, {-3.0f, -1.0f, 3.0f}},  // XY: u on X, v on Y, displaced along Z
      {2, 0, 5, {0.375f, 0.75f}, {-1.0f, 1.0f, 3.0f}},
      {2, 1, 5, {0.5f, 0.75f}, {0.0f, 1.0f, 3.0f}},  // odd row shifted half a cell
      {2, 1, 1, {0.375f, 0.25f}, {-1.0f, -1.0f, 3.0f}},  // even row not
      {1, 0, 0, {0.125f, 0.25f}, {-3.0f, 3.0f, -1.0f}},  // XZ: normal Y
      {0, 0, 0, {0.125f, 0.25f}, {3.0f, -3.0f, -1.0f}},  // YZ: normal X
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "plane " << row.plane << " grid " << row.grid << " cell " << row.cell);
    p.plane = row.plane;
    p.grid_pattern = row.grid;
    const ImageInstancingCell got = image_instancing_cell(p, row.cell, s);
    ASSERT_TRUE(got.spawned);
    EXPECT_FLOAT_EQ(got.uv[0], row.uv[0]);
    EXPECT_FLOAT_EQ(got.uv[1], row.uv[1]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.rows[i][3], row.position[i], 1e-5f) << i;
    // The diagonal equals the scale only while no rotation is applied; the test leaves the
    // rotation fields alone, and a rotation set above would break this check.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.rows[i][i], 2.5f, 1e-5f) << "scale 0.5 + 2 x 1";
    // The colour sample is 0 and the result is still the factor 0.5, so the two are not simply
    // multiplied here.
    EXPECT_FLOAT_EQ(got.color[0], 0.5f);
  }
  // A mask at or below one half spawns nothing; clip and remap come before the test.
  s.mask[0] = s.mask[1] = s.mask[2] = 0.5f;
  // The plane and grid pattern are those of the last table row; neither matters for the mask. The
  // comparison is strict, so exactly 0.5 does not spawn.
  EXPECT_FALSE(image_instancing_cell(p, 0, s).spawned);
  // The remap runs from remap_from to remap_to, here 0.5 + 0.5 x (1 - 0.5) = 0.75, which passes
  // the test.
  p.mask.remap_from = 0.5f;  // 0.5 -> 0.75
  EXPECT_TRUE(image_instancing_cell(p, 0, s).spawned);
  s.mask[0] = s.mask[1] = s.mask[2] = 3.0f;
  p.mask.remap_from = 0.0f;
  p.mask.remap_to = 0.5f;  // 3 -> 1.5 unclipped, 1 -> 0.5 clipped
  EXPECT_TRUE(image_instancing_cell(p, 0, s).spawned);
  // Clipping acts on the sample before the remap: 3 becomes 1 and then 0.5, which is not above one
  // half. Clipped after the remap, 1.5 would become 1 and the cell would still spawn.
  p.mask.clip_01 = 1;
  EXPECT_FALSE(image_instancing_cell(p, 0, s).spawned);
}

// The editor's bounds: the "Dimmensions" rectangle in local XY whatever the plane, once
// per downstream renderer with that renderer's transform.
TEST_F(GeometryImageTest, ImageBoundsIgnoreThePlane) {
  auto* g = Make<instancingimagefx>("I");
  g->dimensions.value[0] = 6.0f;
  g->dimensions.value[1] = 2.0f;
  auto* renderer = Make<instancinggeometryfx>("R");  // a stand-in consumer, retyped as a mesh renderer
  // The generator gives one item per downstream renderer, found through the link to its output, so
  // without the changed type index and the connection there would be nothing to check.
  renderer->type_index = 1;
  renderer->source_input()->connections = {g->output()->id};
  Matrix transform = matIdentity();
  transform.m[3] = 4.0f;
  // The node stores a pointer to the local matrix, so `transform` has to stay alive for as long as
  // PushFrameItems is called.
  scene_hierarchy_get_node(renderer).transform = &transform;

  for (int plane = 0; plane < 3; ++plane) {
    SCOPED_TRACE(plane);
    // PushFrameItems appends to the global list, so without this the second plane would find two
    // items instead of one.
    FrameItemList.clear();
    g->plane.value[0] = static_cast<float>(plane);
    g->PushFrameItems();
    ASSERT_EQ(FrameItemList.size(), 1u);
    const FrameItem& item = FrameItemList[0];
    EXPECT_EQ(item.component, g->instance_id);
    EXPECT_EQ(item.index, -1);
    float bounds[6];
    std::memcpy(bounds, item.bounds, sizeof(bounds));
    // Minimum corner first, then maximum: half of 6 x 2 on either side of the origin, flat in Z.
    // The same numbers are expected for all three planes.
    const float expected[6] = {-3.0f, -1.0f, 0.0f, 3.0f, 1.0f, 0.0f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(bounds[i], expected[i]) << i;
    // The renderer's translation of 4 along X appears in the world matrix only; the local matrix
    // and the bounds stay free of it, so it is not applied twice.
    EXPECT_FLOAT_EQ(item.world.m[3], 4.0f);
    EXPECT_FLOAT_EQ(item.local.m[3], 0.0f);
  }
}

}  // namespace

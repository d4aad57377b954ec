// The replicator and the path generator without a device: how each is built (variables,
// pins, set, registry row), what Process registers, the path's frame item, and the path
// frame that turns a replica along its direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_path.h"
#include "components/instancing/replicator.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"

namespace {

// Builds the two list generators through their registry rows, so that each test sees a component
// exactly as its factory hands it over. The fixture gives each test a current project and an empty
// FrameItemList, and the tests make their components with Make and check them through the shared
// Expect helpers. One test then runs the callbacks that Process leaves in the render lists, by
// hand and with chosen pass numbers. The last calls the frame function directly and needs no
// component.
class ReplicatorPathTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    // Must come before Make, which calls the factory found in the registry row.
    instancing_components_init();
    FrameItemList.clear();
  }
  void TearDown() override {
    FrameItemList.clear();
    project_contexts_reset_for_tests();
    // The registry is global and outlives the fixture, so the factories of both rows are taken out
    // again; otherwise a later test would find them still set.
    for (int32_t row : {replicatorfx::kTypeIndex, instancingpathfx::kTypeIndex})
      component_type_set_factory_for_tests(row, nullptr);
    CoreTest::TearDown();
  }
  template <typename T>
  T* Make(const std::string& name) {
    // Going through the registry row tests the factory as well as the class. The cast gives null
    // if the row builds some other type. The factory itself must be set, which the two built-as
    // tests assert before they call this.
    auto* made = dynamic_cast<T*>(ComponentTypeRegistry[T::kTypeIndex].factory(name));
    CurrentRoot->AddComponent(made);
    return made;
  }
};

// One expected variable. Leaving min and max equal, as the defaults do, means the limits are not
// compared: "radius" with -1000 and 1000 has them checked, "replicas" does not.
struct VariableRow {
  const char* name;
  int32_t type;
  float value[4];
  bool keyframeable;
  float min = 0.0f;
  float max = 0.0f;
};

// Compares by position, so the order of the variables counts as well as their contents. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void ExpectVariables(InstancingGenerator* g, const std::vector<VariableRow>& rows) {
  const std::vector<Cvar*>& got = g->GetVariablesNode()->variables;
  ASSERT_EQ(got.size(), rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].name);
    EXPECT_EQ(got[k]->name, rows[k].name);
    EXPECT_EQ(got[k]->type, rows[k].type);
    // Scalar rows give one number and the language fills the rest with zeros, so {10} also demands
    // that the second and third components are 0.
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(got[k]->value[c], rows[k].value[c]) << c;
    EXPECT_EQ(got[k]->keyframeable, rows[k].keyframeable);
    if (rows[k].min != rows[k].max) {
      EXPECT_FLOAT_EQ(got[k]->min, rows[k].min);
      EXPECT_FLOAT_EQ(got[k]->max, rows[k].max);
    }
  }
}

// Pins and set as every list generator has them: "im" alone in, "inst" out.
void ExpectListGeneratorPins(InstancingGenerator* g, const std::string& resource, uint32_t count) {
  // Fatal, since the next line indexes the first pin.
  ASSERT_EQ(g->declared_inputs.size(), 1u);
  EXPECT_EQ(g->declared_inputs[0]->name, "im");
  EXPECT_EQ(g->im_input()->accepted_types, (std::vector<int32_t>{PinTypeInstanceModifier, PinTypeModifierFactor}));
  EXPECT_EQ(g->spawn_input(), nullptr);
  EXPECT_EQ(g->output()->name, "inst");
  EXPECT_EQ(g->output()->type, PinTypeInstances);
  EXPECT_EQ(g->resource().name, resource);
  ASSERT_NE(g->set(), nullptr);
  // The set has its size from construction on, before any run: 1 for the replicator, whose
  // replicas default to 1, 1, 1, and 10 for the path, whose Replicas default to 10.
  EXPECT_EQ(g->set()->count, count);
  EXPECT_EQ(g->rebuild_countdown, 1);
}

TEST_F(ReplicatorPathTest, ReplicatorIsBuiltAsItsRowSays) {
  const ComponentTypeInfo& info = ComponentTypeRegistry[replicatorfx::kTypeIndex];
  EXPECT_EQ(info.type_name, std::string("Replicator"));
  EXPECT_EQ(info.category, 5);
  ASSERT_NE(info.factory, nullptr);
  auto* r = Make<replicatorfx>("R");
  ExpectVariables(r, {
                         {"type", CvarTypeChoice, {0}, false},
                         {"instance position", CvarTypeVec3, {0, 0, 0}, true},
                         {"instance scale", CvarTypeVec3, {1, 1, 1}, true},
                         {"instance rotation", CvarTypeVec3, {0, 0, 0}, true},
                         {"replicas", CvarTypeVec3, {1, 1, 1}, true},
                         {"exterior only", CvarTypeBool, {0}, false},
                         {"radius", CvarTypeFloat, {0}, false, -1000.0f, 1000.0f},
                     });
  // The options are a list of C strings ended by a null pointer, so the list itself must exist
  // before its entries are read, and the check of entry 3 proves there are just three choices.
  ASSERT_NE(r->type.options, nullptr);
  EXPECT_EQ(std::string(r->type.options[0]), "grid");
  EXPECT_EQ(std::string(r->type.options[1]), "radial");
  EXPECT_EQ(std::string(r->type.options[2]), "circular");
  EXPECT_EQ(r->type.options[3], nullptr);
  ExpectListGeneratorPins(r, "R/internal", 1);
  EXPECT_TRUE(r->pattern_due) << "the first run lays the pattern out";
  Cvar *p = nullptr, *q = nullptr, *s = nullptr;
  EXPECT_FALSE(r->GetTransformVariables(&p, &q, &s)) << "no gizmo";
}

TEST_F(ReplicatorPathTest, PathIsBuiltAsItsRowSays) {
  const ComponentTypeInfo& info = ComponentTypeRegistry[instancingpathfx::kTypeIndex];
  EXPECT_EQ(info.type_name, std::string("InstancingPath"));
  EXPECT_EQ(info.category, 5);
  ASSERT_NE(info.factory, nullptr);
  auto* path = Make<instancingpathfx>("Path");
  ExpectVariables(path, {
                            {"Position", CvarTypeVec3, {0, 0, 0}, true},
                            {"Rotation", CvarTypeVec3, {0, 0, 0}, true},
                            {"Scale", CvarTypeVec3, {1, 1, 1}, true},
                            {"Replicas", CvarTypeInt, {10}, true},
                            {"Time Base", CvarTypeFloat, {0}, true, 0.0f, 500.0f},
                            {"Time Step", CvarTypeFloat, {0.1f}, true, 0.0f, 5.0f},
                        });
  ExpectListGeneratorPins(path, "Path/internal", 10);
  Cvar *p = nullptr, *r = nullptr, *s = nullptr;
  EXPECT_TRUE(path->GetTransformVariables(&p, &r, &s));
  // The addresses are compared, not the values: a caller that writes through these pointers
  // changes the path's own variables.
  EXPECT_EQ(p, &path->position);
  EXPECT_EQ(r, &path->rotation);
  EXPECT_EQ(s, &path->scale);
}

// The replicator runs as one task of its own; the path as a scene item placed by its
// own transform, run in the Geometry pass alone, where it adds one frame item.
TEST_F(ReplicatorPathTest, WhatProcessRegisters) {
  auto* r = Make<replicatorfx>("R");
  FrameRenderLists lists;
  r->Process(&lists, Timestep{});
  EXPECT_TRUE(lists.items.empty());
  ASSERT_EQ(lists.tasks.size(), 1u);
  EXPECT_EQ(lists.tasks[0].owner, r);
  EXPECT_TRUE(lists.tasks[0].dependencies.empty());
  ASSERT_TRUE(lists.tasks[0].callback);
  // Process only queues the work; the pattern stays due until the callback is called.
  lists.tasks[0].callback(nullptr, Timestep{});
  EXPECT_FALSE(r->pattern_due) << "the task is a run";

  auto* path = Make<instancingpathfx>("Path");
  const float position[3] = {1, 2, 3}, rotation[3] = {0, 0, 90}, scale[3] = {2, 3, 4};
  std::copy(position, position + 3, path->position.value);
  std::copy(rotation, rotation + 3, path->rotation.value);
  std::copy(scale, scale + 3, path->scale.value);
  // T x R x S worked out by hand: a quarter turn about z, its columns scaled.
  const float want[16] = {0, -3, 0, 1, 2, 0, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1};
  FrameRenderLists path_lists;
  path->Process(&path_lists, Timestep{});
  EXPECT_TRUE(path_lists.tasks.empty());
  ASSERT_EQ(path_lists.items.size(), 1u);
  const RenderItem& item = path_lists.items[0];
  EXPECT_EQ(item.owner, path);
  EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
  EXPECT_TRUE(item.dependencies.empty());
  // The matrix is stored row by row, so the position 1, 2, 3 sits at indices 3, 7 and 11. The
  // first column is the x axis turned onto y and scaled by 2, which puts the 2 at index 4; the y
  // axis turns onto -x and is scaled by 3, giving -3 at index 1.
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(item.transform.m[k], want[k], 1e-6f) << k;

  Matrix world = matIdentity();
  // A shift the path itself does not have keeps the two matrices of the frame item apart: were
  // world multiplied into local, local.m[3] would be 8 and not 1.
  world.at(0, 3) = 7.0f;
  int camera_stand_in = 0;
  // Only the address matters, as it is later compared with the frame item's owner. There is no
  // Camera behind it, so the callback must not read through the pointer.
  auto* camera = reinterpret_cast<Camera*>(&camera_stand_in);
  // Pass 3 is left out here and run by itself below, so an item added by another pass shows up as
  // a list that is not empty.
  for (int32_t pass : {0, 1, 2, 4, 5}) item.callback(camera, world, pass, Timestep{});
  EXPECT_TRUE(FrameItemList.empty()) << "only the Geometry pass runs it";
  item.callback(camera, world, 3, Timestep{});
  ASSERT_EQ(FrameItemList.size(), 1u);
  const FrameItem& f = FrameItemList[0];
  EXPECT_EQ(f.index, -1);
  EXPECT_EQ(f.component, path->instance_id);
  EXPECT_EQ(f.owner, static_cast<void*>(camera));
  EXPECT_EQ(f.value, 0);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(f.local.m[k], want[k], 1e-6f) << "local " << k;
  // Compared exactly because world is handed through unchanged, while local comes out of a
  // computed rotation and needs a tolerance.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(f.world.m[k], world.m[k]) << "world " << k;
  const float bounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  // Compares the bytes of all six floats at once: a unit cube centred on the origin, minimum
  // corner first, untouched by the path's scale.
  EXPECT_EQ(std::memcmp(f.bounds, bounds, sizeof(bounds)), 0);
}

// Where the path frame sends the replica's local axes (its columns), by direction and
// roll: the direction becomes +Z, the roll's (sin, cos, 0) made perpendicular becomes +Y
// and +X is Y x Z. A step of 0.01 or less leaves the identity.
TEST_F(ReplicatorPathTest, PathFrameTurnsAlongTheDirection) {
  // One direction and roll with the three columns expected. For +Z with roll 90 the roll vector is
  // (1, 0, 0), already perpendicular, so it is Y, and Y x Z gives X as (0, -1, 0). The slow
  // diagonal has length 0.005 x 1.732 = 0.0087 and stays the identity, though its components add
  // up to 0.015: the length is what counts. Its roll of 30 has no effect either.
  struct Row {
    const char* what;
    float d[3];
    float roll;
    float x[3], y[3], z[3];
  } rows[] = {
      {"along +X", {2, 0, 0}, 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
      {"along +Z", {0, 0, 0.5f}, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"along +Z, roll 90", {0, 0, 3}, 90, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {"along -Y, roll 90", {0, -1, 0}, 90, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
      {"just past the threshold", {0.0101f, 0, 0}, 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
      {"still", {0, 0, 0}, 45, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"0.01 exactly", {0.01f, 0, 0}, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"slow diagonal", {0.005f, 0.005f, 0.005f}, 30, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Matrix l = instancing_path_frame(row.d, row.roll);
    const float* axes[3] = {row.x, row.y, row.z};
    // Column c of the matrix is the image of local axis c, hence at(r, c) against axes[c][r];
    // swapping the two would test the inverse rotation.
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(l.at(r, c), axes[c][r], 1e-6f) << "axis " << c << " row " << r;
    // The frame only turns; it carries no translation, not even for a long step.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(l.at(r, 3), 0.0f);
  }
}

}  // namespace

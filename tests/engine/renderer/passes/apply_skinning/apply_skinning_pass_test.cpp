// GPU skinning on lavapipe with validation on: every card read back is compared with a
// CPU skinning of the same bind pose, joints and weights by the joint matrices of the
// CPU pose. A two-joint animated strip written here and imported, posed at several
// times (with hand-checked positions and normals); the Khronos skinned samples; card
// clamping on a 16-card geometry; joints past the skin and weightless vertices; no pass
// without a skin and an animation; two objects in one frame context (the mesh
// renderer's path) and none while a graphics pass draws; the 1024-joint clamp; the
// upload of a 3-joint skin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/entity.h"
#include "engine/core/import/gltf_animation.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/core/skinned_mesh.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/vertex_attribute.h"
#include "engine/renderer/passes/apply_skinning/apply_skinning_pass.h"
#include "support/gltf_import_fixture.h"
#include "support/gpu_buffer_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/skinned_tree.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::GltfWriter;
using testsupport::read_gpu_buffer;
using testsupport::SkinnedTree;
using testsupport::translation_matrix;
using State = testsupport::GltfImportState;

constexpr uint32_t kUntouched = 0xEEEEEEEEu;  // what outputs hold before a pass runs
constexpr uint64_t kParamsBytes = 65552;

std::vector<float> floats_of(const std::vector<uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::vector<float> read_floats(const GpuBuffer* buffer) { return floats_of(read_gpu_buffer(buffer)); }

bool untouched(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits == kUntouched;
}

// Positions and normals of vertices as skinning defines them: the sum of weight x
// joint matrix over the pairs whose joint is below the joint count; without weight the
// bind pose; normals through the blend's 3x3 block, renormalised.
struct Skinned {
  std::vector<float> positions, normals;
};

Skinned cpu_skin(const GeometryInformation* geometry, const Matrix* joints, uint32_t joint_count) {
  const uint32_t n = geometry->vertex_count;
  const auto* coords = static_cast<const float*>(geometry_find_attribute_data(geometry, "VTXCoordsCopy"));
  const auto* normals = static_cast<const float*>(geometry_find_attribute_data(geometry, "VTXNormalsCopy"));
  const auto* bones = static_cast<const uint16_t*>(geometry_find_attribute_data(geometry, "VTXBonesWeights"));
  Skinned out{std::vector<float>(coords, coords + 3 * n), std::vector<float>(normals, normals + 3 * n)};
  for (uint32_t v = 0; v < n; ++v) {
    float blend[16] = {};
    float total = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const uint32_t joint = bones[8 * v + 2 * k];
      const float weight = static_cast<float>(bones[8 * v + 2 * k + 1]) / 65535.0f;
      if (joint >= joint_count || !(weight > 0.0f)) continue;
      for (int i = 0; i < 16; ++i) blend[i] += weight * joints[joint].m[i];
      total += weight;
    }
    if (!(total > 0.0f)) continue;
    const float* p = coords + 3 * v;
    const float* nv = normals + 3 * v;
    float turned[3];
    for (int r = 0; r < 3; ++r) {
      out.positions[3 * v + r] =
          blend[4 * r] * p[0] + blend[4 * r + 1] * p[1] + blend[4 * r + 2] * p[2] + blend[4 * r + 3];
      turned[r] = blend[4 * r] * nv[0] + blend[4 * r + 1] * nv[1] + blend[4 * r + 2] * nv[2];
    }
    const float length = std::sqrt(turned[0] * turned[0] + turned[1] * turned[1] + turned[2] * turned[2]);
    if (length > 0.0f)
      for (int r = 0; r < 3; ++r) out.normals[3 * v + r] = turned[r] / length;
  }
  return out;
}

// The CPU reference of the object's skinning at the time (posing again gives the
// pose the pass uploaded: every call starts from the rest matrices).
Skinned reference_of(Object* object, float time) {
  std::vector<Matrix> joints(kMaxSkinningJoints);
  const uint32_t count = gltf_pose_first_skin(*object->skinned_mesh, time, joints.data(), kMaxSkinningJoints);
  return cpu_skin(object->geometry, joints.data(), count);
}

// Card `card` of an attribute read back, as floats (3 per vertex).
std::vector<float> card_of(const std::vector<float>& all, uint32_t vertex_count, uint32_t card) {
  const size_t first = size_t{card} * vertex_count * 3;
  return std::vector<float>(all.begin() + first, all.begin() + first + size_t{vertex_count} * 3);
}

void expect_near_all(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  int reported = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const float tolerance = 1e-4f * (1.0f + std::fabs(expected[i]));
    if (!(std::fabs(actual[i] - expected[i]) <= tolerance) && reported++ < 5) {
      ADD_FAILURE() << what << ": vertex " << i / 3 << " component " << i % 3 << " is " << actual[i] << ", expected "
                    << expected[i];
    }
  }
}

// A strip of six vertices up the y axis, 1 wide and 2 high, skinned to a base joint at
// the origin and a tip joint 1 up: the bottom row to the base, the middle half and half,
// the top row to the tip. The tip turns 90 degrees about z in the first second and back
// in the next (linear); the base steps to x = 0.5 at 1 second. Normals point along +x.
GltfWriter two_joint_strip(bool animated = true) {
  GltfWriter writer;
  const int positions = writer.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0}, "VEC3");
  const int normals = writer.add_floats({1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}, "VEC3");
  const int joints = writer.add_integers<uint16_t>(
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, GltfWriter::kUnsignedShort, "VEC4");
  const int weights = writer.add_floats(
      {1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4");
  const int indices = writer.add_integers<uint16_t>({0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}, GltfWriter::kUnsignedShort,
                                                    "SCALAR");
  writer.add_mesh({{"POSITION", positions}, {"NORMAL", normals}, {"JOINTS_0", joints}, {"WEIGHTS_0", weights}},
                  indices);
  writer.json()["meshes"][0]["name"] = "strip";
  writer.json()["nodes"][0]["skin"] = 0;
  writer.add("nodes", {{"name", "base"}, {"children", {2}}});
  writer.add("nodes", {{"name", "tip"}, {"translation", {0, 1, 0}}});
  // Inverse bind matrices, column by column: identity, and a translation by (0, -1, 0).
  const int binds = writer.add_floats(
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1}, "MAT4");
  writer.add("skins", {{"joints", {1, 2}}, {"inverseBindMatrices", binds}});
  if (animated) {
    const float s = std::sqrt(0.5f);
    const int turn_keys = writer.add_floats({0, 1, 2}, "SCALAR");
    const int turns = writer.add_floats({0, 0, 0, 1, 0, 0, s, s, 0, 0, 0, 1}, "VEC4");
    const int step_keys = writer.add_floats({0, 1}, "SCALAR");
    const int steps = writer.add_floats({0, 0, 0, 0.5f, 0, 0}, "VEC3");
    writer.add("animations",
               {{"samplers",
                 {{{"input", turn_keys}, {"output", turns}, {"interpolation", "LINEAR"}},
                  {{"input", step_keys}, {"output", steps}, {"interpolation", "STEP"}}}},
                {"channels",
                 {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}},
                  {{"sampler", 1}, {"target", {{"node", 1}, {"path", "translation"}}}}}}});
  }
  return writer;
}

VertexAttribute copy_attribute(const char* name) {
  VertexAttribute attribute;
  attribute.builtin_id = VTX_CUSTOM_ATTRIBUTE;
  attribute.component_type = 0;
  attribute.component_count = 3;
  attribute.name = name;
  return attribute;
}

// Joint and weight (in 65535ths) pairs of one vertex.
struct Bones {
  uint16_t pairs[8];
};

class ApplySkinningPass : public graphicstest::GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    state_.Begin();
  }
  void TearDown() override {
    for (Object* object : objects_) {
      geomDestroy(object->geometry);
      delete object;
    }
    state_.End();
    GraphicsPasses::TearDown();
  }

  // The level-0 object of the strip, imported from a written file.
  Object* ImportedStrip(bool animated = true) {
    const std::string name = animated ? "strip.gltf" : "still.gltf";
    EXPECT_TRUE(state_.Load(dir_, two_joint_strip(animated), name));
    ObjectListResource* mesh = State::Mesh(name + "/mesh/0/strip");
    if (!mesh || mesh->objects.empty()) {
      ADD_FAILURE() << "no strip";
      return nullptr;
    }
    return mesh->objects[0];
  }

  // A geometry of `cards` cards made here: vertex v's bind pose at (v + 1, (v + 1) / 2,
  // -(v + 1)) (never the origin, which a zero matrix would keep) with normal
  // (0, 1, 0), and the given bones (vertex v takes bones[v % size]).
  Object* HandMade(uint32_t vertices, int32_t cards, const std::vector<Bones>& bones, SkinnedMesh* skinned) {
    const AttributeList attributes = {BuiltinVertexAttributes[VTX_NORMALS], BuiltinVertexAttributes[VTX_COORDS],
                                      BuiltinVertexAttributes[VTX_BONES_WEIGHTS], copy_attribute("VTXCoordsCopy"),
                                      copy_attribute("VTXNormalsCopy")};
    GeometryInformation* geometry = geomCreate(vertices, cards, 0, 1, attributes);
    auto* coords = static_cast<float*>(geometry_find_attribute_data(geometry, "VTXCoordsCopy"));
    auto* normals = static_cast<float*>(geometry_find_attribute_data(geometry, "VTXNormalsCopy"));
    auto* pairs = static_cast<uint16_t*>(geometry_find_attribute_data(geometry, "VTXBonesWeights"));
    for (uint32_t v = 0; v < vertices; ++v) {
      const float a = static_cast<float>(v + 1);
      const float p[3] = {a, 0.5f * a, -a};
      const float n[3] = {0.0f, 1.0f, 0.0f};
      std::memcpy(coords + 3 * v, p, sizeof(p));
      std::memcpy(normals + 3 * v, n, sizeof(n));
      std::memcpy(pairs + 8 * v, bones[v % bones.size()].pairs, sizeof(Bones));
    }
    for (GpuBuffer* buffer : geometry->attribute_buffers)
      if (buffer) buffer->dirty = true;
    geomUpload(geometry, 0, vertices);
    auto* object = new Object();
    object->name = "hand made";
    object->geometry = geometry;
    object->skinned_mesh = skinned;
    objects_.push_back(object);
    return object;
  }

  // The pass as its callers record it: in a plain context of its own, nested in the
  // current context when there is one.
  static void Skin(Object* object, int32_t card, float time) {
    GFXAPI::ScopedPlainContext ctx;
    applySkinningRecord(ctx, {object, card, time});
  }

  static GpuBuffer* Coords(const Object* object) { return geometry_find_attribute(object->geometry, "VTXCoords"); }
  static GpuBuffer* Normals(const Object* object) { return geometry_find_attribute(object->geometry, "VTXNormals"); }
  static void FillOutputs(const Object* object) {
    testsupport::fill_gpu_buffer(Coords(object), kUntouched);
    testsupport::fill_gpu_buffer(Normals(object), kUntouched);
  }

  // Card 0 of the object read back against the CPU reference at the time.
  static void ExpectSkinned(Object* object, float time, const std::string& what) {
    const Skinned expected = reference_of(object, time);
    const uint32_t n = object->geometry->vertex_count;
    expect_near_all(card_of(read_floats(Coords(object)), n, 0), expected.positions, what + " positions");
    expect_near_all(card_of(read_floats(Normals(object)), n, 0), expected.normals, what + " normals");
  }

  State state_;
  std::vector<Object*> objects_;
};

// Both bones of the strip, by joint: the base alone, the tip alone, half and half.
const Bones kBase = {{0, 65535, 0, 0, 0, 0, 0, 0}};
const Bones kTip = {{1, 65535, 0, 0, 0, 0, 0, 0}};
const Bones kHalf = {{0, 32768, 1, 32767, 0, 0, 0, 0}};

TEST_F(ApplySkinningPass, ImportedStripFollowsItsAnimation) {
  Object* strip = ImportedStrip();
  ASSERT_NE(strip, nullptr);
  ASSERT_NE(strip->skinned_mesh, nullptr);
  const float s = std::sqrt(0.5f);
  // Hand-checked in the file's own coordinates (the skin's Y mirror undoes the
  // import's): at 1 s the tip has turned 90 degrees about its joint at (0.5, 1, 0).
  struct Row {
    float time;
    uint32_t vertex;
    float position[3];
    float normal[3];
  } rows[] = {
      {0.0f, 5, {1, 2, 0}, {1, 0, 0}},        // rest pose
      {0.0f, 3, {1, 1, 0}, {1, 0, 0}},
      {100.0f, 0, {0.5f, 0, 0}, {1, 0, 0}},   // the base stepped
      {100.0f, 5, {-0.5f, 2, 0}, {0, 1, 0}},  // the tip turned
      {100.0f, 4, {-0.5f, 1, 0}, {0, 1, 0}},
      {100.0f, 3, {1, 1.5f, 0}, {s, s, 0}},   // half and half
      {200.0f, 5, {1.5f, 2, 0}, {1, 0, 0}},   // turned back, the base still stepped
      {-30.0f, 5, {1, 2, 0}, {1, 0, 0}},      // negative: the first keys
      {2000.0f, 0, {0, 0, 0}, {1, 0, 0}},     // 1000 x duration: over again
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("time " + std::to_string(row.time) + " vertex " + std::to_string(row.vertex));
    Skin(strip, 0, row.time);
    const std::vector<float> positions = read_floats(Coords(strip));
    const std::vector<float> normals = read_floats(Normals(strip));
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(positions[3 * row.vertex + k], row.position[k], 1e-3f) << "position " << k;
      EXPECT_NEAR(normals[3 * row.vertex + k], row.normal[k], 1e-3f) << "normal " << k;
    }
    ExpectSkinned(strip, row.time, "whole strip");
  }
  for (float time : {37.0f, 50.0f, 150.0f, 175.0f, 1500.0f}) {
    Skin(strip, 0, time);
    ExpectSkinned(strip, time, "time " + std::to_string(time));
  }
}

TEST_F(ApplySkinningPass, KhronosSamplesMatchTheCpuSkinning) {
  struct Row {
    const char* folder;
    const char* file;
  } rows[] = {
      {"SimpleSkin/glTF", "SimpleSkin.gltf"},
      {"RiggedSimple/glTF-Binary", "RiggedSimple.glb"},
      {"CesiumMan/glTF-Binary", "CesiumMan.glb"},
  };
  const fs::path samples = testsupport::test_data_dir("gltf");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ASSERT_TRUE(fs::exists(samples / row.folder)) << "missing test data: " << samples / row.folder;
    const fs::path folder = dir_ / "assets" / "samples" / row.file;
    fs::create_directories(folder);
    fs::copy(samples / row.folder, folder, fs::copy_options::recursive);
    ASSERT_TRUE(cgltf_load_file("samples/" + std::string(row.file) + "/" + row.file));
    Object* object = nullptr;
    for (auto& [name, resource] : CurrentRegistry->resources) {
      auto* list = dynamic_cast<ObjectListResource*>(resource);
      if (list && name.rfind(row.file, 0) == 0 && !list->objects.empty() && list->objects[0]->skinned_mesh)
        object = list->objects[0];
    }
    ASSERT_NE(object, nullptr);
    const uint32_t n = object->geometry->vertex_count;
    const auto* bind = static_cast<const float*>(geometry_find_attribute_data(object->geometry, "VTXCoordsCopy"));
    float moved = 0.0f;  // the largest distance any vertex moved from its bind pose
    for (float time : {0.0f, 33.0f, 120.0f, 250.0f, 399.0f}) {
      Skin(object, 0, time);
      ExpectSkinned(object, time, "time " + std::to_string(time));
      const std::vector<float> positions = read_floats(Coords(object));
      for (uint32_t i = 0; i < 3 * n; ++i) moved = std::max(moved, std::fabs(positions[i] - bind[i]));
    }
    EXPECT_GT(moved, 1e-2f) << "nothing moved";
  }
}

TEST_F(ApplySkinningPass, CardIsClampedToTheGeometrysCards) {
  Object* strip = ImportedStrip();
  ASSERT_NE(strip, nullptr);
  // 40 vertices: two groups, the second returning early for its last 24.
  Object* object = HandMade(40, 16, {kBase, kTip, kHalf}, strip->skinned_mesh);
  struct Row {
    int32_t card;
    uint32_t written;
  } rows[] = {{20, 15}, {-3, 0}, {7, 7}, {15, 15}};
  const uint32_t n = object->geometry->vertex_count;
  const Skinned expected = reference_of(object, 100.0f);
  for (const Row& row : rows) {
    SCOPED_TRACE("card " + std::to_string(row.card));
    FillOutputs(object);
    Skin(object, row.card, 100.0f);
    const std::vector<float> positions = read_floats(Coords(object));
    const std::vector<float> normals = read_floats(Normals(object));
    for (uint32_t card = 0; card < 16; ++card) {
      if (card == row.written) {
        expect_near_all(card_of(positions, n, card), expected.positions, "written card positions");
        expect_near_all(card_of(normals, n, card), expected.normals, "written card normals");
        continue;
      }
      for (float value : card_of(positions, n, card)) ASSERT_TRUE(untouched(value)) << "card " << card << " written";
      for (float value : card_of(normals, n, card)) ASSERT_TRUE(untouched(value)) << "card " << card << " written";
    }
    for (size_t i = size_t{16} * n * 3; i < positions.size(); ++i)
      ASSERT_TRUE(untouched(positions[i])) << "past the cards";
  }
}

TEST_F(ApplySkinningPass, JointsPastTheSkinAddNothingAndWeightlessVerticesStay) {
  Object* strip = ImportedStrip();
  ASSERT_NE(strip, nullptr);
  const std::vector<Bones> bones = {
      {{5, 65535, 0, 0, 0, 0, 0, 0}},            // joint 5 of a 2-joint skin: ignored, bind pose
      {{0, 32768, 7, 32767, 0, 0, 0, 0}},        // half to the base, half ignored
      {{0, 0, 1, 0, 0, 0, 0, 0}},                // no weight at all: bind pose
      {{1, 65535, 0, 0, 0, 0, 0, 0}},            // the tip
      {{65535, 65535, 65535, 65535, 2, 65535, 3, 65535}},  // only joints past the skin
  };
  Object* object = HandMade(5, 1, bones, strip->skinned_mesh);
  Skin(object, 0, 100.0f);
  ExpectSkinned(object, 100.0f, "all vertices");

  const std::vector<float> positions = read_floats(Coords(object));
  const std::vector<float> normals = read_floats(Normals(object));
  const auto* bind = static_cast<const float*>(geometry_find_attribute_data(object->geometry, "VTXCoordsCopy"));
  for (uint32_t v : {0u, 2u, 4u}) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(positions[3 * v + k], bind[3 * v + k]) << "vertex " << v << " left its bind pose";
      EXPECT_EQ(normals[3 * v + k], k == 1 ? 1.0f : 0.0f) << "vertex " << v << " normal";
    }
  }
  // Vertex 1 keeps only its half weight: half of where the base alone takes it.
  std::vector<Matrix> joints(2);
  gltf_pose_first_skin(*strip->skinned_mesh, 100.0f, joints.data(), 2);
  for (int r = 0; r < 3; ++r) {
    const float full = joints[0].at(r, 0) * 2 + joints[0].at(r, 1) * 1 + joints[0].at(r, 2) * -2 + joints[0].at(r, 3);
    EXPECT_NEAR(positions[3 + r], full * 32768.0f / 65535.0f, 1e-4f) << r;
  }
}

TEST_F(ApplySkinningPass, NoPassWithoutASkinAndAnAnimation) {
  Object* still = ImportedStrip(false);  // a skin, no animation
  ASSERT_NE(still, nullptr);
  ASSERT_NE(still->skinned_mesh, nullptr);
  ASSERT_FALSE(still->skinned_mesh->skins.empty());
  SkinnedTree unskinned;  // an animation, no skin
  GltfNode* node = unskinned.Node(nullptr);
  unskinned.Channel(node, kGltfTranslation, kGltfLinear, {0, 1}, {0, 0, 0, 1, 1, 1});
  struct Row {
    const char* name;
    Object* object;
  } rows[] = {
      {"skin without animation", still},
      {"animation without skin", HandMade(8, 1, {kBase}, &unskinned.mesh)},
      {"no skinned mesh", HandMade(8, 1, {kBase}, nullptr)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FillOutputs(row.object);
    Skin(row.object, 0, 50.0f);
    for (float value : read_floats(Coords(row.object))) ASSERT_TRUE(untouched(value));
    for (float value : read_floats(Normals(row.object))) ASSERT_TRUE(untouched(value));
  }
}

// As the mesh renderer does in its Geometry stage: inside the frame's open (plain)
// context, one object after the other, each with its own time; the shared parameter
// buffer must carry each its own pose.
TEST_F(ApplySkinningPass, TwoObjectsInOneFrameEachGetTheirOwnPose) {
  Object* strip = ImportedStrip();
  ASSERT_NE(strip, nullptr);
  Object* other = HandMade(70, 1, {kTip, kHalf, kBase}, strip->skinned_mesh);
  {
    GFXAPI::CommandContext frame;
    ASSERT_TRUE(frame.BeginRender());
    Skin(strip, 0, 100.0f);
    Skin(other, 0, 50.0f);
    frame.EndRender();
  }
  ExpectSkinned(strip, 100.0f, "first object");
  ExpectSkinned(other, 50.0f, "second object");
}

// A dispatch inside dynamic rendering is invalid: with a graphics pass drawing as the
// frame's context, the call is refused and nothing reaches the command buffer.
TEST_F(ApplySkinningPass, RefusedWhileAGraphicsPassDraws) {
  Object* strip = ImportedStrip();
  ASSERT_NE(strip, nullptr);
  FillOutputs(strip);
  ShaderProgram* program = Program("fixed", graphicstest::kVertexFixed, graphicstest::kFragmentFixed);
  GFXAPI::Framebuffer* framebuffer = Framebuffer({Target("colour", GFXAPI::IMG_RGBA8)});
  {
    GFXAPI::CommandContext drawing;
    ASSERT_TRUE(drawing.BeginRenderGfx(program, framebuffer, NoDepthNoCull()));
    drawing.Draw(DrawTopology::Triangles, 0, 3, 1);
    ASSERT_TRUE(drawing.RenderingBegun());
    Skin(strip, 0, 100.0f);
    drawing.EndRender();
  }
  EXPECT_EQ(Count(Log(), "Skinning of strip skipped: a graphics pass is drawing; skin before drawing"), 1) << Log();
  for (float value : read_floats(Coords(strip))) ASSERT_TRUE(untouched(value));
  // Once the pass has ended the same call goes through.
  Skin(strip, 0, 100.0f);
  ExpectSkinned(strip, 100.0f, "after the pass");
}

TEST_F(ApplySkinningPass, SkinOfMoreThan1024JointsIsClamped) {
  SkinnedTree tree;
  GltfNode* root = tree.Node(nullptr);
  tree.Channel(root, kGltfTranslation, kGltfLinear, {0, 1}, {0, 0, 0, 0, 0, 1});
  std::vector<GltfNode*> joint_nodes;
  std::vector<Matrix> binds;
  for (uint32_t j = 0; j < kMaxSkinningJoints + 1; ++j) {
    joint_nodes.push_back(tree.Node(root, translation_matrix(static_cast<float>(j), 0, 0)));
    binds.push_back(translation_matrix(-static_cast<float>(j), 0, 0));
  }
  tree.Skin(joint_nodes, binds).name = "crowd";
  // Joint 1023 (the last one kept), joint 1024 (left out) and joint 0.
  Object* object = HandMade(3, 1, {{{1023, 65535, 0, 0, 0, 0, 0, 0}}, {{1024, 65535, 0, 0, 0, 0, 0, 0}}, kBase},
                            &tree.mesh);
  Skin(object, 0, 100.0f);
  Skin(object, 0, 100.0f);
  EXPECT_EQ(Count(Log(), "Skin crowd has 1025 joints: only the first 1024 are skinned"), 1) << Log();

  GpuBuffer* params = applySkinningParamsBuffer();
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->size, kParamsBytes);
  const std::vector<uint8_t> bytes = read_gpu_buffer(params);
  const std::vector<uint32_t> words = testsupport::words_of(bytes);
  EXPECT_EQ(words[2], kMaxSkinningJoints);
  const std::vector<float> matrices = floats_of(bytes);
  const Matrix last = translation_matrix(0, 0, 1);  // every joint moves with the root
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(matrices[4 + 16 * 1023 + i], last.m[i], 1e-5f) << i;

  const std::vector<float> positions = read_floats(Coords(object));
  EXPECT_NEAR(positions[2], -1.0f + 1.0f, 1e-5f) << "joint 1023 moves vertex 0";
  EXPECT_EQ(positions[5], -2.0f) << "joint 1024 is left out: vertex 1 stays";
  EXPECT_NEAR(positions[8], -3.0f + 1.0f, 1e-5f) << "joint 0 moves vertex 2";
}

TEST_F(ApplySkinningPass, ThreeJointSkinUploads208Bytes) {
  ASSERT_TRUE(applySkinningSetup());
  SkinnedTree tree;
  GltfNode* hip = tree.Node(nullptr, translation_matrix(0, 1, 0));
  GltfNode* knee = tree.Node(hip, translation_matrix(0, 2, 0));
  GltfNode* foot = tree.Node(knee, translation_matrix(0, 3, 0));
  float quarter[4];
  testsupport::quat_z(quarter, 90.0f);
  tree.Channel(knee, kGltfRotation, kGltfLinear, {0, 1}, {0, 0, 0, 1, quarter[0], quarter[1], quarter[2], quarter[3]});
  tree.Skin({hip, knee, foot}, {matIdentity(), translation_matrix(0, -3, 0), translation_matrix(0, -6, 0)});
  Object* object = HandMade(2, 1, {kBase}, &tree.mesh);

  GpuBuffer* params = applySkinningParamsBuffer();
  ASSERT_NE(params, nullptr);
  testsupport::fill_gpu_buffer(params, kUntouched);
  Skin(object, 0, 50.0f);

  const std::vector<uint8_t> bytes = read_gpu_buffer(params);
  const std::vector<uint32_t> words = testsupport::words_of(bytes);
  const std::vector<float> floats = floats_of(bytes);
  EXPECT_EQ(words[0], 2u) << "vertex count";
  EXPECT_EQ(words[1], 0u) << "card";
  EXPECT_EQ(words[2], 3u) << "joint count";
  EXPECT_EQ(words[3], 0u);
  Matrix joints[3];
  ASSERT_EQ(gltf_pose_first_skin(tree.mesh, 50.0f, joints, 3), 3u);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(floats[4 + 16 * j + i], joints[j].m[i], 1e-6f) << "joint " << j;
  for (size_t w = 208 / 4; w < words.size(); ++w) ASSERT_EQ(words[w], kUntouched) << "byte " << 4 * w << " uploaded";
}

}  // namespace

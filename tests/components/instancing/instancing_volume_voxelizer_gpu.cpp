// The volume and voxelizer generators on lavapipe with validation on. The volume, over
// an empty ray-traced scene, with a test spawn factor that is 1 inside a sphere: its
// instances are exactly the cells inside, against the template's twin; a 256^3 lattice,
// past the device's group limit, still visits every cell. The voxelizer over a cube
// voxelized through the voxelization passes: instances exactly in the occupied voxels,
// in its own box and in the voxel grid's bounds, none with the voxelizer in a child
// group. Runs without a ray tracer, and a gathering error, as reported.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/framework/modifier_snippet.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_volume.h"
#include "components/instancing/instancing_voxelizer.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "offset_modifier.h"
#include "support/golden_convert.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/root_materials.h"
#include "support/shader_block_layout.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "support/voxelization_scene.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::read_gpu_words;

const RaytraceScene* g_scene = nullptr;
const RaytraceScene* test_scene() { return g_scene; }

// A spawn factor of 1 inside any of the spheres (one radius) and 0 outside, pasted as
// published.
class SphereFactor : public OneOutputComponent {
 public:
  SphereFactor(const std::vector<std::array<float, 3>>& centres, float radius)
      : OneOutputComponent(114, "spheres"), snippet_(PinTypeModifierFactor, "pub/spheres") {
    std::string nearest = "1e30";
    for (const auto& c : centres)
      nearest = fmt::format("min({}, distance(modifier_factor.position, vec3({:.9g}, {:.9g}, {:.9g})))", nearest,
                            c[0], c[1], c[2]);
    snippet_.callCode = fmt::format("\n\tmodifier_factor.factor *= {} < {:.9g} ? 1.0 : 0.0;\n", nearest, radius);
    Publish("out", PinTypeModifierFactor, &snippet_);
  }

 private:
  ModifierSnippet snippet_;
};

// The cells of the lattice whose centres lie inside any of the spheres.
std::set<uint32_t> cells_inside(const InstancingBoxGrid& grid, const float box_min[3], const float box_size[3],
                                const std::vector<std::array<float, 3>>& centres, float radius) {
  std::set<uint32_t> out;
  for (uint64_t cell = 0; cell < grid.Cells(); ++cell) {
    float c[3];
    grid.Centre(cell, box_min, box_size, c);
    for (const auto& s : centres) {
      float d2 = 0.0f;
      for (int i = 0; i < 3; ++i) d2 += (c[i] - s[i]) * (c[i] - s[i]);
      if (d2 < radius * radius) out.insert(static_cast<uint32_t>(cell));
    }
  }
  return out;
}

template <typename Map>
std::set<uint32_t> keys(const Map& map) {
  std::set<uint32_t> out;
  for (const auto& entry : map) out.insert(entry.first);
  return out;
}

struct Instance {
  InstanceTransform transform;
  float color[4];
};

struct Messages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    got.push_back({severity, text});
  }
  std::vector<std::pair<int, std::string>> got;
};

class GeneratorGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancing_components_init();
    hooks_.set(&FrameworkHookTable::instancing_raytrace_scene, test_scene);
    g_scene = scene_.get();
    ComponentStatusListeners.push_back(&messages_);
    FrameItemList.clear();
  }
  void TearDown() override {
    g_scene = nullptr;
    std::erase(ComponentStatusListeners, &messages_);
    FrameItemList.clear();
    project_contexts_reset_for_tests();
    ShaderScratchVulkanTest::TearDown();
  }
  void LinkShaders() {
    testsupport::link_source_shaders(dir_);
  }
  template <typename T>
  T* Make(const std::string& name) {
    auto* made = dynamic_cast<T*>(ComponentTypeRegistry[T::kTypeIndex].factory(name));
    CurrentRoot->AddComponent(made);
    return made;
  }
  static void LinkSpawn(InstancingGenerator* g, OneOutputComponent* from) {
    g->spawn_input()->connections.push_back(from->out->id);
    g->OnInputConnected(g->spawn_input()->id);
  }
  // The produced instances of the last run, waited for, by hash.
  std::map<uint32_t, Instance> Produced(InstancingGenerator* g) {
    vkQueueWaitIdle(vulkanState().graphics_queue);
    EXPECT_FALSE(g->code.program_failed) << g->code.status_text << Log();
    const uint32_t n = read_gpu_words(g->set()->params_buffer)[3];
    std::map<uint32_t, Instance> out;
    if (n == 0) return out;
    const std::vector<uint8_t> transforms = read_gpu_buffer(g->set()->transforms);
    const std::vector<uint8_t> colors = read_gpu_buffer(g->set()->colors);
    const std::vector<uint32_t> hashes = read_gpu_words(g->set()->hash);
    for (uint32_t i = 0; i < n; ++i) {
      Instance instance;
      std::memcpy(&instance.transform, transforms.data() + i * sizeof(InstanceTransform), sizeof(InstanceTransform));
      for (int k = 0; k < 4; ++k) {
        uint16_t half;
        std::memcpy(&half, colors.data() + i * 8 + k * 2, 2);
        instance.color[k] = testsupport::half_to_float(half);
      }
      EXPECT_EQ(out.count(hashes[i]), 0u) << "cell " << hashes[i] << " twice";
      out[hashes[i]] = instance;
    }
    return out;
  }

  std::unique_ptr<RaytraceScene> scene_ = std::make_unique<RaytraceScene>();
  Messages messages_;
  testsupport::HookScope<FrameworkHookTable> hooks_{FrameworkHooks()};
};

class VolumeGpu : public GeneratorGpu {
 protected:
  void SetUp() override {
    GeneratorGpu::SetUp();
    LinkShaders();
  }
};

// Both templates declare the parameter block at the offsets of its C++ twin.
TEST_F(VolumeGpu, TemplateBlocksMatchTheCppRecords) {
  struct Row {
    const char* member;
    size_t offset;
  };
  auto expect = [](const char* file, const std::vector<Row>& rows) {
    SCOPED_TRACE(file);
    ShaderStagePtr stage = shaderBuildFromFile(file, SHADER_STAGE_COMPUTE, ShaderDefines{});
    ASSERT_NE(stage, nullptr);
    ASSERT_EQ(stage->failed, 0u);
    const testsupport::BlockLayout layout =
        testsupport::reflect_block_layout(stage->reflection.spirv, "InstancingGeneratorParamsBuffer");
    for (const Row& row : rows) {
      auto found = layout.find(row.member);
      ASSERT_NE(found, layout.end()) << row.member;
      EXPECT_EQ(found->second.offset, row.offset) << row.member;
    }
  };
  using V = VolumeInstancingParams;
  expect(kVolumeInstancingTemplate, {{"resolution_x", offsetof(V, resolution)},
                                     {"resolution_z", offsetof(V, resolution) + 8},
                                     {"box_min_x", offsetof(V, box_min)},
                                     {"box_size_x", offsetof(V, box_size)},
                                     {"base_scale_x", offsetof(V, base_scale)},
                                     {"scale_factor_z", offsetof(V, scale_factor) + 8},
                                     {"function_scale", offsetof(V, function_scale)},
                                     {"function_threshold", offsetof(V, function_threshold)},
                                     {"orientation_blend", offsetof(V, orientation_blend)}});
  using X = VoxelizerInstancingParams;
  expect(kVoxelizerInstancingTemplate, {{"color_lod", offsetof(X, color_lod)},
                                        {"occupancy_lod", offsetof(X, occupancy_lod)},
                                        {"occupancy_threshold", offsetof(X, occupancy_threshold)},
                                        {"boundary_from_voxelizer", offsetof(X, boundary_from_voxelizer)},
                                        {"resolution", offsetof(X, resolution)},
                                        {"box_min", offsetof(X, box_min)},
                                        {"box_size", offsetof(X, box_size)},
                                        {"base_scale", offsetof(X, base_scale)},
                                        {"scale_factor", offsetof(X, scale_factor)}});
}

// A sphere of radius 2.1 around a cell centre of a 16^3 lattice of half-unit cells: the
// instances are exactly the cells whose centres lie inside, each as the twin makes it
// (scale from the value, +Y blended towards the radial direction), and the status shows
// their number from the next run on.
TEST_F(VolumeGpu, SpawnFactorInsideASphereGivesTheCellsInside) {
  auto* v = Make<instancingvolumefx>("V");
  const float position[3] = {1.0f, 2.0f, 3.0f};
  for (int i = 0; i < 3; ++i) {
    v->boundary_position.value[i] = position[i];
    v->boundary_dimensions.value[i] = 8.0f;
    v->resolution.value[i] = 16.0f;
    v->base_scale.value[i] = 0.25f;
    v->scale_factor.value[i] = 1.0f + static_cast<float>(i);
  }
  v->function_scale.value[0] = 1.5f;
  v->orientation_blend.value[0] = 0.6f;
  const std::array<float, 3> centre = {-0.75f, 2.25f, 1.75f};  // a cell centre
  auto* sphere = new SphereFactor({centre}, 2.1f);
  CurrentRoot->AddComponent(sphere);
  LinkSpawn(v, sphere);

  v->Generate(nullptr, matIdentity(), Renderer::Geometry);
  const std::map<uint32_t, Instance> got = Produced(v);
  const VolumeInstancingParams p = v->Params();
  const std::set<uint32_t> inside = cells_inside(v->Grid(), p.box_min, p.box_size, {centre}, 2.1f);
  ASSERT_GT(inside.size(), 100u);
  EXPECT_EQ(keys(got), inside);
  for (const auto& [hash, instance] : got) {
    SCOPED_TRACE(hash);
    const VolumeInstancingCell want = volume_instancing_cell(p, hash, 1.0f);
    const float* rows[3] = {instance.transform.m0, instance.transform.m1, instance.transform.m2};
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(rows[r][3], want.rows[r][3], 1e-5f) << "at the cell centre, row " << r;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(rows[r][c], want.rows[r][c], 2e-5f) << r << " " << c;
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(instance.color[k], 1.0f);
  }
  EXPECT_EQ(v->debug.text, "Instances:0") << "the status shows an earlier frame's count";
  v->Generate(nullptr, matIdentity(), Renderer::Geometry);
  vkQueueWaitIdle(vulkanState().graphics_queue);
  EXPECT_EQ(v->debug.text, fmt::format("Instances:{0}", inside.size()));
  ASSERT_EQ(FrameItemList.size(), 2u) << "one box per run";
  EXPECT_EQ(FrameItemList[0].index, -1);
  EXPECT_FLOAT_EQ(FrameItemList[0].local.m[3], 1.0f);
  EXPECT_FLOAT_EQ(FrameItemList[0].local.m[0], 8.0f);
  EXPECT_EQ(Count(Log(), "\x1b[31m"), 0) << Log();
}

// 256^3 cells need 262,144 groups of 64, past the device's group limit: the cut dispatch
// still visits every cell, so spheres at the first and the last corner both fill.
TEST_F(VolumeGpu, LatticePastTheGroupLimitVisitsEveryCell) {
  ASSERT_LT(instancing_max_dispatch_groups(), 262144u) << "the device would not cut this dispatch";
  auto* v = Make<instancingvolumefx>("V");
  for (int i = 0; i < 3; ++i) {
    v->boundary_position.value[i] = 128.0f;
    v->boundary_dimensions.value[i] = 256.0f;
    v->resolution.value[i] = 256.0f;
  }
  const std::vector<std::array<float, 3>> centres = {{3.5f, 3.5f, 3.5f}, {250.5f, 251.5f, 252.5f}};
  auto* spheres = new SphereFactor(centres, 3.1f);
  CurrentRoot->AddComponent(spheres);
  LinkSpawn(v, spheres);
  v->Generate(nullptr, matIdentity(), Renderer::Geometry);
  const std::map<uint32_t, Instance> got = Produced(v);
  const VolumeInstancingParams p = v->Params();
  const std::set<uint32_t> inside = cells_inside(v->Grid(), p.box_min, p.box_size, centres, 3.1f);
  EXPECT_EQ(inside.size(), 2u * 123u) << "the lattice points within 3.1 of a lattice point";
  EXPECT_EQ(keys(got), inside);
  for (const auto& [hash, instance] : got) {
    float c[3];
    v->Grid().Centre(hash, p.box_min, p.box_size, c);
    EXPECT_EQ(instance.transform.m0[3], c[0]);
    EXPECT_EQ(instance.transform.m1[3], c[1]);
    EXPECT_EQ(instance.transform.m2[3], c[2]);
  }
}

// Without a current ray tracer only InstanceParams {current count, 3, 0, 0} goes up:
// "Max Instances" is not applied, nothing is written, the status stays. A spawn input
// holding an instance modifier is reported with severity 2 on every run, and the run
// then records nothing.
TEST_F(VolumeGpu, NoRayTracerAndGatheringErrors) {
  auto* v = Make<instancingvolumefx>("V");
  v->max_instances.value[0] = 500.0f;
  v->debug.text = "kept";
  g_scene = nullptr;
  v->Generate(nullptr, matIdentity(), Renderer::Geometry);
  vkQueueWaitIdle(vulkanState().graphics_queue);
  EXPECT_EQ(read_gpu_words(v->set()->params_buffer), (std::vector<uint32_t>{32, 3, 0, 0}));
  EXPECT_EQ(v->set()->count, 32u);
  EXPECT_EQ(v->debug.text, "kept");
  EXPECT_EQ(FrameItemList.size(), 1u) << "the box is still shown";
  EXPECT_EQ(v->program_reloads, 1) << "the first run in its pass still rebuilds";

  g_scene = scene_.get();
  GpuBuffer* buffer = gpubufferCreate("TestOffset", 16);
  auto* wrong = new instancing_test::OffsetPublisher("offset", buffer);
  CurrentRoot->AddComponent(wrong);
  LinkSpawn(v, wrong);
  for (int run = 0; run < 2; ++run) v->Generate(nullptr, matIdentity(), Renderer::Geometry);
  vkQueueWaitIdle(vulkanState().graphics_queue);
  int reported = 0;
  for (const auto& [severity, text] : messages_.got)
    if (severity == 2 && text.find("in not a ModifierFactor resource") != std::string::npos) ++reported;
  EXPECT_EQ(reported, 2) << "once per run";
  EXPECT_EQ(read_gpu_words(v->set()->params_buffer), (std::vector<uint32_t>{500, 3, 0, 0}))
      << "counted, but nothing recorded";
  gpubufferRelease(buffer);
}

// The voxelizer over a cube voxelized through the voxelization passes into the real
// 256^3 volumes over [0, 256]^3 (one voxel per world unit).
class VoxelizerGpu : public GeneratorGpu {
 protected:
  void SetUp() override {
    GeneratorGpu::SetUp();
    testsupport::build_repository_root_materials(dir_);
    ASSERT_TRUE(raytraceDrawIndirectSetup());
    ASSERT_TRUE(voxelizationSetup());
    voxels_ = std::make_unique<testsupport::VoxelizationScene>(*scene_, testsupport::VoxelVector{0, 0, 0},
                                                               testsupport::VoxelVector{256, 256, 256});
    ASSERT_TRUE(voxels_->Ready());
    environment_ = txtCreate("env", GFXAPI::TEXTURE_KIND_CUBE, 1, 1, GFXAPI::IMG_RGBA8);
    frame_materials_begin_frame();
    deferredBuildLightList({});
    instancing_components_init();
  }
  void TearDown() override {
    vkQueueWaitIdle(vulkanState().graphics_queue);
    deferredBuildLightList({});
    txtRelease(environment_);
    voxels_.reset();
    voxelizationRelease();
    testsupport::release_root_materials();
    GeneratorGpu::TearDown();
  }

  // The cube's six faces, voxelized with an emissive material; the occupied voxels (x
  // fastest) and their colours.
  void VoxelizeCube() {
    std::vector<Tri> faces;
    const float lo[3] = {100.3f, 90.6f, 110.2f}, hi[3] = {140.7f, 120.4f, 150.9f};
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        testsupport::VoxelVector q[4];
        for (int k = 0; k < 4; ++k) {
          q[k][axis] = side ? hi[axis] : lo[axis];
          q[k][u] = (k & 1) ? hi[u] : lo[u];
          q[k][w] = (k & 2) ? hi[w] : lo[w];
        }
        faces.push_back({q[0], q[1], q[3]});
        faces.push_back({q[0], q[3], q[2]});
      }
    voxels_->AddEntry(testsupport::voxel_corners_with_face_normals(faces),
                      testsupport::VoxelizationScene::Material({0, 0, 0}, emission_), true, false);
    ASSERT_EQ(voxels_->Voxelize(environment_, 0.0f), 1u);
    occupancy_ = voxels_->ReadVolume(scene_->voxel_occupancy, 0);
    const std::vector<uint8_t> bytes = voxels_->ReadVolume(scene_->voxel_colours, 0);
    colours_.resize(bytes.size() / 4);
    std::memcpy(colours_.data(), bytes.data(), bytes.size());
  }
  static size_t At(uint32_t x, uint32_t y, uint32_t z) { return x + 256 * (y + size_t{256} * z); }

  // Checks that the instances are exactly the occupied voxels among the cells of a
  // lattice whose cells are the voxels from `first` on (side cells per axis), each at
  // the voxel's centre with the voxel's colour.
  void ExpectOccupiedVoxels(const std::map<uint32_t, Instance>& got, uint32_t first[3], uint32_t side) {
    std::set<uint32_t> occupied;
    for (uint32_t z = 0; z < side; ++z)
      for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
          if (occupancy_[At(first[0] + x, first[1] + y, first[2] + z)] != 0) occupied.insert(x + side * (y + side * z));
    EXPECT_GT(occupied.size(), 5000u);
    EXPECT_EQ(keys(got), occupied);
    size_t wrong = 0;
    for (const auto& [hash, instance] : got) {
      const uint32_t v[3] = {first[0] + hash % side, first[1] + (hash / side) % side, first[2] + hash / (side * side)};
      const float* rows[3] = {instance.transform.m0, instance.transform.m1, instance.transform.m2};
      const testsupport::VoxelVector colour = testsupport::voxel_unpack_rgb9e5(colours_[At(v[0], v[1], v[2])]);
      const float occupancy = occupancy_[At(v[0], v[1], v[2])] / 255.0f;
      for (int i = 0; i < 3; ++i) {
        if (rows[i][3] != static_cast<float>(v[i]) + 0.5f) ++wrong;
        if (std::fabs(rows[i][i] - 0.5f * occupancy) > 1e-6f) ++wrong;
        if (std::fabs(instance.color[i] - colour[i]) > colour[i] / 256.0f + 1e-3f) ++wrong;
      }
      if (instance.color[3] != 1.0f) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }

  struct Tri {
    testsupport::VoxelVector a, b, c;
  };
  const testsupport::VoxelVector emission_{0.5f, 0.25f, 2.0f};
  std::unique_ptr<testsupport::VoxelizationScene> voxels_;
  GFXAPI::Texture* environment_ = nullptr;
  std::vector<uint8_t> occupancy_;
  std::vector<uint32_t> colours_;
};

// At occupancy LOD 0 and threshold 0 the instances are the occupied voxels, in a 48^3
// lattice over its own box around the cube and in the voxel grid's own 256^3 bounds.
TEST_F(VoxelizerGpu, InstancesOnlyInOccupiedVoxels) {
  ASSERT_NO_FATAL_FAILURE(VoxelizeCube());
  CurrentRoot->AddComponent(new TestComponent("voxelizer", kVoxelizerTypeIndex));
  auto* x = Make<instancingvoxelizerfx>("X");
  x->occupancy_lod.value[0] = 0.0f;
  x->color_lod.value[0] = 0.0f;
  x->occupancy_threshold.value[0] = 0.0f;
  for (int i = 0; i < 3; ++i) x->base_scale.value[i] = 0.5f;

  x->boundary_from_voxelizer.value[0] = 0.0f;
  const float box_min[3] = {96.0f, 86.0f, 106.0f};
  for (int i = 0; i < 3; ++i) {
    x->boundary_position.value[i] = box_min[i] + 24.0f;
    x->boundary_dimensions.value[i] = 48.0f;
    x->resolution.value[i] = 48.0f;
  }
  x->Generate(nullptr, matIdentity(), Renderer::Deferred);
  uint32_t own_first[3] = {96, 86, 106};
  {
    SCOPED_TRACE("own box");
    ExpectOccupiedVoxels(Produced(x), own_first, 48);
  }

  x->boundary_from_voxelizer.value[0] = 1.0f;  // the box variables no longer matter
  for (int i = 0; i < 3; ++i) x->resolution.value[i] = 256.0f;
  x->Generate(nullptr, matIdentity(), Renderer::Deferred);
  uint32_t grid_first[3] = {0, 0, 0};
  {
    SCOPED_TRACE("the voxel grid's bounds");
    ExpectOccupiedVoxels(Produced(x), grid_first, 256);
  }
  EXPECT_EQ(Count(Log(), "\x1b[31m"), 0) << Log();
}

// With the voxelizer in a child group, or none, or no ray-traced scene, nothing runs:
// InstanceParams goes up with the current count and nothing produced.
TEST_F(VoxelizerGpu, NothingRunsWithoutARootVoxelizerOrScene) {
  ASSERT_NO_FATAL_FAILURE(VoxelizeCube());
  auto* x = Make<instancingvoxelizerfx>("X");
  x->occupancy_lod.value[0] = 0.0f;
  x->max_instances.value[0] = 4000.0f;
  for (int i = 0; i < 3; ++i) x->resolution.value[i] = 256.0f;
  ComponentGroup* child = CurrentRoot->AddGroup("child");
  child->AddComponent(new TestComponent("nested voxelizer", kVoxelizerTypeIndex));
  x->Generate(nullptr, matIdentity(), Renderer::Deferred);
  EXPECT_TRUE(Produced(x).empty());
  EXPECT_EQ(read_gpu_words(x->set()->params_buffer), (std::vector<uint32_t>{32, 3, 0, 0}));

  CurrentRoot->AddComponent(new TestComponent("voxelizer", kVoxelizerTypeIndex));
  g_scene = nullptr;
  x->Generate(nullptr, matIdentity(), Renderer::Deferred);
  EXPECT_TRUE(Produced(x).empty());
  EXPECT_EQ(read_gpu_words(x->set()->params_buffer), (std::vector<uint32_t>{32, 3, 0, 0}));

  g_scene = scene_.get();
  x->Generate(nullptr, matIdentity(), Renderer::Deferred);
  EXPECT_EQ(Produced(x).size(), 4000u) << "the root's own voxelizer enables it; \"Max Instances\" caps it";
}

}  // namespace

// The procedural ray-marcher on lavapipe with validation on: the shipped template drawn
// into the small lit scene through the real project frame and scene player stages, held
// by golden images and checked through the G-buffer it writes; the shadow-map pass
// drawn directly into a depth target; placeholders for the ray-trace scene.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/fx_transform.h"
#include "components/scene/raymarch_procedural.h"
#include "components/scene/scene_components.h"
#include "components/scene/sceneplayer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/editor_links.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/golden.h"
#include "support/golden_readback.h"
#include "support/gpu_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/scene_layer_fixture.h"
#include "support/lit_scene.h"
#include "support/scene_hooks.h"
#include "support/test_components.h"
#include "system/app_state.h"
#include "system/cmdline.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr int kWidth = 160;
constexpr int kHeight = 90;

// A placed parent at the origin, processed by the frame on its own (pulling its
// children), with an item that draws nothing so the hierarchy knows its transform.
class Parent : public TestComponent {
 public:
  Parent() : TestComponent("parent", 114, true) {}
  bool IsOnDemand() override { return false; }
  void Process(FrameRenderLists* lists, Timestep) override {
    RenderItem item;
    render_item_init(item, [](Camera*, const Matrix&, int32_t, Timestep) {}, this, matIdentity());
    lists->Push(item);
  }
};

class RaymarchGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "raymarch scene");
    indirectBuildersSetup();
    scene_components_init();
    scene_ = std::make_unique<testsupport::LitScene>();
    ASSERT_TRUE(scene_->Ready()) << Log();

    // The ray-marcher, drawn as the child of a placed parent.
    parent_ = new Parent();
    for (int c = 0; c < 3; ++c) parent_->scale.value[c] = 1.0f;
    CurrentRoot->AddComponent(parent_);
    ASSERT_NE(parent_->AddChildPin(), nullptr);
    EngineComponent* made = ComponentTypeRegistry[raymarchproceduralfx::kTypeIndex].factory("march");
    ASSERT_NE(made, nullptr);
    CurrentRoot->AddComponent(made);
    march_ = static_cast<raymarchproceduralfx*>(made);
    ASSERT_NE(march_->AddEntityPin(), nullptr);
    parent_->child_pin->connections.push_back(march_->entity_pin->id);
    // Slot 0: a light green surface.
    MaterialSlot& slot = march_->slots[0];
    const float green[4] = {0.3f, 0.8f, 0.35f, 1.0f};
    std::memcpy(slot.diffuse.value, green, sizeof(green));
    Place({1.3f, 0.1f, 0.2f}, 0.45f);
  }
  void TearDown() override {
    Idle();
    scene_.reset();
    SceneLayerPasses::TearDown();
  }

  // The cube at the position with edge 2 * radius + a margin, the sphere of that radius.
  void Place(std::array<float, 3> at, float radius) {
    for (int c = 0; c < 3; ++c) {
      march_->position.value[c] = at[c];
      march_->scale.value[c] = 2.0f * radius + 0.1f;
    }
    // Param1 is the radius in the cube's local units.
    march_->params[0].value[0] = radius / (2.0f * radius + 0.1f);
  }
  void Apply() { march_->ApplyVariables(); }

  void Frame(float time = 1.0f) {
    scene_->Frame(Timestep{time, 1.0f / 60.0f, false});
    Idle();
  }
  testsupport::RgbaImage Final() { return testsupport::read_golden_image(layer_->Current(RT_FINAL_COMPOSITE0)->id); }

  // Pixels of the G-buffer whose material index is the ray-marcher's of the last frame,
  // and of another drawn material.
  struct Coverage {
    int march = 0;
    int others = 0;
  };
  Coverage Covered() {
    GFXAPI::Texture* tags = layer_->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
    GFXAPI::Texture* normals = layer_->Texture(RT_NORMAL_ATTRIBUTE);
    const std::vector<uint8_t> t = testsupport::read_texture(tags->id);
    const std::vector<uint8_t> n = testsupport::read_texture(normals->id);
    Coverage c;
    for (size_t i = 0; i < n.size() / 4; ++i) {
      uint32_t normal;
      std::memcpy(&normal, &n[i * 4], 4);
      if (normal & 0x80000000u) continue;  // nothing drawn
      uint16_t index;
      std::memcpy(&index, &t[i * 8 + 2], 2);
      if (static_cast<int32_t>(index) == march_->frame_material_index)
        ++c.march;
      else
        ++c.others;
    }
    return c;
  }

  std::unique_ptr<testsupport::LitScene> scene_;
  TestComponent* parent_ = nullptr;
  raymarchproceduralfx* march_ = nullptr;
  testsupport::SceneHooksScope scene_hooks_;  // the active scene and its ray-traced scene, as start-up fills them
};

// The shipped template: a lit green sphere beside the scene's own, written into the
// G-buffer with its frame material index.
TEST_F(RaymarchGpu, ShippedSphereLit) {
  Apply();
  ASSERT_NE(march_->deferred_program, nullptr);
  ASSERT_EQ(march_->deferred_program->failed, 0u) << Log();
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  const Coverage c = Covered();
  EXPECT_GT(c.march, 150) << "the sphere covers its share of the frame";
  EXPECT_GT(c.others, 1000);
  EXPECT_GOLDEN(Final(), "shipped_sphere");
}

// Overlapping the scene's flat-material sphere: each hides part of the other, so the
// depth written by the ray-marcher is the hit's, not the cube's. With "Output Depth" off
// the ray-marcher draws without depth test over what was drawn before it.
TEST_F(RaymarchGpu, IntersectsAFlatMeshBothWaysAndOutputDepthOff) {
  Place({0.75f, 0.45f, 0.1f}, 0.7f);
  Apply();
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  const Coverage with_depth = Covered();
  EXPECT_GOLDEN(Final(), "intersecting_flat_sphere");

  // The flat sphere alone, then the ray-marched one alone: both visible parts are
  // smaller together than alone.
  march_->hidden.value[0] = 1.0f;
  Frame();
  const Coverage flat_only = Covered();
  EXPECT_EQ(flat_only.march, 0);
  march_->hidden.value[0] = 0.0f;
  EXPECT_GT(with_depth.march, 100);
  EXPECT_LT(with_depth.others, flat_only.others) << "the ray-marched sphere hides part of the flat one";

  march_->output_depth.value[0] = 0.0f;
  march_->VariableChanged(&march_->output_depth);
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  const Coverage without_depth = Covered();
  EXPECT_GT(without_depth.march, with_depth.march) << "no depth test: nothing drawn earlier hides it";
  EXPECT_GOLDEN(Final(), "output_depth_off");
}

// The camera inside a large cube: with "Trace Inside" the cube's far faces are drawn and
// the sphere ahead shows; without it the faces drawn are behind the camera.
TEST_F(RaymarchGpu, TraceInside) {
  for (int c = 0; c < 3; ++c) march_->scale.value[c] = 10.0f;
  const float at[3] = {0.0f, 1.0f, -3.0f};
  std::memcpy(march_->position.value, at, sizeof(at));
  // The sphere at world (-1.2, 0.6, -0.5), radius 0.5.
  const float origin[3] = {-0.12f, -0.04f, 0.25f};
  std::memcpy(march_->function_origin.value, origin, sizeof(origin));
  march_->params[0].value[0] = 0.05f;
  Apply();
  Frame();
  EXPECT_EQ(Covered().march, 0) << "without Trace Inside only faces behind the camera face it";
  march_->trace_inside.value[0] = 1.0f;
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  EXPECT_GT(Covered().march, 100);
  EXPECT_GOLDEN(Final(), "trace_inside");
}

// A template that does not compile draws nothing and says so; a later good build draws.
TEST_F(RaymarchGpu, BrokenTemplateDrawsNothingAndLogs) {
  testsupport::write_file(dir_ / "assets" / "user" / "broken.fsh", "#version 460\nvoid main() { nonsense; }\n");
  march_->path.text = "user/broken.fsh";
  march_->VariableChanged(&march_->path);
  Frame();
  EXPECT_EQ(Covered().march, 0);
  EXPECT_GT(ErrorLines(), 0) << "the failed build and the skipped pass are logged";
  march_->path.text = raymarchproceduralfx::kDefaultPath;
  march_->VariableChanged(&march_->path);
  Frame();
  EXPECT_GT(Covered().march, 150);
}

// Without a ray tracer on the scene player the voxel volumes and the scene buffers are
// stand-ins: a program that reads every one of them still draws, with the values they
// hold (zeros).
TEST_F(RaymarchGpu, WithoutARaytracerThePlaceholdersAreBound) {
  std::string text = testsupport::read_file(fs::path(SOLVANE_SOURCE_DIR) / "assets" / raymarchproceduralfx::kDefaultPath);
  const std::string reads = R"(
uniform sampler3D s_voxel_colors;
uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy;
uniform sampler3D s_voxel_occupancy_filtered;
uniform sampler2D sDepth;
uniform sampler2D sImage1;
uniform sampler2D sImage2;
layout (std430) readonly buffer VoxelLightBuffer { uint voxel_light[]; };
layout (std430) readonly buffer VoxelOcclusionBuffer { uint voxel_occlusion[]; };
layout (std430) readonly buffer TransformedDataLocationBuffer { uint locations[]; };
layout (std430) readonly buffer TransformedDataFacesBuffer { uint faces[]; };
float scene_reads()
{
	vec3 c = vec3(0.5);
	float v = texture(s_voxel_colors, c).r + texture(s_voxel_colors_filtered, c).g + texture(s_voxel_occupancy, c).r +
	          texture(s_voxel_occupancy_filtered, c).r + texture(sImage1, vec2(0.5)).r * 0.0 +
	          texture(sImage2, vec2(0.5)).r * 0.0 + texture(sDepth, vec2(0.5)).r * 0.0;
	return v + float(voxel_light[0] + voxel_occlusion[0] + locations[0] + faces[0]);
}
)";
  const std::string marker = "// The object, in the function's space.";
  const size_t at = text.find(marker);
  ASSERT_NE(at, std::string::npos);
  text.insert(at, reads);
  // Every read is zero: the radius stays Param1.
  const std::string radius = "return length(p) - raymarch.params0.x;";
  const size_t r = text.find(radius);
  ASSERT_NE(r, std::string::npos);
  text.replace(r, radius.size(), "return length(p) - raymarch.params0.x - scene_reads();");
  testsupport::write_file(dir_ / "assets" / "user" / "reads_scene.fsh", text);
  march_->path.text = "user/reads_scene.fsh";
  Apply();
  ASSERT_EQ(march_->deferred_program->failed, 0u) << Log();
  // No scene player with a ray tracer: the march reads the stand-ins.
  ASSERT_TRUE(!CurrentScenePlayer || !CurrentScenePlayer->raytracer);
  Frame();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  const Coverage with_reads = Covered();
  march_->path.text = raymarchproceduralfx::kDefaultPath;
  Apply();
  Frame();
  const Coverage shipped = Covered();
  EXPECT_GT(with_reads.march, 150);
  EXPECT_NEAR(with_reads.march, shipped.march, 2) << "the stand-ins read as zeros";
}

// The shadow-map pass drawn directly into a depth target from a light's view: depth
// written exactly when "Output Depth" and "Shadow Cast" are on, whatever "Hidden" says
// (the Deferred pass honours "Hidden", see the intersection test), and never for a surface
// whose frame-table entry was refused.
TEST_F(RaymarchGpu, ShadowPassFollowsItsSwitches) {
  Place({0.0f, 0.0f, 0.0f}, 0.5f);
  Apply();
  frame_materials_begin_frame();
  GFXAPI::Texture* depth = txtCreate("raymarch shadow depth", GFXAPI::TEXTURE_KIND_2D, 64, 64, GFXAPI::IMG_DEPTH32F);
  ASSERT_NE(depth, nullptr);
  std::unique_ptr<GFXAPI::Framebuffer> fb = fbCreate("raymarch shadow");
  fbAttach(fb.get(), GFXAPI::FB_SLOT_DEPTH, depth);
  Light* light = entCreateLightSpot(60.0f, true, 64, 64);
  light->position[2] = -3.0f;
  entSetupTransformation(light);
  light->view = Matrix{};
  matInverseRigid3x4(light->world, light->view);
  const Matrix item = fx_local_transform(march_->position, march_->rotation, march_->scale);

  struct Row {
    bool output_depth, shadow_cast, hidden;
    int32_t material_index;  // -1: the frame table refused the entry
    bool drawn;
  };
  const Row rows[] = {{true, true, false, 1, true},
                      {true, true, true, 1, true},
                      {false, true, false, 1, false},
                      {true, false, false, 1, false},
                      {true, true, false, -1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "output depth " << row.output_depth << ", shadow cast "
                                      << row.shadow_cast << ", hidden " << row.hidden << ", material "
                                      << row.material_index);
    march_->frame_material_index = row.material_index;
    march_->output_depth.value[0] = row.output_depth ? 1.0f : 0.0f;
    march_->shadow_cast.value[0] = row.shadow_cast ? 1.0f : 0.0f;
    march_->hidden.value[0] = row.hidden ? 1.0f : 0.0f;
    march_->VariableChanged(&march_->output_depth);
    {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      txtClearDepthAttachments(ctx, {depth->id}, 1.0f);
      ctx.EndRender();
    }
    fbPush();
    fbBind(fb.get());
    GFXAPI::RenderState state;
    GFXAPI::PushRenderState(state);
    march_->Render(light, item, Renderer::Shadowmap, Timestep{1.0f, 0.0f, false});
    GFXAPI::PopRenderState();
    fbPop();
    Idle();
    const std::vector<uint8_t> bytes = testsupport::read_texture(depth->id, 0, 0, VK_IMAGE_ASPECT_DEPTH_BIT);
    int written = 0;
    for (size_t i = 0; i < bytes.size() / 4; ++i) {
      float d;
      std::memcpy(&d, &bytes[i * 4], 4);
      written += d < 1.0f ? 1 : 0;
    }
    if (row.drawn)
      EXPECT_GT(written, 200);
    else
      EXPECT_EQ(written, 0);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
  entDestroy(light);
  fb.reset();
  txtRelease(depth);
}

}  // namespace

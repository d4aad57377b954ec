// The custom post effects on lavapipe with validation on: PostCustom's default block
// scales src by "Param1", its images follow their flip flags, a block that does not
// compile is reported and src passes on; PostCustomExternal reads its parameters every
// frame, rebuilds at once on a new "path" and through hot reload when the file is saved,
// and its shipped template draws a lit scene with the layer's G-buffer.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "components/framework/custom_shader_sources.h"
#include "components/image/image_components.h"
#include "components/image/output_buffer.h"
#include "components/image/post_custom.h"
#include "components/image/post_custom_external.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/editor_links.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/golden.h"
#include "support/golden_convert.h"
#include "support/golden_readback.h"
#include "support/graphics_pass_fixture.h"
#include "support/scene_layer_fixture.h"
#include "support/lit_scene.h"
#include "support/shader_scratch.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/event_log.h"
#include "system/file_watch.h"

namespace {

namespace fs = std::filesystem;
using namespace graphicstest;

constexpr uint32_t kPostWidth = 16;
constexpr uint32_t kPostHeight = 8;

class CustomPostPasses : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("custom post"));
    resResetForTests();
    EventLog::Clear();
  }
  void TearDown() override {
    Idle();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    resResetForTests();
    records_.clear();
    GraphicsPasses::TearDown();
  }

  Texture* Image(const char* name, GFXAPI::ImageType type = GFXAPI::IMG_RGBA16F) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, kPostWidth, kPostHeight, type);
    EXPECT_NE(texture, nullptr) << name;
    return texture;
  }
  static std::vector<float> HalfTexels(Texture* texture) {
    return testsupport::half_floats(Read(texture, VK_IMAGE_ASPECT_COLOR_BIT));
  }
  // A texture resource in the current registry.
  void AddResource(const std::string& name, Texture* texture) {
    auto record = std::make_unique<TextureResource>();
    record->type = PinTypeTexture;
    record->name = name;
    record->texture = texture;
    CurrentRegistry->Insert(name, record.get());
    records_.push_back(std::move(record));
  }
  // src and dst of one chain step over fresh images; src cleared to colour.
  void Step(const VkClearColorValue& colour) {
    source_ = Image("source");
    target_ = Image("target");
    ClearColour(source_, colour);
    ClearColour(target_, {{0.0f, 1.0f, 0.0f, 0.5f}});
    src_ = Framebuffer({source_});
    dst_ = Framebuffer({target_});
  }
  void Apply(PostEffect& effect) {
    effect.callbacks()->apply(nullptr, src_, dst_, Renderer::Pass(0), Timestep{});
    Idle();
  }
  void WriteAsset(const std::string& path, const std::string& text) {
    testsupport::write_file(dir_ / "assets" / path, text);
  }

  Texture* source_ = nullptr;
  Texture* target_ = nullptr;
  GFXAPI::Framebuffer* src_ = nullptr;
  GFXAPI::Framebuffer* dst_ = nullptr;
  std::vector<std::unique_ptr<Resource>> records_;
};

TEST_F(CustomPostPasses, DefaultBlockScalesSrcByParam1) {
  postcustomfx effect("custom");
  effect.callbacks()->prepare(nullptr, Timestep{});
  ASSERT_NE(effect.program(), nullptr);
  ASSERT_EQ(effect.program()->failed, 0u) << EventLog::Text();
  const float src[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (float param : {0.5f, 1.0f, 0.0f}) {
    SCOPED_TRACE(testing::Message() << "Param1 " << param);
    Step({{src[0], src[1], src[2], src[3]}});
    effect.param1.value[0] = param;
    Apply(effect);
    const std::vector<float> texels = HalfTexels(target_);
    ASSERT_EQ(texels.size(), kPostWidth * kPostHeight * 4);
    for (size_t i = 0; i < texels.size(); ++i)
      ASSERT_EQ(texels[i], src[i % 4] * param) << "texel " << i / 4 << " channel " << i % 4;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// sImage2 sampled at vTexcoord2: upright as stored, mirrored (u, 1 - v) when the
// image's flip flag is set; the CPU reference is the gradient itself.
TEST_F(CustomPostPasses, ImagesFollowTheirFlipFlag) {
  Texture* gradient = Image("gradient", GFXAPI::IMG_RGBA8);
  std::vector<uint8_t> bytes(kPostWidth * kPostHeight * 4);
  for (uint32_t y = 0; y < kPostHeight; ++y)
    for (uint32_t x = 0; x < kPostWidth; ++x) {
      uint8_t* p = &bytes[(y * kPostWidth + x) * 4];
      p[0] = static_cast<uint8_t>(x * 17);
      p[1] = static_cast<uint8_t>(y * 34);
      p[2] = static_cast<uint8_t>(255 - x * 8 - y * 16);
      p[3] = 255;
    }
  texturetest::write_texels(gradient->id, 0, 0, bytes.data(), bytes.size());
  AddResource("gradient", gradient);

  postcustomfx effect("custom");
  effect.program_text.text = "\n{\n    outColor = texture(sImage2, vTexcoord2);\n}\n";
  effect.texture2.text = "gradient";
  effect.callbacks()->prepare(nullptr, Timestep{});
  ASSERT_EQ(effect.program()->failed, 0u) << EventLog::Text();
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "flipped" : "upright");
    gradient->flip_y = flip;
    Step({{0.0f, 0.0f, 0.0f, 0.0f}});
    Apply(effect);
    const std::vector<float> texels = HalfTexels(target_);
    ASSERT_EQ(texels.size(), kPostWidth * kPostHeight * 4);
    for (uint32_t y = 0; y < kPostHeight; ++y)
      for (uint32_t x = 0; x < kPostWidth; ++x) {
        const uint32_t from = flip ? kPostHeight - 1 - y : y;
        for (int c = 0; c < 4; ++c) {
          const float want = bytes[(from * kPostWidth + x) * 4 + c] / 255.0f;
          ASSERT_NEAR(texels[(y * kPostWidth + x) * 4 + c], want, 0.002f) << "texel (" << x << ", " << y << ") channel "
                                                                      << c;
        }
      }
    if (flip) {
      EXPECT_GOLDEN(testsupport::read_golden_image(target_->id), "flipped_gradient");
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(CustomPostPasses, ASyntaxErrorIsReportedAndSrcPassesOn) {
  postcustomfx effect("broken");
  effect.program_text.text = "\n{\n    outColor = vec4(1.0) + ;\n}\n";
  effect.callbacks()->prepare(nullptr, Timestep{});
  ASSERT_NE(effect.program(), nullptr);
  EXPECT_NE(effect.program()->failed, 0u);
  // The compiler's message names the line it stopped at.
  EXPECT_TRUE(std::regex_search(EventLog::Text(), std::regex(":[0-9]+: error:"))) << EventLog::Text();
  EXPECT_NE(Log().find("Compiled shader from:<"), std::string::npos) << Log();
  Step({{0.25f, 0.5f, 0.75f, 1.0f}});
  Apply(effect);
  EXPECT_EQ(HalfTexels(target_), HalfTexels(source_));
}

// A file that shows its block: (Param 3, Color 2 green, Color 2 blue, Param 1).
constexpr char kParamsFile[] = R"(#version 460
layout(location = 0) in vec2 vTexcoord0;
uniform sampler2D s_texture0;
layout(std140) uniform CustomPostprocessParamsBuffer { vec4 param; vec4 color1; vec4 color2; ivec4 flags; } params;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(params.param.z, params.color2.g, params.color2.b, params.param.x) + 0.0 * texture(s_texture0, vTexcoord0); }
)";
std::string solid_file(const char* colour) {
  return std::string("#version 460\nlayout(location = 0) out vec4 outColor;\nvoid main() { outColor = vec4(") +
         colour + "); }\n";
}

TEST_F(CustomPostPasses, ExternalParametersTakeEffectTheNextFrameWithoutARebuild) {
  WriteAsset("fx/params.fsh", kParamsFile);
  postcustomexternalfx effect("external");
  effect.path.text = "fx/params.fsh";
  effect.VariableChanged(&effect.path);
  ASSERT_NE(effect.program(), nullptr);
  ASSERT_EQ(effect.program()->failed, 0u) << EventLog::Text();
  const ShaderProgram* program = effect.program();
  const int32_t id = program->id;

  struct Row {
    const char* what;
    float param3;
    float green, blue;
  } rows[] = {{"defaults", 1.0f, 1.0f, 1.0f}, {"changed", 0.25f, 0.5f, 0.75f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    effect.param[2].value[0] = row.param3;
    effect.VariableChanged(&effect.param[2]);
    effect.color2.value[1] = row.green;
    effect.color2.value[2] = row.blue;
    effect.VariableChanged(&effect.color2);
    Step({{0.0f, 0.0f, 0.0f, 0.0f}});
    Apply(effect);
    const std::vector<float> texels = HalfTexels(target_);
    const float want[4] = {row.param3, row.green, row.blue, 1.0f};
    for (size_t i = 0; i < texels.size(); ++i) ASSERT_EQ(texels[i], want[i % 4]) << "texel " << i / 4;
  }
  EXPECT_EQ(effect.program(), program);
  EXPECT_EQ(effect.program()->id, id) << "no rebuild for parameters";
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

TEST_F(CustomPostPasses, ExternalRebuildsOnANewPathAndWhenTheFileIsSaved) {
  WriteAsset("fx/red.fsh", solid_file("1.0, 0.0, 0.0, 1.0"));
  WriteAsset("fx/blue.fsh", solid_file("0.0, 0.0, 1.0, 1.0"));
  postcustomexternalfx effect("external");
  effect.path.text = "fx/red.fsh";
  effect.InputsChanged();
  auto first_texel = [&] {
    Step({{0.0f, 0.0f, 0.0f, 0.0f}});
    Apply(effect);
    std::vector<float> texels = HalfTexels(target_);
    texels.resize(4);
    return texels;
  };
  EXPECT_EQ(first_texel(), (std::vector<float>{1, 0, 0, 1}));

  // A new path: built at once.
  effect.path.text = "fx/blue.fsh";
  effect.VariableChanged(&effect.path);
  EXPECT_EQ(first_texel(), (std::vector<float>{0, 0, 1, 1}));

  // The file saved with new content: the hot-reload pass rebuilds the same program.
  const ShaderProgram* program = effect.program();
  const fs::path file = dir_ / "assets" / "fx" / "blue.fsh";
  const auto before = fs::last_write_time(file);
  WriteAsset("fx/blue.fsh", solid_file("0.0, 1.0, 0.0, 1.0 /* saved */"));
  fs::last_write_time(file, before + std::chrono::seconds(2));
  for (int visit = 0; visit < 12; ++visit) resUpdateAll();
  EXPECT_EQ(effect.program(), program);
  EXPECT_EQ(first_texel(), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The shipped template over a lit scene: the layer's final image as src, the layer's
// G-buffer beside it.
class CustomPostLitScene : public testsupport::SceneLayerPasses {
 protected:
  static constexpr int kSceneWidth = 160;
  static constexpr int kSceneHeight = 90;

  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kSceneWidth, kSceneHeight, "lit scene");
    scene_ = std::make_unique<testsupport::LitScene>();
    ASSERT_TRUE(scene_->Ready()) << Log();
  }
  void TearDown() override {
    Idle();
    scene_.reset();
    SceneLayerPasses::TearDown();
    MainViewMode = 0;
  }

  std::unique_ptr<testsupport::LitScene> scene_;
};

TEST_F(CustomPostLitScene, ShippedTemplateDrawsWithTheLayersGBuffer) {
  scene_->Frame(Timestep{1.0f, 1.0f / 60.0f, false});
  Idle();
  Texture* target = txtCreate("target", GFXAPI::TEXTURE_KIND_2D, kSceneWidth, kSceneHeight, GFXAPI::IMG_RGBA16F);
  ASSERT_NE(target, nullptr);
  GFXAPI::Framebuffer* src = Framebuffer({layer_->Current(RT_FINAL_COMPOSITE0)});
  GFXAPI::Framebuffer* dst = Framebuffer({target});

  postcustomexternalfx effect("external");
  effect.InputsChanged();
  effect.ApplyVariables();  // what loading does: a second build
  ASSERT_EQ(effect.program()->failed, 0u) << EventLog::Text();
  // A visible tint: the floor (facing up) loses red, everything is a little darker.
  effect.color1.value[0] = 0.9f;
  effect.color1.value[1] = 0.9f;
  effect.color1.value[2] = 0.9f;
  effect.color2.value[0] = 0.2f;
  effect.callbacks()->apply(nullptr, src, dst, Renderer::Pass(0), Timestep{});
  Idle();
  EXPECT_EQ(ErrorLines(), 0) << Log();
  // The floor faces up in the layer's normals: its red goes towards "Color 2", its
  // green stays near "Color 1"'s 0.9 of src.
  const std::vector<float> before = testsupport::half_floats(Read(layer_->Current(RT_FINAL_COMPOSITE0),
                                                                  VK_IMAGE_ASPECT_COLOR_BIT));
  const std::vector<float> after = testsupport::half_floats(Read(target, VK_IMAGE_ASPECT_COLOR_BIT));
  const size_t floor = (static_cast<size_t>(kSceneHeight - 5) * kSceneWidth + kSceneWidth / 2) * 4;
  ASSERT_GT(before[floor], 0.05f) << "the floor is lit";
  EXPECT_LT(after[floor], 0.5f * before[floor]);
  EXPECT_GT(after[floor + 1], 0.5f * before[floor + 1]);
  EXPECT_GOLDEN(testsupport::read_golden_image(target->id), "shipped_template");
}

// Publishes the layer's final composite as a camera image, as a scene player publishes
// its image, so that an output buffer reads the lit scene.
class LitLayerImage : public EngineComponent {
 public:
  LitLayerImage(const std::string& name, RenderTargets* layer)
      : EngineComponent(9, name), layer_(layer), node_(name, nullptr) {
    init_camera_resource(&record_, name + "/image", nullptr);
    record_.intermediate = true;  // an image its output buffer has yet to finish
    out = AddOutputPin("img", PinTypeCameraImage);
    out->value = static_cast<Resource*>(&record_);
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void Process(FrameRenderLists*, Timestep) override {
    record_.output_image = layer_->Current(RT_FINAL_COMPOSITE0);
    record_.second_target = layer_->Current(RT_DEPTH0);
  }
  OutputPin* out = nullptr;

 private:
  RenderTargets* layer_;
  CvarTreeNode node_;
  CameraImageResource record_;
};

// The viewport's "Main" choice as the viewport sees it, through the project's finished
// image: in "Composite" the output buffer's chain runs over the lit scene (the custom
// effect's default block at Param1 0.5 halves it); in "Normals" the composite shows the
// decoded normals and the chain does not run, so the buffer passes that image on as it is.
TEST_F(CustomPostLitScene, ViewModeDecidesWhetherTheOutputBuffersChainRuns) {
  cmdline_store({"solvane", "-ui"});
  image_components_init();
  auto* source = new LitLayerImage("scene", layer_);
  CurrentRoot->AddComponent(source);
  EngineComponent* made = ComponentTypeRegistry[outputbufferfx::kTypeIndex].factory("Out");
  CurrentRoot->AddComponent(made);
  auto* buffer = dynamic_cast<outputbufferfx*>(made);
  ASSERT_NE(buffer, nullptr);
  auto* effect = new postcustomfx("halve");
  CurrentRoot->AddComponent(effect);
  effect->param1.value[0] = 0.5f;
  buffer->img_in->connections.push_back(source->out->id);
  buffer->OnInputConnected(buffer->img_in->id);
  buffer->post_in->connections.push_back(effect->post->id);
  buffer->OnInputConnected(buffer->post_in->id);

  struct Row {
    const char* label;
    int32_t mode;
    const char* golden;
  } rows[] = {{"Composite", 0, "view_mode_composite"}, {"Normals", 3, "view_mode_normals"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    MainViewMode = row.mode;
    for (int frame = 1; frame <= 2; ++frame) scene_->Frame(Timestep{frame / 60.0f, 1.0f / 60.0f, false});
    Idle();
    const CameraImageResource* shown = camera_image_source(CurrentRegistry);
    ASSERT_EQ(shown, buffer->output) << "the output buffer's image is what the viewport shows";
    ASSERT_NE(shown->output_image, nullptr);
    Texture* composite = layer_->Current(RT_FINAL_COMPOSITE0);
    const std::vector<float> scene = testsupport::half_floats(Read(composite, VK_IMAGE_ASPECT_COLOR_BIT));
    const std::vector<float> out = testsupport::half_floats(Read(shown->output_image, VK_IMAGE_ASPECT_COLOR_BIT));
    ASSERT_EQ(out.size(), scene.size());
    const size_t floor = (static_cast<size_t>(kSceneHeight - 5) * kSceneWidth + kSceneWidth / 2) * 4;
    ASSERT_GT(scene[floor] + scene[floor + 1] + scene[floor + 2], 0.05f) << "the floor shows";
    if (row.mode == 0) {
      EXPECT_NE(shown->output_image, composite);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[floor + c], 0.5f * scene[floor + c], 2e-3f) << "channel " << c;
    } else {
      EXPECT_EQ(shown->output_image, composite) << "the chain did not run";
    }
    EXPECT_GOLDEN(testsupport::read_golden_image(shown->output_image->id), row.golden);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace

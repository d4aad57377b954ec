// The output buffer's chain on lavapipe with validation on, at a render size of 8 x 4:
// scratch effects write source * 2 + k (k their own constant) into dst and write down
// each call's images, so the images every step reads and writes and the chain's
// result are checked against a CPU reference. Whole frames through the frame driver
// show which buffer's image a project publishes as its finished image.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_driver.h"
#include "components/framework/custom_shader_sources.h"
#include "components/image/image_components.h"
#include "components/image/output_buffer.h"
#include "components/image/post_effect.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/golden_convert.h"
#include "support/graphics_pass_fixture.h"
#include "support/shader_scratch.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/vulkan/vulkan_device.h"
#include "timeline/sequencer.h"

namespace {

using namespace graphicstest;

constexpr uint32_t kOutputWidth = 8;
constexpr uint32_t kOutputHeight = 4;

// source * 2 + k: the order of the steps shows in the result.
constexpr char kChainFragment[] =
    "in vec2 vTexcoord0;\n"
    "uniform sampler2D s_texture0;\n"
    "layout(std140) uniform ChainParamsBuffer { vec4 size; vec4 k; } block;\n"
    "layout(location = 0) out vec4 outColor;\n"
    "void main() { outColor = texture(s_texture0, vTexcoord0) * 2.0 + block.k; }\n";

// Has to match the std140 ChainParamsBuffer block of the fragment shader byte for byte, since it
// is uploaded raw with sizeof(block). `size` must fill exactly one vec4, so that `k` starts at
// offset 16.
struct ChainBlock {
  PostTargetSize size;
  float k[4];
};

// What one apply saw.
struct Call {
  std::string effect;
  // Only good for a null check once the chain has returned, because the camera it points at may be
  // gone by then. The value to compare is the copy in camera_fov.
  Camera* camera;
  float camera_fov;  // read during the call: the chain's fallback camera lives only as long as the chain
  GFXAPI::Framebuffer* src;
  GFXAPI::Framebuffer* dst;
  // The four textures are copied out during the call because the chain reuses the same two
  // framebuffers and changes their attachments between steps. Looking them up through src and dst
  // after the chain has run would show just the final attachments for all the steps.
  Texture* src_color;
  Texture* src_depth;
  Texture* dst_color;
  Texture* dst_depth;
};

// Test effect that logs its call into a vector shared by the fixture's effects, then draws source
// * 2 + k. Because the log is shared, its order is the order in which the chain ran the effects,
// whichever object each entry came from.
class ChainEffect : public PostEffect {
 public:
  ChainEffect(const std::string& name, ShaderProgram* program, float k, std::vector<Call>* calls)
      : PostEffect(93, name, "chainfx"), program_(program), k_(k), calls_(calls) {}
  void ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                 Timestep) override {
    // The call is logged before anything is drawn, so an effect whose program failed still leaves
    // an entry and its step can be checked. The values are in the order of Call's fields, and a
    // null camera is logged with fov 0.
    calls_->push_back(
        {name, camera, camera ? camera->fov : 0.0f, src, dst, src->attachments[GFXAPI::FB_SLOT_COLOR0].texture,
         src->attachments[GFXAPI::FB_SLOT_DEPTH].texture, dst->attachments[GFXAPI::FB_SLOT_COLOR0].texture,
         dst->attachments[GFXAPI::FB_SLOT_DEPTH].texture});
    PostLabel label(*this);
    // k goes into all four channels, alpha included, so the expected value is worked out the same
    // way for each channel of a texel.
    ChainBlock block{post_target_size(dst), {k_, k_, k_, k_}};
    DrawFinalPass(program_, src, dst, "ChainParamsBuffer", &block, sizeof(block),
                  {src->attachments[GFXAPI::FB_SLOT_COLOR0].texture});
  }

 private:
  ShaderProgram* program_;
  float k_;
  // Borrowed from the fixture and must outlive the effect.
  std::vector<Call>* calls_;
};

// Publishes a camera image over real colour and depth images, or a texture record.
class ImageSource : public EngineComponent {
 public:
  // The pin and the record are given the same type, so one class can stand for a camera image or
  // for a texture output that an effect chain has to pass over. The pin's value points into this
  // object and is valid only while the component lives.
  ImageSource(const std::string& name, int32_t pin_type) : EngineComponent(9, name), node_(name, nullptr) {
    init_camera_resource(&record_, name + "/out", nullptr);
    record_.type = pin_type;
    record_.intermediate = true;
    out = AddOutputPin("img", pin_type);
    out->value = static_cast<Resource*>(&record_);
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

  CameraImageResource& record() { return record_; }
  OutputPin* out = nullptr;

 private:
  CvarTreeNode node_;
  CameraImageResource record_;
};

// Fixture that builds small component graphs by hand: Source, Buffer and Effect add components to
// the current project, Link wires them, and a test then calls RunPostChain directly, without a
// frame. The recorded calls_ and the images read back are what the tests compare.
class OutputBufferChain : public GraphicsPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    testsupport::link_source_shaders(dir_);
    // RenderSize is global, so its value is kept here and put back in TearDown; otherwise the
    // small size would leak into later tests. It is changed before NewProject, so whatever a test
    // creates afterwards sees 8 x 4.
    saved_size_ = RenderSize;
    RenderSize.width = kOutputWidth;
    RenderSize.height = kOutputHeight;
    image_components_init();
    program_ = Program("chainpost", PostCustomVertexSource, kChainFragment);
    NewProject();
  }
  void TearDown() override {
    // One test points this global at a RenderTargets on its own stack. An ASSERT that leaves that
    // test early skips its own reset, so the pointer is cleared here as well.
    CurrentRenderTargets = nullptr;
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    // Released after the projects are reset, because the sources' records point at these textures,
    // and before the base fixture is torn down.
    for (Texture* texture : textures_) txtRelease(texture);
    txtMarkAllCachedFree();
    RenderSize = saved_size_;
    GraphicsPasses::TearDown();
  }

  // Gives a table row a fresh project, so that rows can reuse names such as "Out" and "scene".
  // Textures made by Image() are not released here: they stay in textures_ until TearDown, so a
  // row's images outlive its project.
  void NewProject() {
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    txtMarkAllCachedFree();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
  }

  // The fixture keeps the texture and releases it in TearDown; callers must not release it
  // themselves.
  Texture* Image(const std::string& name, GFXAPI::ImageType type) {
    Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, kOutputWidth, kOutputHeight, type);
    EXPECT_NE(texture, nullptr) << name;
    textures_.push_back(texture);
    return texture;
  }
  // A camera image of one colour, with a depth image, its camera's fov set.
  ImageSource* Source(const std::string& name, const VkClearColorValue& colour, float fov) {
    auto* source = new ImageSource(name, PinTypeCameraImage);
    CurrentRoot->AddComponent(source);
    source->record().output_image = Image(name + "/color", GFXAPI::IMG_RGBA16F);
    source->record().second_target = Image(name + "/depth", GFXAPI::IMG_DEPTH32F);
    ClearColour(source->record().output_image, colour);
    ClearDepthStencil(source->record().second_target, 0.5f, 0);
    source->record().embedded_camera.fov = fov;
    // The record points at its own embedded camera, which makes the fov set above the one that a
    // buffer linked to this source should hand to its effects.
    source->record().camera = &source->record().embedded_camera;
    return source;
  }
  // Made through the registry's factory rather than with new, so the test gets the component the
  // way the registry builds it. The cast gives null if the factory returns some other type.
  outputbufferfx* Buffer(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[outputbufferfx::kTypeIndex].factory(name);
    CurrentRoot->AddComponent(made);
    return dynamic_cast<outputbufferfx*>(made);
  }
  ChainEffect* Effect(const std::string& name, ShaderProgram* program, float k) {
    auto* effect = new ChainEffect(name, program, k, &calls_);
    CurrentRoot->AddComponent(effect);
    return effect;
  }
  // The id is added before the notification because OnInputConnected receives only the pin's id
  // and has to find the new link already in the pin. Repeated calls on post_in append, so the
  // order of the Link calls is the order of the chain.
  static void Link(EngineComponent* consumer, InputPin* pin, const OutputPin* output) {
    pin->connections.push_back(output->id);
    consumer->OnInputConnected(pin->id);
  }
  // Taken out of the project's list before it is deleted, so the list never holds a dangling
  // pointer. Nothing here touches the pins that were linked to the component, which is how a test
  // gets a link whose producer is gone.
  static void Destroy(EngineComponent* component) {
    auto& list = CurrentRoot->components;
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
    delete component;
  }

  static std::vector<float> HalfTexels(Texture* texture) {
    return testsupport::half_floats(Read(texture, VK_IMAGE_ASPECT_COLOR_BIT));
  }
  // The reference for an image of one colour, laid out like HalfTexels' result: 8 * 4 texels of
  // four floats, 128 values. The tests compare the two for exact equality, which works because
  // their inputs and results, such as 0.25 or 14, are exactly representable as half floats.
  static std::vector<float> Uniform(const std::array<float, 4>& texel) {
    std::vector<float> values;
    for (uint32_t i = 0; i < kOutputWidth * kOutputHeight; ++i) values.insert(values.end(), texel.begin(), texel.end());
    return values;
  }

  ShaderProgram* program_ = nullptr;
  std::vector<Call> calls_;
  std::vector<Texture*> textures_;
  RenderSizeInfo saved_size_;
};

TEST_F(OutputBufferChain, StepsReadTheInputThenAlternateBetweenTwoPooledImages) {
  // Kept in programs_ so that the program stays alive for all the rows; the effects hold only a
  // raw pointer to it.
  programs_.push_back(shaderBuildProgramFromStrings("brokenpost", PostCustomVertexSource, "this is not glsl\n", {}));
  ShaderProgram* failed = programs_.back().get();
  ASSERT_NE(failed->failed, 0u);

  // A link: an effect that draws with its k, one whose program failed (passes its
  // source on), one whose producer is deleted before the frame, or a texture output.
  enum Kind { kDraws, kFailed, kDeleted, kTexture };
  struct PostLink {
    Kind kind;
    float k;
  };
  struct Row {
    const char* what;
    std::vector<PostLink> links;
    // Per step, the colour image read then the one written: I the input, A the first
    // step's destination, B the second's. The depth images follow the same letters.
    std::vector<std::string> steps;
    // The letter written by the last step: A after an odd number of steps, B after an even number.
    char output;
  } rows[] = {
      {"one effect", {{kDraws, 1}}, {"IA"}, 'A'},
      {"three effects", {{kDraws, 1}, {kDraws, 2}, {kDraws, 4}}, {"IA", "AB", "BA"}, 'A'},
      {"a deleted producer between two", {{kDraws, 1}, {kDeleted, 0}, {kDraws, 4}}, {"IA", "AB"}, 'B'},
      {"a texture output between two", {{kDraws, 1}, {kTexture, 0}, {kDraws, 4}}, {"IA", "AB"}, 'B'},
      {"a failed program between two", {{kDraws, 1}, {kFailed, 0}, {kDraws, 4}}, {"IA", "AB", "BA"}, 'A'},
      {"a failed program last", {{kDraws, 1}, {kFailed, 0}}, {"IA", "AB"}, 'B'},
  };
  // Four different values, so that swapped channels show up in the comparison.
  const std::array<float, 4> input_texel = {0.25f, 0.5f, 0.75f, 1.0f};
  for (const Row& row : rows) {
    NewProject();
    calls_.clear();
    ImageSource* source = Source("scene", {{input_texel[0], input_texel[1], input_texel[2], input_texel[3]}}, 33.0f);
    outputbufferfx* buffer = Buffer("Out");
    Link(buffer, buffer->img_in, source->out);
    // Deletion waits until all the links are made, so the doomed effect really holds its place
    // between its neighbours when the chain is wired.
    std::vector<EngineComponent*> deleted;
    std::array<float, 4> expected = input_texel;
    for (size_t i = 0; i < row.links.size(); ++i) {
      const PostLink& link = row.links[i];
      const std::string name = "E" + std::to_string(i);
      // Linked to the post input like an effect, but it adds no call and leaves the expected
      // colour alone.
      if (link.kind == kTexture) {
        auto* texture = new ImageSource(name, PinTypeTexture);
        CurrentRoot->AddComponent(texture);
        Link(buffer, buffer->post_in, texture->out);
        continue;
      }
      ChainEffect* effect = Effect(name, link.kind == kFailed ? failed : program_, link.k);
      Link(buffer, buffer->post_in, effect->post);
      if (link.kind == kDeleted) deleted.push_back(effect);
      // Only effects that draw change the reference. With k of 1, 2 and 4 the first channel goes
      // 0.25, 1.5, 5, 14. With a failed program in the middle it goes 0.25, 1.5, 1.5, 7, yet the
      // failed effect still uses up a step and so shifts which image comes last.
      if (link.kind == kDraws) {
        for (float& value : expected) value = value * 2.0f + link.k;
      }
    }
    for (EngineComponent* effect : deleted) Destroy(effect);

    buffer->RunPostChain(Timestep{});

    Texture* input = source->record().output_image;
    Texture* input_depth = source->record().second_target;
    // These checks must stop the test, since the code below indexes calls_[0] and reads row.steps
    // with the index of a call.
    ASSERT_EQ(calls_.size(), row.steps.size()) << row.what;
    ASSERT_FALSE(calls_.empty()) << row.what;
    std::map<char, Texture*> colour = {{'I', input}, {'A', calls_[0].dst_color}};
    std::map<char, Texture*> depth = {{'I', input_depth}, {'A', calls_[0].dst_depth}};
    // A chain of one step has no second destination, so B exists only from two steps on.
    if (calls_.size() > 1) {
      colour['B'] = calls_[1].dst_color;
      depth['B'] = calls_[1].dst_depth;
    }
    // I, A and B are three different images, colour and depth alike.
    for (const auto* images : {&colour, &depth}) {
      for (const auto& [letter, texture] : *images) {
        for (const auto& [other, other_texture] : *images) {
          if (letter == other) continue;
          EXPECT_NE(texture, other_texture)
              << row.what << ": " << letter << " and " << other << (images == &depth ? " (depth)" : "");
        }
      }
    }
    for (size_t i = 0; i < calls_.size(); ++i) {
      const Call& call = calls_[i];
      const std::string step = row.what + std::string(", step ") + std::to_string(i);
      EXPECT_EQ(call.src_color, colour[row.steps[i][0]]) << step;
      EXPECT_EQ(call.dst_color, colour[row.steps[i][1]]) << step;
      EXPECT_EQ(call.src_depth, depth[row.steps[i][0]]) << step;
      EXPECT_EQ(call.dst_depth, depth[row.steps[i][1]]) << step;
      // Both framebuffers stay the same for the whole chain; only the images attached to them
      // change from step to step.
      EXPECT_EQ(call.src, buffer->src_fb.get()) << step;
      EXPECT_EQ(call.dst, buffer->dst_fb.get()) << step;
      ASSERT_NE(call.camera, nullptr) << step;
      EXPECT_EQ(call.camera_fov, 33.0f) << step;
      EXPECT_EQ(call.dst_color->width, kOutputWidth) << step;
      EXPECT_EQ(call.dst_color->type, GFXAPI::IMG_RGBA16F) << step;
      EXPECT_EQ(call.dst_depth->type, GFXAPI::IMG_DEPTH32F) << step;
    }
    EXPECT_EQ(buffer->output->output_image, colour[row.output]) << row.what;
    // The output carries colour only: the chain's depth images are not published with it.
    EXPECT_EQ(buffer->output->second_target, nullptr) << row.what;
    EXPECT_EQ(buffer->output->embedded_camera.fov, 33.0f) << row.what;
    // The output record must point at its own embedded camera, not at the source's, with the
    // source's fov carried over.
    EXPECT_EQ(buffer->output->camera, &buffer->output->embedded_camera) << row.what;
    EXPECT_EQ(HalfTexels(buffer->output->output_image), Uniform(expected)) << row.what;
    EXPECT_EQ(HalfTexels(input), Uniform(input_texel)) << row.what << ": the input was written";
  }
  // The failed program's refused passes are the only errors.
  EXPECT_EQ(ErrorLines(), Count(Log(), "failed to build: the graphics pass is skipped")) << Log();
}

TEST_F(OutputBufferChain, InternalImagesServeWhenNoImageIsLinked) {
  struct Row {
    const char* what;
    bool render_targets;  // with them, their camera (fov 47) goes to the effects
    bool effect;
  } rows[] = {
      {"an effect, render targets", true, true},
      {"an effect, no render targets yet", false, true},
      {"no effect", true, false},
  };
  // Declared outside the loop because the global CurrentRenderTargets points at it while the rows
  // run.
  RenderTargets targets;
  targets.camera.fov = 47.0f;
  for (const Row& row : rows) {
    NewProject();
    calls_.clear();
    CurrentRenderTargets = row.render_targets ? &targets : nullptr;
    outputbufferfx* buffer = Buffer("Out");
    // The image input is left unlinked in all the rows, which is what makes the buffer fall back
    // on its internal images.
    if (row.effect) Link(buffer, buffer->post_in, Effect("E", program_, 3.0f)->post);
    buffer->RunPostChain(Timestep{});

    ASSERT_NE(buffer->internal_color, nullptr) << row.what;
    ASSERT_NE(buffer->internal_depth, nullptr) << row.what;
    EXPECT_EQ(buffer->internal_color->name, "Out/temp/internal/color") << row.what;
    EXPECT_EQ(buffer->internal_depth->name, "Out/temp/internal/depth") << row.what;
    EXPECT_EQ(buffer->internal_color->type, GFXAPI::IMG_RGBA16F) << row.what;
    EXPECT_EQ(buffer->internal_depth->type, GFXAPI::IMG_DEPTH32F) << row.what;
    EXPECT_EQ(buffer->internal_color->width, kOutputWidth) << row.what;
    EXPECT_EQ(buffer->internal_color->height, kOutputHeight) << row.what;
    // Made cleared: colour 0, depth 1.
    EXPECT_EQ(HalfTexels(buffer->internal_color), Uniform({0.0f, 0.0f, 0.0f, 0.0f})) << row.what;
    const std::vector<uint8_t> depth_bytes = Read(buffer->internal_depth, VK_IMAGE_ASPECT_DEPTH_BIT);
    ASSERT_EQ(depth_bytes.size(), kOutputWidth * kOutputHeight * 4u) << row.what;
    for (size_t i = 0; i < kOutputWidth * kOutputHeight; ++i) {
      float value;
      // Depth is read back as raw bytes, four per texel; copying them into a float avoids reading
      // through a misaligned or wrongly typed pointer.
      std::memcpy(&value, &depth_bytes[i * 4], 4);
      ASSERT_EQ(value, 1.0f) << row.what << ", texel " << i;
    }

    if (row.effect) {
      ASSERT_EQ(calls_.size(), 1u) << row.what;
      EXPECT_EQ(calls_[0].src_color, buffer->internal_color) << row.what;
      EXPECT_EQ(calls_[0].src_depth, buffer->internal_depth) << row.what;
      EXPECT_EQ(buffer->output->output_image, calls_[0].dst_color) << row.what;
      // The internal colour is 0, so the effect gives 0 * 2 + 3 = 3.
      EXPECT_EQ(HalfTexels(buffer->output->output_image), Uniform({3.0f, 3.0f, 3.0f, 3.0f})) << row.what;
      if (row.render_targets) {
        ASSERT_NE(calls_[0].camera, nullptr) << row.what;
        EXPECT_EQ(calls_[0].camera_fov, 47.0f) << row.what;
      } else {
        EXPECT_EQ(calls_[0].camera, nullptr) << row.what;
      }
    } else {
      // Nothing linked at all: the output keeps the image it had (none yet).
      EXPECT_EQ(buffer->output->output_image, nullptr) << row.what;
    }
    // The output's camera depends on the render targets alone: it is set even in the row without
    // an effect, and stays null when there are none.
    EXPECT_EQ(buffer->output->camera, row.render_targets ? &buffer->output->embedded_camera : nullptr) << row.what;
    if (row.render_targets) {
      EXPECT_EQ(buffer->output->embedded_camera.fov, 47.0f) << row.what;
    }

    // Linking a camera image gives the internal images up.
    ImageSource* source = Source("scene", {{0.5f, 0.5f, 0.5f, 1.0f}}, 33.0f);
    // The images must go as soon as the link is made, as the chain is not run again before the
    // checks.
    Link(buffer, buffer->img_in, source->out);
    EXPECT_EQ(buffer->internal_color, nullptr) << row.what;
    EXPECT_EQ(buffer->internal_depth, nullptr) << row.what;
  }
  CurrentRenderTargets = nullptr;
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Both chains run before anything is checked, so the first result also has to survive the second
// run. The expected values are 0.25 * 2 + 1 = 1.5 and 0.5 * 2 + 1 = 2; had the second chain read
// the first one's result, it would give 1.5 * 2 + 1 = 4.
TEST_F(OutputBufferChain, OneEffectInTwoChainsIsAppliedOnceInEach) {
  ImageSource* first_source = Source("first scene", {{0.25f, 0.25f, 0.25f, 0.25f}}, 10.0f);
  ImageSource* second_source = Source("second scene", {{0.5f, 0.5f, 0.5f, 0.5f}}, 20.0f);
  outputbufferfx* first = Buffer("First");
  outputbufferfx* second = Buffer("Second");
  Link(first, first->img_in, first_source->out);
  Link(second, second->img_in, second_source->out);
  ChainEffect* effect = Effect("E", program_, 1.0f);
  Link(first, first->post_in, effect->post);
  Link(second, second->post_in, effect->post);

  first->RunPostChain(Timestep{});
  second->RunPostChain(Timestep{});

  ASSERT_EQ(calls_.size(), 2u);
  struct Row {
    const char* what;
    outputbufferfx* buffer;
    ImageSource* source;
    float fov;
    float result;
  } rows[] = {{"first chain", first, first_source, 10.0f, 1.5f}, {"second chain", second, second_source, 20.0f, 2.0f}};
  // Calls are logged in the order the chains ran, so call i belongs to row i.
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const Call& call = calls_[i];
    EXPECT_EQ(call.src, row.buffer->src_fb.get()) << row.what;
    EXPECT_EQ(call.dst, row.buffer->dst_fb.get()) << row.what;
    EXPECT_EQ(call.src_color, row.source->record().output_image) << row.what;
    ASSERT_NE(call.camera, nullptr) << row.what;
    EXPECT_EQ(call.camera_fov, row.fov) << row.what;
    EXPECT_EQ(row.buffer->output->output_image, call.dst_color) << row.what;
    EXPECT_EQ(HalfTexels(row.buffer->output->output_image), Uniform({row.result, row.result, row.result, row.result}))
        << row.what;
  }
  // The buffers share neither framebuffers nor destination images, although the same effect draws
  // into both.
  EXPECT_NE(calls_[0].src, calls_[1].src);
  EXPECT_NE(calls_[0].dst, calls_[1].dst);
  EXPECT_NE(calls_[0].dst_color, calls_[1].dst_color);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Whole frames of the frame driver: project P holds the output buffers and Q renders
// after it, so P's finished image (what presentation shows while P is the last
// project) is published as P's layer colour.
class OutputBufferFrame : public OutputBufferChain {
 protected:
  void SetUp() override {
    OutputBufferChain::SetUp();
    cmdline_store({"solvane", "-ui"});
    ResetFrames();
  }
  void TearDown() override {
    // Submitted frames may still be using the images, so the device has to be idle before the
    // resets and releases that follow.
    vkDeviceWaitIdle(vulkanState().device->logical_device);
    ResetFrames();
    OutputBufferChain::TearDown();
  }
  // Does what NewProject does and also clears the frame driver and the sequencer, but leaves no
  // project behind. AddProject has to follow before Source or Buffer is called, as these add to
  // the current project.
  static void ResetFrames() {
    frame_driver_reset_for_tests();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    sequencer_reset_for_tests();
    txtMarkAllCachedFree();
  }
  // Unlike NewProject, this also enters the project in ProjectList, for the frame driver to
  // render. It becomes the current one, so components created next belong to it.
  static ProjectContext* AddProject(const std::string& name) {
    ProjectContext* project = ProjectContext::Create(name);
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    return project;
  }
};

TEST_F(OutputBufferFrame, TheDisplaySwitchesChooseTheImageTheProjectPublishes) {
  struct Row {
    const char* what;
    std::vector<float> display;  // of buffers "B" then "A" (made in that order)
    const char* shown;           // the buffer whose input image is published, or none
  } rows[] = {
      {"one buffer, Display off", {0.0f}, "B"},
      {"B off, A on", {0.0f, 1.0f}, "A"},
      {"B on, A off", {1.0f, 0.0f}, "B"},
      {"both on: the name that sorts last", {1.0f, 1.0f}, "B"},
      {"both off: neither", {0.0f, 0.0f}, nullptr},
  };
  // B is made first but sorts last, so the row with both switches on tells a choice by name from a
  // choice of the buffer made last.
  const char* const names[] = {"B", "A"};
  for (const Row& row : rows) {
    ResetFrames();
    ProjectContext* shown_project = AddProject("P");
    std::map<std::string, Texture*> images;
    for (size_t i = 0; i < row.display.size(); ++i) {
      ImageSource* source = Source(std::string(names[i]) + " scene", {{0.5f, 0.5f, 0.5f, 1.0f}}, 33.0f);
      outputbufferfx* buffer = Buffer(names[i]);
      Link(buffer, buffer->img_in, source->out);
      // Switches the buffer's display off with 0 and on with 1. A single buffer is published
      // whatever its switch says, as the first row expects.
      buffer->display.value[0] = row.display[i];
      images[names[i]] = source->record().output_image;
    }
    // Added after P's components, since it becomes the current project; it stays empty and only
    // has to come after P in the list.
    AddProject("Q");

    ASSERT_FALSE(RenderFrame(0.5f, true)) << row.what;
    vkQueueWaitIdle(vulkanState().graphics_queue);
    GFXAPI::GetDeviceContext()->BeginFrame();

    const FrameLayerResources layer = frame_layer_resources(shown_project);
    // The layer's colour entry must exist even when neither buffer is shown; in that case only the
    // texture inside it is null.
    ASSERT_NE(layer.color, nullptr) << row.what;
    // No effects are linked, so a buffer passes its input image on as it is, and comparing
    // pointers is enough to tell which buffer was chosen.
    EXPECT_EQ(layer.color->texture, row.shown ? images[row.shown] : nullptr) << row.what;
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace

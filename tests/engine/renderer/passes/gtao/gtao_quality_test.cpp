// How far the shipped ambient occlusion lies from a dense reference, on lavapipe with
// validation on: the 160 x 90 lit scene (a sphere resting on a floor) rendered through
// the project frame with occlusion on, then the occlusion program run again over the
// same depth pyramid and normals, once as shipped and once built with 16 slices.
// The shipped run must equal what the frame wrote (so the reference saw the frame's
// own inputs), and its mean error over the occluded pixels is held to a bound a
// sampling cut for speed would break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/timestep.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/golden_convert.h"
#include "support/gpu_readback.h"
#include "support/lit_scene.h"
#include "support/scene_layer_fixture.h"
#include "system/app_state.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 90;
constexpr float kRadius = 0.5f;  // the lit scene's occlusion golden uses the same
// A pixel counts as occluded when the reference sees less than this of its hemisphere.
constexpr float kOccluded = 0.99f;

class GtaoQualityGpu : public testsupport::SceneLayerPasses {
 protected:
  void SetUp() override {
    GraphicsPasses::SetUp();
    OpenSceneLayer(kWidth, kHeight, "occlusion quality");
    scene_ = std::make_unique<testsupport::LitScene>();
    ASSERT_TRUE(scene_->Ready()) << Log();
  }
  void TearDown() override {
    Idle();
    scene_.reset();
    SceneLayerPasses::TearDown();
  }

  // The layer's occlusion target (r16f) as floats.
  std::vector<float> Occlusion() {
    return testsupport::half_floats(Read(layer_->Texture(RT_HBAO), VK_IMAGE_ASPECT_COLOR_BIT));
  }

  // The occlusion program built with defines, run over the pyramid the frame left and the
  // layer's normals into the layer's occlusion target, bound as the pass binds them.
  void RunOcclusion(const ShaderDefines& defines) {
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(kGtaoMainProgram, defines);
    ASSERT_NE(program, nullptr) << Log();
    GFXAPI::Texture* pyramid = gtaoDepthPyramid();
    ASSERT_NE(pyramid, nullptr);
    GFXAPI::CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderCompute(program.get()));
    TextureBindingMap textures;
    textures[kGtaoPyramid] = TextureBinding::SampledAllMips(pyramid, GFXAPI::SAMPLER_NEAREST_BORDER);
    textures[kGtaoTarget] = TextureBinding::StorageImage(layer_->Texture(RT_HBAO), 0);
    textures[kGtaoNormalMaterial] =
        TextureBinding::SampledMip0(layer_->Texture(RT_NORMAL_ATTRIBUTE), GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
    GTAOParams params;
    params.radius = kRadius;
    BufferBindingMap storage;
    BufferBindingMap buffers =
        buffer_bindings_build(buffer_bindings_add_global_variables(buffer_bindings_create(storage), Timestep{}));
    buffers[kGtaoParams] = BufferBinding::CpuData(&params, sizeof(params));
    // gtao.comp's groups are 8 x 8 pixels.
    deferredDispatch(ctx, kWidth, kHeight, (kWidth + 7) / 8, (kHeight + 7) / 8, &layer_->camera, textures, buffers);
    ctx.EndRender();
    Idle();
  }

  std::unique_ptr<testsupport::LitScene> scene_;
};

TEST_F(GtaoQualityGpu, LitSceneErrorAgainstSixteenSlicesStaysSmall) {
  scene_->occlusion_radius = kRadius;
  scene_->Frame(Timestep{1.0f, 1.0f / 60.0f, false});
  Idle();
  const std::vector<float> framed = Occlusion();
  ASSERT_EQ(framed.size(), static_cast<size_t>(kWidth * kHeight));

  RunOcclusion({});
  const std::vector<float> shipped = Occlusion();
  ASSERT_EQ(shipped, framed) << "the test's run of the pass differs from the frame's";

  RunOcclusion({{"GTAO_SLICES", "16"}});
  const std::vector<float> reference = Occlusion();
  ASSERT_EQ(reference.size(), shipped.size());

  int occluded = 0;
  double sum = 0.0, worst = 0.0;
  for (size_t i = 0; i < reference.size(); ++i) {
    if (!(reference[i] < kOccluded)) continue;
    const double error = std::fabs(static_cast<double>(shipped[i]) - reference[i]);
    ++occluded;
    sum += error;
    worst = std::max(worst, error);
  }
  // The sphere's foot and the floor around it: a few hundred pixels.
  ASSERT_GT(occluded, 200) << "the reference sees too little occlusion to measure against";
  const double mean = sum / occluded;
  std::printf("occlusion error over %d occluded pixels: mean %.4f, max %.4f\n", occluded, mean, worst);
  EXPECT_LE(mean, 0.045);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace

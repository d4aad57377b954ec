/*
 * Adds a glow by blurring src at half size and merging the result with src into dst. The blur
 * passes bounce between two half-size images: glow_blur_source and glow_blur_target say which one
 * a pass reads and writes, and the count of passes drawn so far selects the pair. The images and
 * the framebuffer stay with the component between frames, and the images are remade when src's
 * size changes. The merge reuses the block of the last blur pass that drew.
 */
#include "components/image/post_glow.h"

#include <algorithm>
#include <cmath>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/renderer/frame/fullscreen_quad.h"

namespace {

// One glow pass into target. The textures are bound by name with a bilinear
// clamp-to-edge sampler, since the passes filter while they sample. False when nothing
// was drawn.
bool draw_glow_pass(ShaderProgram* program, GFXAPI::Framebuffer* target, const GlowParams& block,
                    GFXAPI::Texture* first, GFXAPI::Texture* second) {
  if (!program || !target || !first) return false;
  GFXAPI::CommandContext ctx;
  if (!ctx.BeginRenderGfx(program, target, kPostEffectRenderState)) return false;
  BufferBindingMap buffers;
  buffers["GlowParamsBuffer"] = BufferBinding::CpuData(&block, sizeof(block));
  ctx.BindBuffers(buffers);
  TextureBindingMap textures;
  textures["s_texture0"] = TextureBinding::SampledMip0(first, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  // The blur passes hand in no second texture; the merge passes the blurred image here.
  if (second) textures["s_texture1"] = TextureBinding::SampledMip0(second, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
  ctx.BindTextures(textures);
  DrawFullscreenQuad(ctx, nullptr);
  ctx.EndRender();
  return true;
}

}  // namespace

// k is the number of passes already drawn: 0 reads src, 1 reads Temp1, 2 reads Temp2, 3 reads
// Temp1 again. glow_blur_source(k + 1) equals glow_blur_target(k), so each pass reads what the one
// before wrote, and a pass doesn't read the image it writes.
GlowImage glow_blur_source(int32_t k) {
  if (k == 0) return GlowImage::Source;
  return k % 2 == 1 ? GlowImage::Temp1 : GlowImage::Temp2;
}

GlowImage glow_blur_target(int32_t k) { return k % 2 == 0 ? GlowImage::Temp1 : GlowImage::Temp2; }

int32_t glow_pass_count(float passes) {
  // NaN counts as the lowest value.
  const float clamped = passes >= 1.0f ? std::min(passes, float(postglowfx::kMaxPasses)) : 1.0f;
  // The cast drops the fraction: 3.7 gives 3 passes. A setting of 0 still gives one, through the
  // lower limit above.
  return static_cast<int32_t>(clamped);
}

// Halves rounding down, so 1921 gives 960. A size of 1 would become 0, hence the lower limit.
uint32_t glow_half_size(uint32_t size) { return std::max(size / 2, 1u); }

EngineComponent* postglowfx::Create(const std::string& name) { return new postglowfx(name); }

postglowfx::postglowfx(const std::string& name) : PostEffect(kTypeIndex, name, "postglowfx") {
  {
    ScopedCvarBranch branch(&node_);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float threshold_default[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    CvarTreeRegisterFloat(&intensity, "Intensity", 1.0f, 0.0f, 5.0f);
    CvarTreeRegisterFloat(&passes, "Passes", 1.0f, 0.0f, 24.0f);
    CvarTreeRegisterColor(&color, "Color", white);
    CvarTreeRegisterColor(&threshold, "Threshold", threshold_default);
  }
  temp_fb = fbCreate(name + "/temp/framebuffer");
  const std::string fragment = "shaders/post/glow.fsh";
  // Both programs come from the same fragment template; the define selects the blur or the merge
  // code.
  blur_program = shaderBuildProgram(kPostVertexTemplate, fragment, "", "", "", ShaderDefines{{"PASS_BLUR", "1"}});
  merge_program = shaderBuildProgram(kPostVertexTemplate, fragment, "", "", "", ShaderDefines{{"PASS_MERGE", "1"}});
}

postglowfx::~postglowfx() { ReleaseHalfSizeImages(); }

void postglowfx::BlurParams(int32_t i, const GFXAPI::Framebuffer* target, GlowParams& out) const {
  out.size = post_target_size(target);
  for (int c = 0; c < 3; ++c) {
    // Only pass 0 reads the unprocessed source, so the threshold applies there; later passes get 0
    // and don't cut the glow a second time.
    out.threshold[c] = i == 0 ? threshold.value[c] : 0.0f;
    // Intensity scales the colour: 0.5 with an intensity of 2 is sent as 1.
    out.color[c] = color.value[c] * intensity.value[0];
  }
  out.pass_index = static_cast<float>(i);
}

// Just the size changes. The threshold, colour and pass index stay those of the last blur pass, so
// after a single pass the merge still carries the threshold.
GlowParams postglowfx::MergeParams(const GlowParams& last_blur, const GFXAPI::Framebuffer* dst) {
  GlowParams merge = last_blur;
  merge.size = post_target_size(dst);
  return merge;
}

void postglowfx::ReleaseHalfSizeImages() {
  if (temp1) txtRelease(temp1);
  if (temp2) txtRelease(temp2);
  // Nulling the pointers lets a second call do nothing and makes EnsureHalfSizeImages create new
  // images.
  temp1 = temp2 = nullptr;
}

void postglowfx::EnsureHalfSizeImages(const GFXAPI::Framebuffer* src) {
  const uint32_t width = glow_half_size(src->GetWidth());
  const uint32_t height = glow_half_size(src->GetHeight());
  // Testing temp1 is enough for the size, as both images are created together with the same
  // dimensions.
  if (temp1 && temp1->width == width && temp1->height == height) return;
  ReleaseHalfSizeImages();
  temp1 = txtCreate("PostGlowTemp1", GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA16F);
  temp2 = txtCreate("PostGlowTemp2", GFXAPI::TEXTURE_KIND_2D, width, height, GFXAPI::IMG_RGBA16F);
}

void postglowfx::ApplyPost(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                           Timestep) {
  PostLabel label(*this);
  fbUpdate(src);
  EnsureHalfSizeImages(src);
  GFXAPI::Texture* source_colour = src->attachments[GFXAPI::FB_SLOT_COLOR0].texture;
  // Without a blur there is nothing to merge. A merge program that can't draw is dealt with at the
  // last draw instead.
  if (!blur_program || blur_program->failed || !temp1 || !temp2) {
    PassImageOn(src, dst);
    return;
  }
  auto image = [&](GlowImage which) {
    switch (which) {
      case GlowImage::Source:
        return source_colour;
      case GlowImage::Temp1:
        return temp1;
      case GlowImage::Temp2:
        return temp2;
    }
    return source_colour;
  };

  GpuQueryScope timing;
  // The timing is standalone because it spans several passes, each with its own context.
  timing.BeginStandalone(PassName(), false);
  GlowParams block{};
  int32_t drawn = 0;
  const int32_t count = glow_pass_count(passes.value[0]);
  // i numbers the pass for its parameters, while drawn picks the images. With three passes the
  // route is src to Temp1, Temp1 to Temp2, Temp2 to Temp1. If the second is refused, drawn stays
  // at 1 and the third reads Temp1 and writes Temp2.
  for (int32_t i = 0; i < count; ++i) {
    GFXAPI::Texture* target = image(glow_blur_target(drawn));
    // The one framebuffer is re-attached for each pass, and this has to come before BlurParams,
    // which reads the size from it.
    fbAttach(temp_fb.get(), GFXAPI::FB_SLOT_COLOR0, target);
    fbUpdate(temp_fb.get());
    // Works on a copy, so that a refused pass leaves block as the last drawn pass set it.
    GlowParams pass_block = block;
    BlurParams(i, temp_fb.get(), pass_block);
    if (!draw_glow_pass(blur_program.get(), temp_fb.get(), pass_block, image(glow_blur_source(drawn)), nullptr))
      continue;
    block = pass_block;
    ++drawn;
  }
  // The last blurred image is what a next pass would read (src itself when none drew).
  GFXAPI::Texture* blurred = image(glow_blur_source(drawn));
  const GlowParams merge = MergeParams(block, dst);
  // The full-size source goes in first and the half-size blur second, matching s_texture0 and
  // s_texture1.
  if (!draw_glow_pass(merge_program.get(), dst, merge, source_colour, blurred)) PassImageOn(src, dst);
  timing.End();
}

/*
 * Copies the incoming colour image to dst and feeds the same image to a compute pass that
 * accumulates into a larger image owned by the component. The constructor creates and clears that
 * image, and the other methods take a null pointer to mean that it could not be made. Each apply
 * records the copy, then the accumulation, then the optional readback and file write, all through
 * one command context. The static restart flag carries a reset from one apply to a later one.
 */
#include "components/image/screenshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_transition.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "system/app_state.h"
#include "system/log.h"

namespace {

// Names the accumulation program binds.
constexpr const char* kParamsBinding = "PostScreenshotAccumulateParamsBuffer";
constexpr const char* kFrameBinding = "sAlbedo";
constexpr const char* kTargetBinding = "imTarget";
// Has to equal the compute shader's local group size in x and y, because the dispatch counts are
// derived from it.
constexpr uint32_t kGroupSize = 8;
constexpr int32_t kLinearClampSampler = 3;

bool pressed(const Cvar& button) { return button.value[0] > 0.5f; }

// A missing framebuffer gives null, which both ApplyPost and RecordPassThrough check for.
GFXAPI::Texture* colour_of(GFXAPI::Framebuffer* framebuffer) {
  return framebuffer ? framebuffer->attachments[GFXAPI::FB_SLOT_COLOR0].texture : nullptr;
}

}  // namespace

EngineComponent* postscreenshotfx::Create(const std::string& name) { return new postscreenshotfx(name); }

postscreenshotfx::postscreenshotfx(const std::string& name) : PostEffect(kTypeIndex, name, "postscreenshotfx") {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterButton(&screenshot, "Screenshot");
    CvarTreeRegisterButton(&reset, "Reset");
  }
  program = shaderBuildCompute(kProgramPath, ShaderDefines());

  auto* texture = new GFXAPI::Texture();
  texture->name = fmt::format("{0}/supersampled", name);
  texture->kind = GFXAPI::TEXTURE_KIND_2D;
  // The size is taken from RenderSize once, at construction, and is not followed afterwards. A
  // render size of 1920 x 1080 gives 7680 x 4320.
  texture->width = static_cast<uint32_t>(RenderSize.width) * kScale;
  texture->height = static_cast<uint32_t>(RenderSize.height) * kScale;
  texture->type = GFXAPI::IMG_RGBA32F;
  // On failure the object is deleted and supersampled stays null, so later applies only pass the
  // image on.
  if (!txtCreateImage(texture)) {
    delete texture;
    return;
  }
  txtSetDebugName(texture->id, texture->name);
  // The first frames are averaged with what the image holds: start every pixel empty
  // (weight 0) so they replace it rather than blend with undefined memory.
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  const float empty[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  txtClear(ctx, texture->id, 0, empty);
  ctx.EndRender();
  // Assigned last, so a non-null pointer stands for an image that has been created and had its
  // clear recorded.
  supersampled = texture;
}

postscreenshotfx::~postscreenshotfx() { txtRelease(supersampled); }

void postscreenshotfx::RecordPassThrough(GFXAPI::CommandContext& ctx, const GFXAPI::Texture* from,
                                         const GFXAPI::Texture* to) {
  // Equal ids mean that the image is already in place; one image could not be in the source and
  // the destination layout at once either.
  if (!from || !to || from->id == 0 || to->id == 0 || from->id == to->id) return;
  GFXAPI::TextureImage* source = txtGet(from->id);
  GFXAPI::TextureImage* target = txtGet(to->id);
  if (!source || !target) return;
  // The chain hands equal sizes; a mismatch must not write outside to.
  const int32_t width = static_cast<int32_t>(std::min(source->width, target->width));
  const int32_t height = static_cast<int32_t>(std::min(source->height, target->height));
  if (width == 0 || height == 0) return;
  // Both images have to be in the layouts named in the blit call below before it runs, so these
  // requests and that call must change together.
  ctx.AccessTexture(from->id, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, GpuAccessKind::Read, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT);
  ctx.AccessTexture(to->id, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, GpuAccessKind::Write, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT);
  // The aspect is judged from the source alone and used for both sides, so the two images must be
  // of the same kind, both depth or both colour.
  const bool depth = from->type == GFXAPI::IMG_DEPTH32F || from->type == GFXAPI::IMG_DEPTH32F_STENCIL8;
  const VkImageAspectFlags aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  // Zeroing leaves the first corner of each box at the origin, so only the far corners are set.
  // Their depth is 1, as a 2D image is one slice thick. Each subresource is mip 0, layer 0, one
  // layer.
  VkImageBlit region{};
  region.srcSubresource = {aspect, 0, 0, 1};
  region.srcOffsets[1] = {width, height, 1};
  region.dstSubresource = {aspect, 0, 0, 1};
  region.dstOffsets[1] = {width, height, 1};
  VkCommandBuffer cmd = ctx.CommandBuffer();
  if (!cmd) return;
  // Source and target boxes are the same size, so nothing is scaled. Vulkan also allows only the
  // nearest filter for depth blits.
  vkCmdBlitImage(cmd, source->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target->image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);
}

void postscreenshotfx::RecordAccumulation(GFXAPI::CommandContext& ctx, const Camera* camera, GFXAPI::Texture* frame,
                                          bool restart) const {
  if (!supersampled || !frame) return;
  const ScreenshotAccumulateParams params{restart ? 1 : 0};
  BufferBindingMap storage;
  BufferBindingMap& buffers = buffer_bindings_create(storage);
  buffers[kParamsBinding] = BufferBinding::CpuData(&params, sizeof(params));
  TextureBindingMap textures;
  textures[kFrameBinding] = TextureBinding::SampledMip0(frame, kLinearClampSampler);
  textures[kTargetBinding] = TextureBinding::StorageImage(supersampled, 0);
  const uint32_t width = supersampled->width;
  const uint32_t height = supersampled->height;
  // The group counts are rounded up so that the right and bottom edges are covered. A width of
  // 7684 gives 961 groups, where plain division would give 960 and leave out the last 4 columns.
  deferredDispatch(ctx, width, height, (width + kGroupSize - 1) / kGroupSize, (height + kGroupSize - 1) / kGroupSize,
                   camera, textures, buffers);
}

void postscreenshotfx::ApplyPost(Camera* camera, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                                 Renderer::Pass, Timestep) {
  PostLabel label(*this);
  GFXAPI::Texture* frame = colour_of(src);
  GFXAPI::CommandContext ctx;
  // The compute pass is begun last, only when the program, the image and the frame are all there.
  if (!program || !supersampled || !frame || !ctx.BeginRenderCompute(program.get())) {
    ctx.EndRender();
    // Nothing to accumulate with: the chain still gets the image on.
    PassImageOn(src, dst);
    return;
  }
  GpuQueryScope timing;
  timing.BeginStandalone(PassName(), false);
  // A blit is valid only outside a Vulkan render pass, so this relies on the compute begin not
  // having opened one.
  RecordPassThrough(ctx, frame, colour_of(dst));
  RecordAccumulation(ctx, camera, frame, reset_requested);
  // Cleared before the button is looked at below; the other way round a new press would be wiped
  // before any pass saw it. While "Reset" stays held the flag is raised at each apply, so each
  // following pass starts afresh.
  reset_requested = false;

  // Has to come after the accumulation is recorded and before the context ends, since the readback
  // is meant to include this frame.
  if (pressed(screenshot)) WriteScreenshot();
  if (pressed(reset)) reset_requested = true;

  timing.End();
  ctx.EndRender();
}

// Uses supersampled without a check, so it may be called only where the image is known to exist,
// as in ApplyPost after its early return.
bool postscreenshotfx::WriteScreenshot() const {
  const uint32_t width = supersampled->width;
  const uint32_t height = supersampled->height;
  std::vector<uint8_t> pixels;
  try {
    // Four bytes a pixel, about 133 million bytes for 7680 x 4320. Widening to size_t first
    // matters because 32768 x 32768 x 4 would wrap to 0 in 32 bits.
    pixels.resize(size_t{width} * height * 4);
  } catch (const std::bad_alloc&) {
    // Running out of memory costs only the file: the exception stops here and the frame goes on.
    LOG_ERROR("Failed to allocate %ux%u pixels for <%s>", width, height, kFileName);
    return false;
  }
  // Submits what was recorded so far and waits, so the file holds this frame's pass.
  if (!txtReadback(supersampled, pixels.data())) return false;
  return imgSavePNG(kFileName, pixels.data(), width, height);
}

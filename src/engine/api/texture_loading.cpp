/*
 * Loads image files into textures and blurs cube mips on the GPU. A 2D load decodes on the CPU,
 * uploads mip 0 and stops there. A cube load converts its source into six faces, uploads them as
 * mip 0 and then runs the compute filter for the mips below. That filter goes through the cube one
 * mip and face at a time and keeps the texture record's layout and access in step with the
 * barriers it records. Its shader program sits in one function-level static, which has to be
 * emptied before the device is destroyed.
 */
#include "engine/api/texture_loading.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/api/barrier_batch.h"
#include "engine/api/command_context.h"
#include "engine/api/equirect_cubemap.h"
#include "engine/api/grd_context.h"
#include "engine/api/hooks.h"
#include "engine/api/image/image.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transition.h"
#include "engine/api/texture_upload.h"
#include "system/log.h"

namespace {

constexpr const char* kBlurCubeProgramPath = "shaders/blurcube.comp";
constexpr uint32_t kCubeGroup = 8;     // target texels per work group and axis

struct LoadingState {
  std::unique_ptr<ShaderProgram> blur_cube;
};

// Constructed at the first call. The static outlives the device, so the program in it is dropped
// by txtLoadingShutdown and not by static destruction.
LoadingState& loading_state() {
  static LoadingState s;
  return s;
}

// The cube filter's parameter block.
struct FilterCubemapParams {
  float face;
  float blur_amount;
  float one;
  float padding;
  int32_t face_index;
  float epsilon;
  float source_mip;
  int32_t target_size;
};
// Eight 4-byte fields, 8 * 4 = 32 bytes with no padding between them. The struct is handed to the
// shader as raw bytes, so field order and size must match the block there; the assert catches a
// change of size but not a swap of fields.
static_assert(sizeof(FilterCubemapParams) == 32);

// One barrier on one mip of one layer, all commands to all commands.
void barrier_subresource(VkCommandBuffer cmd, const GFXAPI::TextureImage& record, uint32_t mip, uint32_t layer,
                         VkImageLayout old_layout, VkAccessFlags src_access, VkImageLayout new_layout,
                         VkAccessFlags dst_access) {
  // Records its barrier at once and leaves record's tracked layout and access alone: the caller
  // sets them to match.
  BarrierBatch batch = barrierBatchAcquire(cmd);
  if (VkImageMemoryBarrier* barrier = barrierBatchAddImage(batch)) {
    barrier->srcAccessMask = src_access;
    barrier->dstAccessMask = dst_access;
    barrier->oldLayout = old_layout;
    barrier->newLayout = new_layout;
    barrier->image = record.image;
    barrier->subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 1, layer, 1};
  }
  barrierBatchRecord(batch, cmd);
  barrierBatchRelease(batch);
}

}  // namespace

GFXAPI::Texture* txtLoad(const std::string& name, const std::string& path) {
  GFXAPI::ImagePtr image = GFXAPI::imgLoad(path);
  if (!image) return nullptr;
  GFXAPI::Texture* texture = txtCreateWithMips(name, GFXAPI::TEXTURE_KIND_2D, image->width, image->height, image->type);
  if (!texture) return nullptr;
  txtUpload(texture, image.get(), 0);
  // Kept aside because the image is released on the next line, before the flags are chosen.
  const GFXAPI::ImageType type = image->type;
  image.reset();
  if (type == GFXAPI::IMG_RGBA8 || type == GFXAPI::IMG_RGB8) {
    texture->srgb = true;
    texture->srgb_content = true;
  }
  return texture;
}

GFXAPI::Texture* txtLoadCubemap(const std::string& name, const std::string& path) {
  GFXAPI::ImagePtr equirect = GFXAPI::imgLoadTypeHDR(path, GFXAPI::IMG_RGB32F);
  if (!equirect) return nullptr;
  // The source panorama and the faces are held together only during the conversion; the panorama
  // is dropped right after it.
  std::vector<GFXAPI::ImagePtr> faces = ConvertEqurectToCubemap(*equirect);
  equirect.reset();
  // Nothing half made: a conversion that failed leaves no texture behind.
  if (faces.size() != 6 || std::any_of(faces.begin(), faces.end(), [](const auto& f) { return !f; })) {
    LOG_ERROR("Cubemap <%s> from <%s>: the conversion gave no faces", name.c_str(), path.c_str());
    return nullptr;
  }
  GFXAPI::Texture* cube =
      txtCreateWithMips(name, GFXAPI::TEXTURE_KIND_CUBE, faces[0]->width, faces[0]->height, faces[0]->type);
  if (!cube) return nullptr;
  // The face index is also the upload's layer. Each face is freed as soon as it is uploaded, so
  // CPU memory shrinks during the loop.
  for (int32_t i = 0; i < 6; ++i) {
    txtUpload(cube, faces[i].get(), i);
    faces[i].reset();
  }
  // Runs after all six uploads, since the blur is made from mip 0 of the finished cube. With step
  // 2, mip 1 gets blur 2 and mip 3 gets blur 6.
  GFXAPI::txtFilterCubemap(cube, 2.0f);
  return cube;
}

void txtGenerateMips(GFXAPI::Texture* texture) {
  void (*generator)(GFXAPI::Texture*) = ApiHooks().generate_mips;
  if (!generator) {
    LOG_ERROR("No mip generator installed: the mips of %s are left as they are",
              texture ? texture->name.c_str() : "(null)");
    return;
  }
  generator(texture);
}

namespace GFXAPI {

void txtFilterCubemap(GFXAPI::Texture* texture, float step) {
  if (!texture) return;
  if (texture->mips <= 1) {
    LOG_WARNING("Cubemap didn't have mips assigned to it");
    return;
  }
  LoadingState& s = loading_state();
  // If the build gives null, the pointer stays empty and the next call tries again.
  if (!s.blur_cube) s.blur_cube = shaderBuildCompute(kBlurCubeProgramPath, {});
  TextureImage* record = txtGet(texture->id);
  if (!record) return;
  if (texture->type != IMG_RGBA16F) {
    LOG_ERROR("Cubemap %s: only rgba16f cubes can be filtered, not %s", texture->name.c_str(),
              imgGetInternalImageTypeName(texture->type));
    return;
  }

  CommandContext ctx;
  if (!ctx.BeginRenderCompute(s.blur_cube.get())) return;
  DebugLabelBegin(ctx.CommandBuffer(), "FilterCubeMap");
  // Source and target are mips of one image, so it is put in GENERAL, a layout that allows both
  // sampling and storage writes.
  TransitionTexture(ctx, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);

  constexpr VkAccessFlags kReadWrite = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  for (int32_t mip = 1; mip < texture->mips; ++mip) {
    // Clamped to 1: a 1024 cube has size 512 at mip 1 and 1 at mip 10.
    const uint32_t size = std::max(texture->width >> mip, 1u);
    for (int32_t face = 0; face < 6; ++face) {
      // Makes this mip and face writable and waits for the accesses tracked so far. The record is
      // then updated by hand, as the helper does not do it.
      barrier_subresource(ctx.CommandBuffer(), *record, static_cast<uint32_t>(mip), static_cast<uint32_t>(face),
                          record->layout, record->access, VK_IMAGE_LAYOUT_GENERAL, kReadWrite);
      record->layout = VK_IMAGE_LAYOUT_GENERAL;
      record->access = kReadWrite;

      const FilterCubemapParams params{static_cast<float>(face), step * static_cast<float>(mip), 1.0f, 0.0f,
                                       face, 0.0001f, static_cast<float>(mip - 1),
                                       static_cast<int32_t>(size)};
      TextureBinding target;
      target.image_type = texture->type;
      target.flags = TEXTURE_BINDING_LAYER;
      target.layer = face;
      // Together with the layer flag this binds a single face of a single mip as the write target.
      target.elements.push_back({texture->id, mip});
      TextureBindingMap textures;
      textures["sSourceCubemapMip"] = TextureBinding::SampledMip0(texture, SAMPLER_LINEAR_CLAMP_MIP0);
      textures["imTarget"] = std::move(target);
      ctx.BindTextures(textures);
      BufferBindingMap buffers;
      buffers["FilterCubemapParamsBuffer"] = BufferBinding::CpuData(&params, sizeof(params));
      ctx.BindBuffers(buffers);

      // Mips under 8 texels still get one group; the shader skips texels outside the mip.
      const uint32_t groups = (size + kCubeGroup - 1) / kCubeGroup;
      // Rounds up: size 512 gives (512 + 7) / 8 = 64 groups per axis, size 4 gives 11 / 8 = 1.
      ctx.Dispatch(groups, groups, 1);

      // The layout stays GENERAL; this only makes the dispatch's writes visible to later shader
      // reads. The tracked access set below is the source access of the next iteration's first
      // barrier.
      barrier_subresource(ctx.CommandBuffer(), *record, static_cast<uint32_t>(mip), static_cast<uint32_t>(face),
                          VK_IMAGE_LAYOUT_GENERAL, kReadWrite, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);
      record->access = VK_ACCESS_SHADER_READ_BIT;
    }
  }
  DebugLabelEnd(ctx.CommandBuffer());
  ctx.EndRender();
}

}  // namespace GFXAPI

void txtLoadingShutdown() {
  LoadingState& s = loading_state();
  s.blur_cube.reset();
}

// Binding maps and the pipeline key: what passes hand the command context and how
// pipelines are found again. No device needed.
#include "engine/api/binding_map.h"

#include <gtest/gtest.h>

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"

namespace {

// Fills in only the descriptive fields, with no image behind them, which is enough for code that
// reads ids, types and sizes. The shared 16x16 size lets any of these textures sit in one
// framebuffer.
GFXAPI::Texture handle(int32_t id, GFXAPI::ImageType type, int32_t kind = GFXAPI::TEXTURE_KIND_2D) {
  GFXAPI::Texture texture;
  texture.id = id;
  texture.type = type;
  texture.kind = kind;
  texture.width = texture.height = 16;
  return texture;
}

TEST(BindingMaps, ConstructorsAndReplacement) {
  GFXAPI::Texture texture = handle(7, GFXAPI::IMG_RGBA16F);
  struct Row {
    const char* what;
    TextureBinding binding;
    int32_t flags, sampler_type, mip;
  };
  // The second argument is the sampler type for the sampled constructors but the mip for
  // StorageImage. A mip of -1 means the whole chain, and a storage binding leaves flags and
  // sampler type at 0.
  const Row rows[] = {
      {"all mips", TextureBinding::SampledAllMips(&texture, 5), TEXTURE_BINDING_SAMPLED, 5, -1},
      {"mip 0", TextureBinding::SampledMip0(&texture, 3), TEXTURE_BINDING_SAMPLED, 3, 0},
      {"storage mip 2", TextureBinding::StorageImage(&texture, 2), 0, 0, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.binding.image_type, GFXAPI::IMG_RGBA16F);
    EXPECT_EQ(row.binding.flags, row.flags);
    EXPECT_EQ(row.binding.layer, -1);
    EXPECT_EQ(row.binding.sampler_type, row.sampler_type);
    ASSERT_EQ(row.binding.elements.size(), 1u);
    EXPECT_EQ(row.binding.elements[0].id, 7);
    EXPECT_EQ(row.binding.elements[0].mip, row.mip);
  }
  TextureBinding unset;
  EXPECT_EQ(unset.image_type, -1);
  // A null texture gives a binding with no elements, not an element with a made-up id.
  EXPECT_TRUE(TextureBinding::SampledMip0(nullptr, 1).elements.empty());

  TextureBindingMap textures;
  textures["s_A"] = TextureBinding::SampledMip0(&texture, 1);
  GFXAPI::Texture other = handle(9, GFXAPI::IMG_R32F);
  // Assigning to a name already in the map replaces the whole binding: the size stays 1, the id
  // goes from 7 to 9 and the image type follows the new texture.
  textures["s_A"] = TextureBinding::StorageImage(&other, 0);
  ASSERT_EQ(textures.size(), 1u);
  EXPECT_EQ(textures["s_A"].elements[0].id, 9);
  EXPECT_EQ(textures["s_A"].image_type, GFXAPI::IMG_R32F);

  BufferBindingMap buffers;
  // Looking up a missing name with operator[] inserts it, so this check itself creates the entry
  // that the next two read.
  EXPECT_EQ(buffers["fresh"].source, nullptr);  // zero-initialised on insertion
  EXPECT_EQ(buffers["fresh"].size, 0u);
  EXPECT_EQ(buffers["fresh"].offset, 0);
  GpuBuffer buffer;
  buffer.size = 4096;
  buffers["Data"] = BufferBinding::Whole(&buffer);
  EXPECT_EQ(buffers["Data"].Buffer(), &buffer);
  EXPECT_EQ(buffers["Data"].size, 4096u);
  // The size comes before the offset in this initialiser: 64 bytes starting at byte 512.
  GpuTransientRange range{&buffer, 64, 512};
  buffers["Data"] = range;
  EXPECT_EQ(buffers["Data"].offset, 512);
  EXPECT_EQ(buffers["Data"].size, 64u);
  const float block[4] = {1, 2, 3, 4};
  buffers["Params"] = BufferBinding::CpuData(block, sizeof(block));
  EXPECT_TRUE(buffers["Params"].IsCpuData());
  EXPECT_EQ(buffers["Params"].Buffer(), nullptr);
  const size_t buckets = buffers.bucket_count();
  buffers.clear();
  EXPECT_TRUE(buffers.empty());
  EXPECT_EQ(buffers.bucket_count(), buckets);  // clearing keeps the capacity
}

TEST(PipelineKey, StageIdsRenderStateAndAttachmentFormats) {
  ShaderProgram compute;
  compute.compute = std::make_shared<ShaderStage>();
  compute.compute->id = 1;
  // A pinned value: any change to the hash or to what is fed into it for a compute program fails
  // here, even if keys still differ from one another.
  EXPECT_EQ(pipelineHash(compute, nullptr, nullptr), 0xe3757ca7d64666eaull);
  compute.compute->id = 2;
  EXPECT_NE(pipelineHash(compute, nullptr, nullptr), 0xe3757ca7d64666eaull);

  // Both stages keep their default ids throughout, so differences between the keys below come from
  // the render state and the attachments alone.
  ShaderProgram graphics;
  graphics.vertex = std::make_shared<ShaderStage>();
  graphics.fragment = std::make_shared<ShaderStage>();
  GFXAPI::RenderState state;
  GFXAPI::Texture rgba_a = handle(1, GFXAPI::IMG_RGBA8), rgba_b = handle(2, GFXAPI::IMG_RGBA8);
  GFXAPI::Texture half = handle(3, GFXAPI::IMG_RGBA16F), depth = handle(4, GFXAPI::IMG_DEPTH32F);
  // Each call builds its own framebuffer and keeps only the hash, so equal keys mean equal
  // contents and not a shared framebuffer object. A null depth texture stands for a pass without
  // depth.
  auto key = [&](GFXAPI::Texture* colour, GFXAPI::Texture* depth_texture, const GFXAPI::RenderState& rs) {
    std::unique_ptr<GFXAPI::Framebuffer> fb = fbCreate("key");
    fbAttach(fb.get(), GFXAPI::FB_SLOT_COLOR0, colour);
    fbAttach(fb.get(), GFXAPI::FB_SLOT_DEPTH, depth_texture);
    setcurrent(fb.get());
    return pipelineHash(graphics, &rs, fb.get());
  };
  const uint64_t base = key(&rgba_a, &depth, state);
  EXPECT_EQ(key(&rgba_b, &depth, state), base);  // same formats, other textures: one entry
  EXPECT_NE(key(&half, &depth, state), base);
  EXPECT_NE(key(&rgba_a, nullptr, state), base);
  GFXAPI::RenderState blended = state;
  // Only the blend operation differs from the base state, so the render state must be part of the
  // key.
  blended.blend_op = GFXAPI::BlendOp::Add;
  EXPECT_NE(key(&rgba_a, &depth, blended), base);
  // Stage ids alone, without a render state, differ from the graphics key.
  EXPECT_NE(pipelineHash(graphics, nullptr, nullptr), base);

  // The bound-name key is 64-bit FNV-1a.
  EXPECT_EQ(bindingNameHash(""), 0xcbf29ce484222325ull);
  // One byte means one round: xor 0x61 into the offset basis, then multiply by the FNV prime
  // 0x100000001b3, keeping the low 64 bits. Swapping the two steps would give FNV-1 and another
  // value.
  EXPECT_EQ(bindingNameHash("a"), 0xaf63dc4c8601ec8cull);
}

}  // namespace

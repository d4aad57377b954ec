#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_loading.h"
#include "engine/api/texture_transition.h"

namespace {

// What the shader reads and writes, by the names it declares.
constexpr const char* kSourceImage = "imgSrc";            // mip 0, sampled linearly
constexpr const char* kDestinationImages = "imgDst";      // mips 1 and up, one storage image each
constexpr const char* kMip5Image = "imgDst5";             // mip 5 again, read by the last work group
constexpr const char* kConstants = "SpdConstants";        // SpdConstants below
constexpr const char* kCounter = "SpdGlobalAtomicBuffer";  // the work groups' countdown

constexpr const char* kProgramPath = "shaders/ffx/SPDIntegrationLinearSampler.glsl";
constexpr const char* kCounterName = "SPDGlobalAtomicBuffer";
constexpr uint32_t kCounterBytes = 256;
constexpr uint32_t kTile = 64;  // mip-0 texels per work group and axis

// The shader's constant block.
struct SpdConstants {
  uint32_t mips;
  uint32_t work_groups;
  uint32_t work_group_offset[2];
  float inverse_input_size[2];
};
static_assert(sizeof(SpdConstants) == 24);

struct PassState {
  std::unique_ptr<ShaderProgram> rgba16f;
  std::unique_ptr<ShaderProgram> rgba8;
  GpuBuffer* counter = nullptr;
};

PassState& state() {
  static PassState s;
  return s;
}

// Declared array size of a name in the context's program; 0 when it is not declared.
int32_t declared_count(const GFXAPI::CommandContext& ctx, const std::string& name) {
  const PipelineCacheEntry* entry = ctx.GetPipelineEntry();
  if (!entry) return 0;
  auto found = entry->declarations.find(name);
  if (found == entry->declarations.end() || found->second.empty()) return 0;
  return found->second.front().descriptor_count;
}

}  // namespace

bool mipDownsampleSetup() {
  PassState& s = state();
  if (!s.rgba16f) s.rgba16f = shaderBuildCompute(kProgramPath, {{"SPD_OUTPUT_FORMAT", "rgba16f"}});
  if (!s.rgba8) s.rgba8 = shaderBuildCompute(kProgramPath, {{"SPD_OUTPUT_FORMAT", "rgba8"}});
  if (!s.counter) s.counter = gpubufferCreate(kCounterName, kCounterBytes);
  GFXAPI::AddDeviceResetHook(mipDownsampleRelease);
  return s.rgba16f && s.rgba8 && s.counter;
}

void mipDownsampleRecord(GFXAPI::CommandContext& ctx, const MipDownsampleInputs& in) {
  GFXAPI::Texture* texture = in.texture;
  PassState& s = state();
  mipDownsampleSetup();
  if (!texture || texture->mips <= 1) return;
  ShaderProgram* program = nullptr;
  if (texture->type == GFXAPI::IMG_RGBA16F) program = s.rgba16f.get();
  if (texture->type == GFXAPI::IMG_RGBA8) program = s.rgba8.get();
  if (!program) return;  // no downsampler for this type: the mips stay as they are

  // The downsampler's own compute context, nested in ctx: a context runs one program.
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (!pass.BeginRenderCompute(program)) return;
  {
    GFXAPI::ScopedDebugLabel label(pass.CommandBuffer(), "Generate MipMaps");
    if (s.counter) {
      std::memset(s.counter->cpu_data.get(), 0, kCounterBytes);
      gpubufferUploadNow(s.counter, 0, kCounterBytes, s.counter->cpu_data.get());
    }

    const uint32_t width = texture->width;
    const uint32_t height = texture->height;
    const int32_t last_mip = texture->mips - 1;
    // Every element of the fixed output array gets a real view: levels past the end of
    // the chain (short chains, and the array's tail) show the last mip, which the shader
    // never writes for them.
    const int32_t halvings = static_cast<int32_t>(std::max(std::floor(std::log2(static_cast<double>(width))),
                                                           std::floor(std::log2(static_cast<double>(height)))));
    const int32_t outputs = std::max(declared_count(pass, kDestinationImages), halvings);
    TextureBinding destinations;
    destinations.image_type = texture->type;
    for (int32_t k = 0; k < outputs; ++k) destinations.elements.push_back({texture->id, std::min(k + 1, last_mip)});

    TextureBindingMap textures;
    textures[kSourceImage] = TextureBinding::SampledMip0(texture, GFXAPI::SAMPLER_LINEAR_CLAMP_MIP0);
    textures[kDestinationImages] = std::move(destinations);
    textures[kMip5Image] = TextureBinding::StorageImage(texture, std::min(5, last_mip));
    pass.BindTextures(textures);

    const uint32_t groups_x = (width + kTile - 1) / kTile;
    const uint32_t groups_y = (height + kTile - 1) / kTile;
    const SpdConstants constants{static_cast<uint32_t>(texture->mips),
                                 groups_x * groups_y,
                                 {0, 0},
                                 {1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height)}};
    BufferBindingMap buffers;
    buffers[kConstants] = BufferBinding::CpuData(&constants, sizeof(constants));
    if (s.counter) buffers[kCounter] = BufferBinding(s.counter, kCounterBytes, 0);
    pass.BindBuffers(buffers);

    pass.Dispatch(groups_x, groups_y, 1);
  }
  pass.EndRender();
}

void mipDownsampleRelease() {
  PassState& s = state();
  s.rgba16f.reset();
  s.rgba8.reset();
  gpubufferRelease(s.counter);
  s.counter = nullptr;
}

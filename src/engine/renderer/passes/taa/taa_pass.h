#pragma once
// The temporal resolve: one compute pass of "shaders/deferred/taa_resolve.comp" that
// blends an image of this frame with the previous frame's (reprojected through the two
// depths, clamped to the current neighbourhood) into a target. The composite, the fog,
// the voxel lighting and the ray tracer each resolve through it with their own images.
// - Setup builds the pass's three programs once per device: the luminance-weighted one
//   (TAA_LUMINANCE_WEIGHTING, the composite's) and two without a define (the first for
//   the fog, the ray tracer and the voxel lighting, the second for the voxel
//   occlusion). A program whose build failed is null; a resolve with it records nothing.
// - Record opens a compute context of its own, nested in ctx, binds the caller's images
//   by the names below and the parameter block as CPU data, and dispatches 8 x 8 pixel
//   groups over the given area, rounded up, with a barrier over what it wrote.
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
#include <cstdint>
#include <vector>

#include "engine/api/binding_map.h"
#include "engine/api/shader/shader_precompile.h"

struct Camera;
struct ShaderProgram;
namespace GFXAPI {
class CommandContext;
}

// "TAAResolveParamsBuffer"; twin of the block in shaders/deferred/taa_resolve.comp. Every
// temporal resolve of the renderer binds it.
struct TAAResolveParams {
  float new_frame_blend = 1.0f;
  float neighborhood_clamp_gamma = 1.0f;
  uint32_t unused[2] = {0, 0};
};
static_assert(sizeof(TAAResolveParams) == 16, "the shader reads a 16-byte record");

inline constexpr const char* kTAAResolveParamsBlock = "TAAResolveParamsBuffer";
inline constexpr const char* kTaaProgramPath = "shaders/deferred/taa_resolve.comp";
inline constexpr const char* kTaaLuminanceDefine = "TAA_LUMINANCE_WEIGHTING";

// What the resolve reads and writes, by the names the shader declares.
inline constexpr const char* kTaaDepth = "sTextureDepth";
inline constexpr const char* kTaaDepthPrevious = "sTextureDepthPrevious";
inline constexpr const char* kTaaTargetPrevious = "sTargetPrevious";
inline constexpr const char* kTaaTargetCurrent = "sTargetCurrent";
inline constexpr const char* kTaaTarget = "imTarget";
inline constexpr const char* kTaaDebug = "imDebug";

enum class TaaProgram : int32_t {
  LuminanceWeighted = 0,  // the composite's
  Plain = 1,              // the fog's, the ray tracer's, the voxel lighting's
  PlainSecond = 2,        // the voxel occlusion's
};

// One resolve.
struct TaaInputs {
  TaaProgram program = TaaProgram::Plain;
  TAAResolveParams params;
  const TextureBindingMap* textures = nullptr;  // the images, by the names above
  const BufferBindingMap* buffers = nullptr;    // records bound beside the params; null: none
  const Camera* camera = nullptr;               // null: the layer camera
  uint32_t width = 0;                           // the area resolved
  uint32_t height = 0;
  const char* label = nullptr;   // debug label around the pass; null: none
  const char* timing = nullptr;  // GPU timing scope; null: none
};

// Work groups along one side of the resolved area: 8 pixels a group, rounded up.
inline uint32_t taaGroups(uint32_t size) { return (size + 7) / 8; }

// Builds the programs when they are not built yet; true when all three compiled.
bool taaSetup();
// Records one resolve (see above).
void taaRecord(GFXAPI::CommandContext& ctx, const TaaInputs& in);
// Releases the programs (the device is going away).
void taaRelease();
// The program, or null before setup or after a failed build.
ShaderProgram* taaProgram(TaaProgram program);
// Appends the stages taaSetup builds, in its order, for compiling them ahead.
void taaAppendShaderRequests(std::vector<ShaderStageRequest>& requests);

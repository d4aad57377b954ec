#pragma once
// The last stage of a deferred frame: every intermediate image of the current layer
// combined into its final image "FinalComposite" at the ping-pong index, and, when the
// new frame's blend factor is below 1, resolved against the previous frame's final
// image for temporal anti-aliasing.
// - Composite: a compute pass of the simple program in player mode, the full one with
//   "-ui" (view modes, wireframe and debug overlays). Without anti-aliasing it writes
//   the final image; with it, "txtTempRGBA16F", which the luminance-weighted resolve
//   then blends with "FinalComposite" at 1 - i (reprojected, clamped to the current
//   neighbourhood) into "FinalComposite" at i, through the temporal resolve pass
//   (passes/taa) and its luminance-weighted program.
// - Setup builds the pass's two programs ("shaders/deferred/composite.fsh", a compute
//   shader despite its name: the full one and COMPOSITE_SIMPLE) once per device; a
//   failed build leaves that program null and its composite records nothing.
// - Record records into the caller's context: the clear below directly, each program's
//   pass in a compute context of its own nested in it.
// - The view mode (MainViewMode) reaches the shader only in editor mode and only for the
//   project the timeline presents; every other layer gets 0.
// - While screen-space reflections are off "SSRDest" is cleared to 0 first, so the
//   composite adds nothing for them.
// - The ray tracer's four output images are bound as raytrace_outputs.h gives them
//   (1 x 1 stand-ins without a ray tracer).
// - Groups of 8 x 8 pixels over the final image: (w + 7) / 8 by (h + 7) / 8.
// - A pass whose program is missing or cannot begin records nothing; the rest still runs.
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
#include <cstdint>
#include <vector>

#include "engine/api/shader/shader_precompile.h"
#include "engine/core/timestep.h"

class ProjectContext;
struct SceneRenderSettings;
struct ShaderProgram;
namespace GFXAPI {
class CommandContext;
}

// What the composite reads, by the names the shader declares.
inline constexpr const char* kCompositePrevious = "sCompositePrevious";
inline constexpr const char* kCompositeAlbedo = "sAlbedo";
inline constexpr const char* kCompositeEmissive = "sEmissive";
inline constexpr const char* kCompositeDepth = "sTextureDepth";
inline constexpr const char* kCompositeDepthPrevious = "sTextureDepthPrevious";
inline constexpr const char* kCompositeNormalMaterial = "sNormalMaterial";
inline constexpr const char* kCompositeMaterialTags = "sMetalnessRoughnessMaterialTags";
inline constexpr const char* kCompositeShadow = "sShadow";
inline constexpr const char* kCompositeOcclusion = "sScreenSpaceOcclusion";
inline constexpr const char* kCompositeSSR = "sSSR";
inline constexpr const char* kCompositeVoxelLighting = "sVoxelLighting";
inline constexpr const char* kCompositeVoxelOcclusion = "sVoxelOcclusion";
inline constexpr const char* kCompositeWireframeColor = "sWireframeColor";
inline constexpr const char* kCompositeWireframeDepth = "sWireframeDepth";
inline constexpr const char* kCompositeRaytrace = "sRaytrace";
inline constexpr const char* kCompositeVolumetricFog = "sVolumetricFog";
inline constexpr const char* kCompositeVolumetricLight = "sVolumetricLight";
inline constexpr const char* kCompositeParticles = "sParticles";
inline constexpr const char* kCompositeDebug = "sDebug";
inline constexpr const char* kCompositeHitReflection = "imRaytraceHitDirectionPrimitiveIdReflection";
inline constexpr const char* kCompositeShadedReflection = "imRaytraceShadedReflection";
inline constexpr const char* kCompositeHitTransparency = "imRaytraceHitDirectionPrimitiveIdTransparency";
inline constexpr const char* kCompositeShadedTransparency = "imRaytraceShadedTransparency";
inline constexpr const char* kCompositeTargetPrevious = "sTargetPrevious";
inline constexpr const char* kCompositeTarget = "imTarget";
// The parameter records.
inline constexpr const char* kCompositeBasicParams = "BasicDeferredParamsBuffer";

// "CompositeParamsBuffer"; twin of the block in shaders/deferred/composite_inputs.glsl.
struct CompositeParams {
  float one = 1.0f;
  int32_t view_mode = 0;
  float raytrace_width_ratio = 0.0f;  // current ray-trace framebuffer width / "deferred_deep" width
  uint32_t unused = 0;
};
static_assert(sizeof(CompositeParams) == 16, "the shader reads a 16-byte record");

inline constexpr const char* kCompositeParamsBlock = "CompositeParamsBuffer";
inline constexpr const char* kCompositeProgramPath = "shaders/deferred/composite.fsh";
inline constexpr const char* kCompositeSimpleDefine = "COMPOSITE_SIMPLE";

// Whether the scene player's "Screen Space Reflections" is on this frame; its voxel
// lighting stage stores it, the composite reads it. Off at start.
extern bool DeferredScreenSpaceReflections;

// The view mode the composite hands its shader for the project being rendered.
int32_t deferredCompositeViewMode(const ProjectContext* rendered);

// Work groups along one side of the final image: 8 pixels a group, rounded up.
inline uint32_t deferredCompositeGroups(uint32_t size) { return (size + 7) / 8; }

// What one composite reads besides the layer: the scene player's render settings and
// the frame's timestep (it feeds the shaders' global variables).
struct CompositeInputs {
  const SceneRenderSettings* settings = nullptr;
  Timestep timestep;
};

// Builds the programs when they are not built yet; true when both exist.
bool compositeSetup();
// Composites the current layer (see above) inside ctx, an open context.
void compositeRecord(GFXAPI::CommandContext& ctx, const CompositeInputs& in);
// Releases the programs (the device is going away).
void compositeRelease();
// The full program (simple false) or the player's simple one; null before setup or
// after a failed build.
ShaderProgram* compositeProgram(bool simple);
// Appends the stages compositeSetup builds, in its order, for compiling them ahead.
void compositeAppendShaderRequests(std::vector<ShaderStageRequest>& requests);

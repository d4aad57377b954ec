#pragma once
// The deferred renderer's targets, programs and full-screen plane.
// - deferredInit runs once at start-up, after the device exists and RenderSize is set,
//   before any project loads: it makes the targets every layer shares, then builds the
//   programs and the plane (deferredBuildPrograms). It also registers the GPU-only
//   allocator's frame-start work. (The renderer's mip generator and resource loaders
//   reach the lower layers through their hooks, which start-up fills.)
// - Each layer's own targets (render_targets.h) are made by deferredCreateLayerTargets
//   the first time that layer renders and kept by the frame driver.
// - Everything here lives until the device goes away: deferredShutdown, a device-reset
//   hook, releases it and clears the once-only flags, so a later device starts afresh
//   (tests bring devices up and down).
// - Targets the composite reads whether or not a pass wrote them this run are cleared
//   once when they are made, to what reads as "nothing": the fog images to 1, the
//   voxel lighting and occlusion, debug, wireframe colour and "SSRDest" images to 0,
//   the wireframe depth to 1.
// - A program whose build failed is null; the pass that owns it skips its work.
// - Every target has RenderSize: a 1920 x 1080 layer takes about 330 MB.
// - Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/api/shader/shader_precompile.h"
#include "engine/api/shader/shader_program.h"

struct Camera;
struct GeometryInformation;
struct RenderTargets;
namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

// Targets shared by every layer.
struct DeferredSharedTargets {
  std::unique_ptr<GFXAPI::Framebuffer> ssr_source;    // "fxr_ssr_source": slot 2 "SSRSource"
  std::unique_ptr<GFXAPI::Framebuffer> ssr_dest;      // "fxr_ssr_dest": slot 2 "SSRDest"
  std::unique_ptr<GFXAPI::Framebuffer> linear_depth;  // "deferred_linear_depth", attached per frame
  // "deferred_particles": slot 2 "BlendedParticles"; slots 0, 3, 4 and 5 attached per frame.
  std::unique_ptr<GFXAPI::Framebuffer> particles;
  std::unique_ptr<GFXAPI::Framebuffer> wireframe;  // "fbWireframe"
  GFXAPI::Texture* wireframe_color = nullptr;      // "txtWireframeColor", rgba8
  GFXAPI::Texture* wireframe_depth = nullptr;      // "txtWireframeDepth", 32-bit depth
  GFXAPI::Texture* linear_depth_texture = nullptr;  // "txtDeferredLinearDepth", r32f
  GFXAPI::Texture* emissive = nullptr;              // "txtDeferredEmissive", rgba16f
  GFXAPI::Texture* temp_rgba16f = nullptr;          // "txtTempRGBA16F"
  GFXAPI::Texture* ssr_source_texture = nullptr;    // "SSRSource", rgba16f
  GFXAPI::Texture* ssr_dest_texture = nullptr;      // "SSRDest", rgba16f
  GFXAPI::Texture* blended_particles = nullptr;     // "BlendedParticles", rgba16f
};
extern DeferredSharedTargets DeferredShared;

// The full-screen plane of the graphics passes: a unit quad with the far-plane corners
// of the camera being rendered in "VTXDeferredProjectionPlane" (three floats a vertex).
extern GeometryInformation* DeferredPlane;
inline constexpr const char* kDeferredPlaneAttribute = "VTXDeferredProjectionPlane";

void deferredInit();
// Builds the plane, runs the Setup of the passes whose programs start-up builds
// (lighting, shadow downsampling, composite, temporal resolve, ray-trace stencil,
// ambient occlusion, fog, voxel lighting; each pass owns its programs) and empties the
// light list and material table ranges. Only the first call of a device does anything.
void deferredBuildPrograms();
// Appends every stage deferredBuildPrograms builds, in its order (each pass's own
// request list), so start-up can compile them ahead (shader_precompile.h).
void deferredAppendShaderRequests(std::vector<ShaderStageRequest>& requests);
// A complete set of layer targets at the render size with default cameras and
// ping-pong index 0; kept by the caller for the whole run (released with
// deferredDestroyLayerTargets only when the device goes away).
RenderTargets* deferredCreateLayerTargets();
void deferredDestroyLayerTargets(RenderTargets* targets);
// Releases the shared targets, the plane and every pass's own objects (each pass's
// Release), and clears the once-only flags (the device is going away).
void deferredShutdown();

// Copies the camera into the current layer's camera, then writes its far-plane corners
// for the layer's width and height into the plane.
void deferredSetLayerCamera(const Camera& camera);
// The plane's four corners for the camera and area, in vertex order, three floats each:
// (-h a / 2, -h / 2, -1), (h a / 2, -h / 2, -1), (h a / 2, h / 2, -1), (-h a / 2, h / 2, -1)
// with a = width / height and h = 2 tan(fov / 2). False (out untouched) for an empty area.
bool cameraProjectionPlaneCorners(const Camera& camera, int32_t width, int32_t height, float out[12]);
// Writes the corners into the plane's attribute and uploads its whole buffer; nothing
// when the plane or its buffer does not exist or the area is empty.
void cameraUpdateProjectionPlane(const Camera& camera, int32_t width, int32_t height);

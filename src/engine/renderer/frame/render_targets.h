#pragma once
// One layer's deferred targets: what a project renders into. The frame driver keeps one
// set per position of the active-project list for the whole run (a position keeps its
// set when another project takes it) and makes the set of the project being rendered
// current. Every image has the render size fixed at start-up. Main thread only.
// - Handles 0 to 12 are textures, 13 to 23 framebuffers (index - kLayerTextureCount
//   into `framebuffers`). The textures of the voxel-lighting, fog and ray-trace
//   framebuffers belong to the layer too and are reached through those framebuffers.
// - Of a "0"/"1" pair the member at ping_pong is this frame's, the other the previous
//   frame's; deferredRenderBegin flips the index once per project frame.
#include <cstdint>
#include <memory>

#include "engine/core/entity.h"

namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

enum LayerTarget : int32_t {
  RT_DEPTH0 = 0,  // depth with stencil
  RT_DEPTH1 = 1,
  RT_COLOR0 = 2,  // rgba16f
  RT_COLOR1 = 3,
  RT_NORMAL_ATTRIBUTE = 4,                   // r32ui
  RT_METALNESS_ROUGHNESS_MATERIAL_TAGS = 5,  // rgba16ui
  RT_GLOBAL_SHADOWS = 6,                     // rgba16f
  RT_HBAO = 7,                               // r16f
  RT_VOLUMETRIC_LIGHTS = 8,                  // rgba16f
  RT_FINAL_COMPOSITE0 = 9,                   // rgba16f
  RT_FINAL_COMPOSITE1 = 10,
  RT_DEBUG0 = 11,  // rgba8
  RT_DEBUG1 = 12,
  RT_FB_DEEP = 13,
  RT_FB_DEEP_SHADOW = 14,
  RT_FB_HBAO = 15,
  RT_FB_PARTICLES = 16,  // made and never drawn into: the shared "deferred_particles" is
  RT_FB_VOLUMETRIC_LIGHTS = 17,
  RT_FB_VOXEL_LIGHTING0 = 18,
  RT_FB_VOXEL_LIGHTING1 = 19,
  RT_FB_VOLUMETRIC_FOG0 = 20,
  RT_FB_VOLUMETRIC_FOG1 = 21,
  RT_FB_RAYTRACE0 = 22,
  RT_FB_RAYTRACE1 = 23,
};
inline constexpr int32_t kLayerTextureCount = 13;
inline constexpr int32_t kLayerFramebufferCount = 11;
inline constexpr int32_t kLayerHandleCount = kLayerTextureCount + kLayerFramebufferCount;

struct RenderTargets {
  RenderTargets();
  ~RenderTargets();
  RenderTargets(const RenderTargets&) = delete;
  RenderTargets& operator=(const RenderTargets&) = delete;

  GFXAPI::Texture* textures[kLayerTextureCount] = {};
  std::unique_ptr<GFXAPI::Framebuffer> framebuffers[kLayerFramebufferCount];
  int32_t ping_pong = 0;
  // The camera the layer's passes render with, and what it was when the previous frame
  // of this layer began (a default camera, all matrices zero, before that).
  Camera camera;
  Camera previous_camera;
  // Render area of the destination framebuffer (deferredRenderBegin).
  int32_t width = 0;
  int32_t height = 0;
  // Project frames in a row, up to 2, that cleared the layer and drew nothing into it
  // (render_project_frame): at 2 both halves of every pair hold the clear values.
  int32_t clean_frames = 0;

  GFXAPI::Texture* Texture(int32_t index) const { return textures[index]; }
  GFXAPI::Framebuffer* Framebuffer(int32_t index) const { return framebuffers[index - kLayerTextureCount].get(); }
  // This frame's member of a "0"/"1" pair given by its "0" index (RT_DEPTH0, RT_COLOR0,
  // RT_FINAL_COMPOSITE0, RT_DEBUG0), and the previous frame's.
  GFXAPI::Texture* Current(int32_t first) const { return textures[first + (ping_pong & 1)]; }
  GFXAPI::Texture* Previous(int32_t first) const { return textures[first + (1 - (ping_pong & 1))]; }
  // The same for framebuffer pairs (RT_FB_VOXEL_LIGHTING0, RT_FB_VOLUMETRIC_FOG0, RT_FB_RAYTRACE0).
  GFXAPI::Framebuffer* CurrentFramebuffer(int32_t first) const { return Framebuffer(first + (ping_pong & 1)); }
  GFXAPI::Framebuffer* PreviousFramebuffer(int32_t first) const { return Framebuffer(first + (1 - (ping_pong & 1))); }
};

// The targets of the project being rendered (set by the frame driver), or null.
extern RenderTargets* CurrentRenderTargets;

#pragma once
// The GPU side of the editor's render debug windows (render_debug_windows.h): the normal
// preview of the "Deferred" window and the texture copy of the "Texture Debug" window.
// - Decode-normals program ("shaders/basic_composite.vsh" with
//   "shaders/decode_normals.fsh"): built once by renderDebugSetupDecodeNormals (the
//   editor's set-up, or the first preview when set-up had no device) and kept, a failed
//   build too, so that hot reload can mend it; while it is failed the preview pass is
//   skipped.
// - Texture-copy program ("shaders/ui/render_texture_copy.comp"): built at the first copy
//   and kept; its file and includes are watched for hot reload like every program's.
// - The framebuffer "ui_texture_preview" is made at the first preview; each preview
//   attaches a pooled 768 x 432 rgba8 texture (txtGetCached, freed by the frame driver at
//   the next frame start) as its first colour attachment.
// - Programs and framebuffer go with the device (a device-reset hook), never before.
// - Both passes record in command contexts of their own (children of an open context).
// Main thread only.
#include <cstdint>

struct ShaderProgram;
namespace GFXAPI {
struct Texture;
}

// What the two shaders bind, by the names they declare.
inline constexpr const char* kDecodeNormalsVertex = "shaders/basic_composite.vsh";
inline constexpr const char* kDecodeNormalsFragment = "shaders/decode_normals.fsh";
inline constexpr const char* kTextureCopyCompute = "shaders/ui/render_texture_copy.comp";
inline constexpr const char* kTextureCopySource = "sSource";
inline constexpr const char* kTextureCopyDestination = "imDest";
inline constexpr const char* kNormalPreviewFramebuffer = "ui_texture_preview";
inline constexpr uint32_t kNormalPreviewWidth = 768;
inline constexpr uint32_t kNormalPreviewHeight = 432;
inline constexpr uint32_t kTextureCopyGroupSize = 8;  // the kernel's 8 x 8 work groups

// Builds the decode-normals program when it has not been built.
void renderDebugSetupDecodeNormals();
ShaderProgram* renderDebugDecodeNormalsProgram();

// Decodes the G-buffer normal target (r32ui) into this frame's preview texture, which it
// answers; null when no pooled texture can be had. The draw is skipped (the texture then
// holds whatever it held) when the program is failed or the pass cannot begin.
GFXAPI::Texture* renderDebugDecodeNormals(GFXAPI::Texture* normals);

// Work groups along a side of `texels`: rounded up, so the edges are copied too.
inline uint32_t renderDebugCopyGroups(uint32_t texels) {
  return (texels + kTextureCopyGroupSize - 1) / kTextureCopyGroupSize;
}
// Copies mip 0 of the texture source_id (float-sampled, 2D) into copy (rgba8, the same
// size), then places a barrier on the source. False when the program cannot be built or
// the pass cannot begin (the copy is left as it was).
bool renderDebugCopyTexture(int32_t source_id, GFXAPI::Texture* copy);

// Forgets both programs and the framebuffer (the device is going away).
void renderDebugPassesRelease();

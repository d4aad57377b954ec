#pragma once
// "TextureGeneratorFromNormal" (texgenfromnormalfx): packed normals as an rgba8 image at
// the render size, every frame (shaders/post/from_normals.comp states the mapping).
// - The source is the texture resource "Packed Normals" names, when it holds an r32ui
//   texture of normals packed as the G-buffer packs them; otherwise (empty name, no such
//   resource, another pin type, no texture, another format) the current layer's G-buffer
//   normals. The source keeps its own size: it is read at the output texel's centre,
//   nearest texel; the output is always the size the generator was made with.
// - "Worldspace Normal" on: the normal as packed (the G-buffer's are world space); off:
//   turned into the layer camera's view space through the dispatch's DeferredParams.
//   Read at every generation: a switch shows in the next frame, nothing is rebuilt.
// - The pass binds exactly "imNormalMaterial" (sampled, nearest, although the name reads
//   like an image's) and "imTarget".
// Main thread only (see texture_generator.h).
#include <cstdint>
#include <string>

#include "components/image/texture_generator.h"
#include "engine/core/cvar/cvar.h"

// "FromNormalParamsBuffer", 32 bytes; twin of the block in shaders/post/from_normals.comp.
struct FromNormalParams {
  TextureGeneratorSize size;
  int32_t worldspace = 0;
  uint32_t reserved[3] = {};
};
static_assert(sizeof(FromNormalParams) == 32);

class texgenfromnormalfx : public TextureGenerator {
 public:
  static constexpr int32_t kTypeIndex = 82;
  static constexpr const char* kClassName = "texgenfromnormalfx";
  static constexpr const char* kProgramPath = "shaders/post/from_normals.comp";
  static constexpr const char* kParamsBlock = "FromNormalParamsBuffer";

  static EngineComponent* Create(const std::string& name);

  explicit texgenfromnormalfx(const std::string& name);

  void Generate(Timestep timestep) override;
  FromNormalParams Params() const;
  // The texture the next generation reads: "Packed Normals"' texture or the layer's
  // G-buffer normals (null without either).
  const GFXAPI::Texture* Source() const;

  Cvar packed_normals, worldspace_normal;
};

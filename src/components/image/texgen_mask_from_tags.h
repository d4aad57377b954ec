#pragma once
// "TextureGeneratorMaskFromTags" (texgenmaskfromtagsfx): an r8 mask at the render size,
// 1 where what the current layer drew carries a tag the "Tags" text names, else 0,
// every frame (shaders/post/mask_from_tags.comp states the test).
// - "Tags": one tag name per line, made into the frame's tag mask at every generation
//   (tags_mask_from_text: exact lines, the first 32 only, the 33rd onwards joined to the
//   32nd; with more than 32 tags in the graph two tags may share a bit and both are
//   selected). An empty or unknown list gives mask 0 and the pass still runs.
// - "Tags Texture" is registered and stored; the generation does not read it.
// - The depth bound is the current layer's; the dispatch's own barriers are the only
//   ones after it.
// Main thread only (see texture_generator.h).
#include <cstdint>
#include <string>

#include "components/image/texture_generator.h"
#include "engine/core/cvar/cvar.h"

// "MaskFromTagsParamsBuffer", 32 bytes; twin of the block in
// shaders/post/mask_from_tags.comp.
struct MaskFromTagsParams {
  TextureGeneratorSize size;
  uint32_t tag_mask = 0;
  uint32_t reserved[3] = {};
};
static_assert(sizeof(MaskFromTagsParams) == 32);

class texgenmaskfromtagsfx : public TextureGenerator {
 public:
  static constexpr int32_t kTypeIndex = 81;
  static constexpr const char* kClassName = "texgenmaskfromtagsfx";
  static constexpr const char* kProgramPath = "shaders/post/mask_from_tags.comp";
  static constexpr const char* kParamsBlock = "MaskFromTagsParamsBuffer";

  static EngineComponent* Create(const std::string& name);

  explicit texgenmaskfromtagsfx(const std::string& name);

  void Generate(Timestep timestep) override;
  // The block with the mask of "Tags" in this frame's tag numbering.
  MaskFromTagsParams Params() const;

  Cvar tags, tags_texture;
};

#pragma once
// "TextureGeneratorCustom" (texgencustomfx): the user's fragment program ("Program", a
// whole fragment stage; TexGenCustomDefaultProgram at first) drawn over an image of
// "Width" x "Height" texels in the format "Type" chooses, every frame, through the fixed
// vertex program TexGenCustomVertexSource over the shared quad.
// - The program is built at the first frame, and on the 50th frame after the last edit
//   of "Program" (each edit restarts the count, except one made while the count reads
//   1: that build comes as due and takes the latest text). Every build replaces the
//   program, a failed one too: the image then keeps its content until a later build
//   succeeds. "#note rename <variable> <label>" lines relabel variables in the
//   inspector; a failed build clears the labels of "Param1" and "Param2".
// - The image is made again at every ApplyVariables and every change of "Type",
//   "Width" or "Height" (a size below 1 is set to 1 first). A size the device cannot
//   make leaves the generator without an image (txtCreate logs why): nothing is drawn,
//   the frame goes on, and the next size it can make gives an image again.
// - Bound every frame: "GlobalVariablesBuffer", "TransformParamsBuffer" (matrix 5 the
//   quad's projection onto the image, the others identity) and "TexGenCustomParamsBuffer".
// Main thread only (see texture_generator.h).
#include <cstdint>
#include <memory>
#include <string>

#include "components/framework/renderer_draw_blocks.h"
#include "components/image/texture_generator.h"
#include "engine/api/image/image_types.h"
#include "engine/core/cvar/cvar.h"

struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
}

// "TexGenCustomParamsBuffer", 32 bytes; the TexGenCustomParams of the default program.
struct TexGenCustomParams {
  float resolution[2] = {};
  float resolution_inverse[2] = {};
  float param1 = 0.0f;
  float param2 = 0.0f;
  float pad[2] = {};
};
static_assert(sizeof(TexGenCustomParams) == 32);

// The image format of a "Type" value: below 1 rgba8, below 2 rgba16f, below 3 r8, below
// 4 r16f, below 5 r32f, else rgba8.
GFXAPI::ImageType texgencustom_image_type(float type);
// The transform block of every draw: identity matrices but for the projection, which
// takes the quad's -0.5..0.5 square onto the whole image, its +y edge at clip y = -1.
const TransformParams& texgencustom_transform();

class texgencustomfx : public TextureGenerator {
 public:
  static constexpr int32_t kTypeIndex = 77;
  static constexpr int32_t kEditRebuildDelay = 50;

  static EngineComponent* Create(const std::string& name);

  explicit texgencustomfx(const std::string& name);
  ~texgencustomfx() override;

  void ApplyVariables() override;
  void VariableChanged(Cvar* variable) override;
  void Generate(Timestep timestep) override { process_frame(timestep); }

  // The output image from "Type", "Width" and "Height"; logs "Rebuild Texture".
  void rebuild_texture();
  // Builds when due, counts down, draws.
  void process_frame(Timestep timestep);

  TexGenCustomParams Params() const;
  ShaderProgram* program() const { return program_.get(); }
  int32_t rebuild_countdown() const { return rebuild_countdown_; }
  GFXAPI::Framebuffer* framebuffer() const { return framebuffer_.get(); }

  Cvar type, width, height, param1, param2, program_text;

 private:
  void Build();
  void Draw(const Timestep& timestep);

  std::unique_ptr<GFXAPI::Framebuffer> framebuffer_;
  std::unique_ptr<ShaderProgram> program_;
  int32_t rebuild_countdown_ = 1;
};

#pragma once
// "Instancing: Image": a grid of "Replicas" cells over the "Dimmensions" rectangle in one
// coordinate plane, each cell's scale, rotation, colour, displacement and presence read
// from five images at the cell's place in [0, 1]^2.
// - The images are texture resources named by variables, looked up by name on every run
//   (pointing a variable elsewhere takes effect at once, without a rebuild). An empty
//   name, an absent resource or one of another type (the lookup warns) is replaced:
//   white for colour, scale and mask, the shared "DummyBlack" (1 x 1 rgba8, its texel
//   zero) for rotation and displacement. "DummyBlack" is made by the first generator
//   and released with the device.
// - Each image is sampled at mip 0 with the linear clamped sampler; its 16-byte block
//   carries the bound texture's flip flag and the variable's "clip_01", "remap_from"
//   and "remap_to". "Displacement Sampling" is saved and shown but not passed: word 16
//   is always 0, so displacement always reads luminance.
// - count = max(1, trunc x) x max(1, trunc y), kept to one storage binding
//   (instancing_clamp_storage_count, with its warning).
// - Each run pushes, for every renderer downstream of "inst", one frame item of the whole
//   component with the "Dimmensions" rectangle in local XY (whatever "Plane" is), so the
//   editor can pick and outline the grid. No status text.
// - What the template computes from the block is written in its header; the C++ twin is
//   image_instancing_cell below.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instancing_generator.h"

namespace GFXAPI {
struct Texture;
}

inline constexpr const char* kImageInstancingTemplate = "shaders/instancing/image_instancing.comp";
inline constexpr const char* kImageInstancingDummyBlack = "DummyBlack";

// One image's 16 bytes of the block.
struct ImageInstancingImageBlock {
  int32_t flip_y = 0;
  int32_t clip_01 = 0;
  float remap_from = 0.0f;
  float remap_to = 1.0f;
};

// "InstancingGeneratorParamsBuffer" of the image generator (std140, 224 bytes).
struct ImageInstancingParams {
  int32_t reserved0 = 0;
  int32_t scale_sampling = 0;     // 0 luminance, 1 colour
  int32_t rotation_sampling = 0;
  int32_t color_sampling = 0;
  int32_t displacement_sampling = 0;  // always 0
  int32_t plane = 2;              // 0 YZ, 1 XZ, 2 XY
  int32_t grid_pattern = 0;       // 1: odd rows shifted half a cell
  int32_t align_rotation = 1;
  float dimensions[2] = {10.0f, 10.0f};
  int32_t replicas[2] = {8, 8};
  float base_scale[4] = {};
  float scale_factor[4] = {};
  float displacement_factor[4] = {};
  float base_rotation[4] = {};    // degrees / 180
  float rotation_factor[4] = {};  // degrees / 180
  float color_factor[4] = {};
  ImageInstancingImageBlock color;
  ImageInstancingImageBlock scale;
  ImageInstancingImageBlock displacement;
  ImageInstancingImageBlock rotation;
  ImageInstancingImageBlock mask;
};
static_assert(sizeof(ImageInstancingParams) == 224, "the template reads a 224-byte block");

// The five images in binding order, with the binding names and which fallback they take.
enum class ImageInstancingFallback { White, DummyBlack };
struct ImageInstancingImage {
  const char* binding;
  const char* variable;
  ImageInstancingFallback fallback;
};
inline constexpr ImageInstancingImage kImageInstancingImages[5] = {
    {"sColorImage", "Color Image", ImageInstancingFallback::White},
    {"sScaleImage", "Scale Image", ImageInstancingFallback::White},
    {"sRotationImage", "Rotation Image", ImageInstancingFallback::DummyBlack},
    {"sDisplacementImage", "Displacement Image", ImageInstancingFallback::DummyBlack},
    {"sMaskImage", "Mask Image", ImageInstancingFallback::White},
};

// The shared black texture, made at the first call (null without a device).
GFXAPI::Texture* image_instancing_dummy_black();

// What one cell becomes, as the template computes it from the block and the five samples
// (rgba, each already read at the cell's uv): spawned false when the mask rejects it.
struct ImageInstancingSamples {
  float color[4], scale[4], rotation[4], displacement[4], mask[4];
};
struct ImageInstancingCell {
  bool spawned = false;
  float uv[2] = {};
  float rows[3][4] = {};
  float color[4] = {};
};
// The cell's uv (the texture coordinate the samples are read at, before any flip).
void image_instancing_cell_uv(const ImageInstancingParams& p, uint32_t cell, float uv[2]);
ImageInstancingCell image_instancing_cell(const ImageInstancingParams& p, uint32_t cell,
                                          const ImageInstancingSamples& samples);

class instancingimagefx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 44;
  static EngineComponent* Create(const std::string& name);
  explicit instancingimagefx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The texture bound for image i of kImageInstancingImages (its fallback when missing).
  GFXAPI::Texture* BoundImage(int i) const;
  // The block from the variables and the bound textures.
  ImageInstancingParams Params() const;
  uint32_t Count();
  // The frame items, then one run (the render item's callback in the Geometry pass).
  void Generate();
  void PushFrameItems();

  Cvar plane;                  // "Plane"
  Cvar scale_image;            // "Scale Image"
  Cvar scale_sampling;         // "Scale Sampling"
  Cvar rotation_image;         // "Rotation Image"
  Cvar rotation_sampling;      // "Rotation Sampling"
  Cvar align_rotation;         // "Align Rotation To Image"
  Cvar color_image;            // "Color Image"
  Cvar color_sampling;         // "Color Sampling"
  Cvar color_factor;           // "Color Factor"
  Cvar displacement_image;     // "Displacement Image"
  Cvar displacement_sampling;  // "Displacement Sampling": saved, not passed
  Cvar mask_image;             // "Mask Image"
  Cvar grid_pattern;           // "Grid Pattern"
  Cvar dimensions;             // "Dimmensions"
  Cvar base_scale;             // "Base Scale"
  Cvar scale_factor;           // "Scale Factor"
  Cvar base_rotation;          // "Base Rotation", degrees
  Cvar rotation_factor;        // "Rotation Factor", degrees
  Cvar displacement_factor;    // "Displacement Factor"
  Cvar replicas;               // "Replicas"

 private:
  const Cvar& ImageVariable(int i) const;
};

void instancing_image_init();

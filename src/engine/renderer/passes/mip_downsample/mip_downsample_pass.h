#pragma once
// The mip downsample pass: fills mips 1 and up of an rgba8 or rgba16f 2D texture from
// its mip 0 with one compute dispatch of the single-pass downsampler
// ("shaders/ffx/SPDIntegrationLinearSampler.glsl"), whatever the chain's length.
// - Setup makes what the pass owns: one program per output format and the atomic
//   counter buffer "SPDGlobalAtomicBuffer" the work groups count down on. They are made
//   at the first use and live until the device goes away (a device-reset hook releases
//   them).
// - Record opens the downsampler's compute context, nested in the caller's, labelled
//   "Generate MipMaps", binds the texture by the shader's names and dispatches one work
//   group per 64 x 64 texels of mip 0. The texture ends in the general layout. Other
//   types, one-mip textures and null are left as they are.
// - The graphics layer reaches the pass through txtGenerateMips' mip-generator hook
//   (ApiHooks().generate_mips), which start-up fills with Record in a plain context of
//   its own; tests and benchmarks fill it through their support helpers.
// - Main thread only.
namespace GFXAPI {
class CommandContext;
struct Texture;
}  // namespace GFXAPI

// The texture whose chain is filled.
struct MipDownsampleInputs {
  GFXAPI::Texture* texture = nullptr;
};

// Builds what is not built yet; false when a program or the counter could not be made.
bool mipDownsampleSetup();
// Fills the texture's mip chain (see above) inside ctx, an open context.
void mipDownsampleRecord(GFXAPI::CommandContext& ctx, const MipDownsampleInputs& in);
// Releases the programs and the counter buffer (the device is going away).
void mipDownsampleRelease();

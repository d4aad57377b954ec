#pragma once
// What the graphics layer asks of the layers above it. src/app/startup.cpp fills every
// row once at start-up; a row left null does nothing beyond what its caller says
// (tests fill the rows they need through tests/support). The rows stay across device
// resets. Main thread only.
namespace GFXAPI {
struct Texture;
}  // namespace GFXAPI

struct ApiHookTable {
  // Fills mips 1 and up of a 2D texture from mip 0 (the renderer's mip downsample pass);
  // txtGenerateMips calls it and logs an error while it is null.
  void (*generate_mips)(GFXAPI::Texture* texture) = nullptr;
};

ApiHookTable& ApiHooks();

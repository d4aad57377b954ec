#pragma once
// The material under a pixel: which frame-material-table entry the current layer's
// G-buffer holds at (x, y), read back to the CPU a frame or more later.
// - Setup builds the compute program "shaders/deferred/fetch_material_for_position.comp"
//   (it rebuilds itself when its files change) and, at the first use, the 16-byte
//   device buffer "FetchMaterialForPositionParams" {x, y, result, unused} and its
//   host-visible copy "FetchMaterialForPositionParamsReadback". They live until the
//   device goes away.
// - Record writes {x, y, -1} into the parameter buffer; inside the program's compute
//   context (nested in the caller's) labelled "FetchMaterialForPosition" it dispatches
//   one invocation when 0 <= x < render width and 0 <= y < render height, then copies
//   the parameter buffer into the read-back buffer, so a position outside the image
//   reads -1 once copied back. Its answer is the result field the read-back buffer
//   holds now, before this frame's commands are submitted: the result an earlier frame
//   copied (-1 before any).
// - A program that does not compile records nothing, not even the copy: the read-back
//   buffer keeps the last result it was given.
// - Main thread only, inside the frame's stages (deferredRenderBegin has run).
#include <cstdint>

namespace GFXAPI {
class CommandContext;
}

// The only image the shader reads.
inline constexpr const char* kMaterialPickingMaterialTags = "imMetalnessRoughnessMaterialTags";

// "FetchMaterialParamsBuffer" as the shader and the read-back see it.
struct FetchMaterialParams {
  int32_t x = 0;
  int32_t y = 0;
  int32_t result = -1;  // the frame-material-table index, -1 when nothing was fetched
  int32_t unused = 0;
};
static_assert(sizeof(FetchMaterialParams) == 16, "the shader reads a 16-byte record");

inline constexpr const char* kFetchMaterialParamsBlock = "FetchMaterialParamsBuffer";
inline constexpr const char* kMaterialPickingProgramPath = "shaders/deferred/fetch_material_for_position.comp";

// Builds the program and the two buffers when they are not built yet; false when one
// of them could not be made.
bool materialPickingSetup();
// The pixel asked about, and where the answer goes (null: not kept).
struct MaterialPickingInputs {
  int32_t x = 0;
  int32_t y = 0;
  int32_t* result = nullptr;
};
// Asks for the material at (x, y) of the current layer inside ctx, an open context;
// the answer is the result an earlier frame fetched (see above).
void materialPickingRecord(GFXAPI::CommandContext& ctx, const MaterialPickingInputs& in);
// Releases the program and the buffers (the device is going away).
void materialPickingRelease();

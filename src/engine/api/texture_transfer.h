#pragma once
// Transfer-style commands on textures: clears of colour, integer, depth and stencil
// images, texture-to-texture copies and read-backs into CPU memory.
// - The commands taking a command context record into it (nothing when it is not
//   open); txtReadback opens a plain context of its own and waits for the device.
// - Every command reads the texture's tracked layout and access as the state before and
//   writes the new state back; transitions already satisfied are skipped. Transitions
//   of many textures are gathered in one barrier batch, which is recorded first when it
//   would overflow.
// - Requests a texture cannot serve are refused with an error and record nothing: a
//   copy or read-back of a texture not made as a transfer source, formats the device
//   cannot copy or blit, sizes that do not fit, colour clears of depth textures, a
//   stencil clear of a texture without stencil, attachment clears of textures that
//   are not attachments or inside an open graphics pass.
// - Main thread only.
#include <cstdint>
#include <vector>

#include "engine/api/texture.h"

namespace GFXAPI {
class CommandContext;
}

// Kinds of AttachmentClear.
inline constexpr int32_t ATTACHMENT_CLEAR_COLOR = 0;  // 1 is colour too
inline constexpr int32_t ATTACHMENT_CLEAR_DEPTH = 2;
inline constexpr int32_t ATTACHMENT_CLEAR_STENCIL = 3;

// One entry of txtClearAttachments.
struct AttachmentClear {
  int32_t texture_id = 0;
  int32_t kind = ATTACHMENT_CLEAR_COLOR;
  int32_t mip = 0;
  // The colour as the attachment format reads it; depth: float32[0]; stencil: uint32[0].
  VkClearColorValue value{};
};

// Clears layer 0 of one mip (or of every mip for -1) to the colour. A texture already in
// the general or transfer-destination layout with transfer-write access is cleared in
// place and left so; any other goes through the general layout and back to its earlier
// layout and access (an undefined layout stays general).
void txtClear(GFXAPI::CommandContext& ctx, int32_t texture_id, int32_t mip, const float color[4]);
// The same with four unsigned integers, one mip, for integer formats.
void txtClearInteger(GFXAPI::CommandContext& ctx, int32_t texture_id, int32_t mip, const uint32_t value[4]);

// Copies mip 0, layer 0 of the source (its whole extent) to the same place in the
// destination: the source ends in the transfer-source layout, the destination in the
// transfer-destination layout. The texel sizes must match and the source must fit.
void txtCopy(GFXAPI::CommandContext& ctx, int32_t source_id, int32_t destination_id);

// Clears each entry's mip through dynamic rendering (render area = that mip's extent):
// colour entries in the colour-attachment layout, depth entries on the depth aspect,
// stencil entries on the stencil aspect of a depth-with-stencil texture (a depth texture
// without stencil ignores them). The transitions go into one barrier first.
void txtClearAttachments(GFXAPI::CommandContext& ctx, const std::vector<AttachmentClear>& clears);
// Clears mip 0 of every texture's depth to the value (and the stencil of
// depth-with-stencil textures to 0) through dynamic rendering.
void txtClearDepthAttachments(GFXAPI::CommandContext& ctx, const std::vector<int32_t>& texture_ids, float depth);
// Clears the stencil aspect of mip 0, layer 0 to 0; the depth aspect is untouched.
void txtClearDepthStencil(GFXAPI::CommandContext& ctx, int32_t texture_id);
// The same inside an open graphics pass whose depth-stencil attachment is used for
// stencil (image clears are not allowed within a rendering scope): an attachment clear
// of the stencil aspect over the pass's render area, in the rendering scope (begun here
// when no draw has begun it). Depth stays as it is. Logged and nothing otherwise.
void txtClearPassStencil(GFXAPI::CommandContext& ctx);

// Reads mip 0, layer 0 back as 8-bit RGBA, bottom row first, into destination
// (width x height x 4 bytes); waits for the device. False (destination untouched)
// when the texture cannot be read back, or when a quit signal cut the wait short (the
// read-back image then goes once a later wait finds the queue idle).
bool txtReadback(const GFXAPI::Texture* texture, uint8_t* destination);

#pragma once
// Uploads of CPU images into textures.
// - An upload copies rows of a CPU image into one layer of mip 0 (every depth slice of
//   a volume) through a plain command context of its own, which records into the
//   current context when there is one. The texture is left in the transfer-destination
//   layout with transfer-write access; the passes that read it move it on.
// - Below 262,144 bytes the pixels go through the current frame's staging ring and the
//   copy is submitted with the frame's work (no allocation, no wait). From 262,144 bytes
//   on they go through a buffer of their own, and the upload waits for the device to be
//   idle before that buffer is freed; when a quit signal cuts that wait short the buffer
//   is freed once a later wait finds the queue idle (system/vulkan/abandoned_work.h).
// - Pixels are copied as the texture's device format holds them. A type the device
//   made wider (rgb8 as rgba8, rgb32f as rgba32f, rgb16f as rgba16f) is expanded on the
//   way, alpha set to one. Images whose pixels fit neither way are refused.
// - Every refusal (unknown id, layer or rows outside the texture or the image, depth
//   and stencil formats, no transfer-destination use) logs an error and uploads nothing.
// - Main thread only.
#include <cstdint>

#include "engine/api/image/image.h"
#include "engine/api/texture.h"

// From this many bytes an upload takes a staging buffer of its own and waits.
inline constexpr uint64_t TextureDedicatedUploadBytes = 262144;

// Uploads the whole image into one layer of the texture (inside the debug label
// "TextureUpdate {0} {1}": id and name). For a volume the image holds its depth slices
// one after another (image depth).
void txtUpload(GFXAPI::Texture* texture, const GFXAPI::Image* image, int32_t layer);
// Uploads rows first_row .. first_row + height - 1 (columns 0 .. width - 1) of the image
// into the same rows of one layer of mip 0.
void txtUploadRegion(int32_t id, int32_t layer, uint32_t first_row, uint32_t width, uint32_t height,
                     const GFXAPI::Image* image);

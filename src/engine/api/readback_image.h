#pragma once
// Read-back images: the host-readable copy target that every read of GPU pixels into CPU
// memory goes through (txtReadback, the window's copy of its swapchain image for
// recording). A ReadbackImage is a linearly tiled 8-bit RGBA image in host-visible,
// host-coherent memory; a blit writes it (converting the source's format, nearest
// filtering) and the CPU reads its rows, bottom row first.
// - The owner decides how long it lives: txtReadback makes one per call, the window
//   keeps one until its size changes. readbackImageDestroy releases it; destroying an
//   empty one does nothing.
// - The recorded blit expects the source already in the transfer-source layout; the
//   caller moves the source and waits for the commands before reading.
// - Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

struct ReadbackImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Makes the image and binds its memory. A failed Vulkan call prints the checked-call line
// (source "grd_compute") and leaves error empty; a device without host-visible,
// host-coherent memory for it sets error to "Could not find a matching memory type".
// False: nothing is left made.
bool readbackImageCreate(ReadbackImage& out, uint32_t width, uint32_t height, std::string& error);
void readbackImageDestroy(ReadbackImage& image);

// Records into the command buffer: the read-back image from undefined to transfer
// destination, a blit of mip 0, layer 0 of the source (its region the image's size) over
// the whole image, and the image to the general layout with read_access for the host.
// Both barriers are ordered between the given stages.
void readbackImageRecordBlit(VkCommandBuffer command_buffer, const ReadbackImage& target, VkImage source,
                             VkPipelineStageFlags stages, VkAccessFlags read_access);

// After the blit has completed: copies the rows into destination (width x height x 4
// bytes), image row i (stepping by the row pitch) to destination row height - 1 - i.
// False (destination untouched) when the memory cannot be mapped.
bool readbackImageRead(const ReadbackImage& image, uint8_t* destination);

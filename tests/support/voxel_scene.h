#pragma once
// Small voxel data for the passes that read the voxelizer's volumes, made by the tests
// themselves: a RaytraceScene holding an n x n x n colour volume (rgb9e5) and occupancy
// volume (r8), both with their full mip chains averaged on the CPU, and the 224-byte
// "BBoxBuffer" with the voxel box's minimum at byte 128 and maximum at byte 144.
// Needs a device (the Vulkan fixture); main thread only. The scene's counts are left at
// 0; set voxelized_geometry_count for passes that skip an empty frame.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/api/texture.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "support/texture_gpu_util.h"

namespace testsupport {

using VoxelColour = std::array<float, 3>;

// The shared-exponent packing of three non-negative floats (9-bit mantissas, bias 15).
inline uint32_t pack_rgb9e5(const VoxelColour& c) {
  constexpr float kMax = 65408.0f;
  const float r = std::clamp(c[0], 0.0f, kMax), g = std::clamp(c[1], 0.0f, kMax), b = std::clamp(c[2], 0.0f, kMax);
  const float largest = std::max({r, g, b});
  int exponent = std::max(-16, static_cast<int>(std::floor(std::log2(std::max(largest, 1e-30f))))) + 1 + 15;
  exponent = std::clamp(exponent, 0, 31);
  float scale = std::ldexp(1.0f, exponent - 15 - 9);
  if (static_cast<int>(std::lround(largest / scale)) == 512) {
    ++exponent;
    scale *= 2.0f;
  }
  const auto m = [&](float v) { return static_cast<uint32_t>(std::lround(v / scale)) & 0x1FFu; };
  return m(r) | (m(g) << 9) | (m(b) << 18) | (static_cast<uint32_t>(exponent) << 27);
}

struct VoxelScene {
  uint32_t size = 0;
  std::unique_ptr<RaytraceScene> scene = std::make_unique<RaytraceScene>();

  VoxelScene(const VoxelScene&) = delete;
  VoxelScene& operator=(const VoxelScene&) = delete;

  // Volumes of n^3 voxels (n a power of two) over the box [box_min, box_max].
  VoxelScene(uint32_t n, const std::array<float, 3>& box_min, const std::array<float, 3>& box_max) : size(n) {
    scene->voxel_colours = make_volume("VoxelColors", GFXAPI::IMG_RGB9E5);
    scene->voxel_occupancy = make_volume("VoxelOccupancy", GFXAPI::IMG_R8);
    scene->bbox_buffer = gpubufferCreateGpuOnly("BBoxBuffer", 224);
    float bounds[8] = {box_min[0], box_min[1], box_min[2], 0.0f, box_max[0], box_max[1], box_max[2], 0.0f};
    gpubufferUploadNow(scene->bbox_buffer, 128, sizeof(bounds), bounds);
  }
  ~VoxelScene() {
    txtRelease(scene->voxel_colours);
    txtRelease(scene->voxel_occupancy);
    gpubufferRelease(scene->bbox_buffer);
  }

  // Level 0 from the functions of the voxel index, the rest averaged 2 x 2 x 2.
  void Fill(const std::function<float(int, int, int)>& occupancy,
            const std::function<VoxelColour(int, int, int)>& colour) {
    std::vector<float> occ(size * size * size);
    std::vector<VoxelColour> col(occ.size());
    for (uint32_t z = 0; z < size; ++z)
      for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
          occ[(z * size + y) * size + x] = occupancy(x, y, z);
          col[(z * size + y) * size + x] = colour(x, y, z);
        }
    for (uint32_t mip = 0, n = size;; ++mip, n /= 2) {
      std::vector<uint8_t> bytes(occ.size());
      std::vector<uint32_t> packed(occ.size());
      for (size_t i = 0; i < occ.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(std::lround(std::clamp(occ[i], 0.0f, 1.0f) * 255.0f));
        packed[i] = pack_rgb9e5(col[i]);
      }
      texturetest::write_texels(scene->voxel_occupancy->id, mip, 0, bytes.data(), bytes.size());
      texturetest::write_texels(scene->voxel_colours->id, mip, 0, packed.data(), packed.size() * 4);
      if (n == 1) break;
      const uint32_t h = n / 2;
      std::vector<float> occ_next(h * h * h);
      std::vector<VoxelColour> col_next(occ_next.size());
      for (uint32_t z = 0; z < h; ++z)
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < h; ++x) {
            float o = 0.0f;
            VoxelColour c{0, 0, 0};
            for (uint32_t k = 0; k < 8; ++k) {
              const uint32_t i = ((2 * z + (k >> 2)) * n + 2 * y + ((k >> 1) & 1)) * n + 2 * x + (k & 1);
              o += occ[i] / 8.0f;
              for (int ch = 0; ch < 3; ++ch) c[ch] += col[i][ch] / 8.0f;
            }
            occ_next[(z * h + y) * h + x] = o;
            col_next[(z * h + y) * h + x] = c;
          }
      occ = std::move(occ_next);
      col = std::move(col_next);
    }
    texturetest::make_readable(scene->voxel_occupancy->id);
    texturetest::make_readable(scene->voxel_colours->id);
  }

 private:
  GFXAPI::Texture* make_volume(const char* name, GFXAPI::ImageType type) {
    auto* texture = new GFXAPI::Texture;
    texture->kind = GFXAPI::TEXTURE_KIND_VOLUME;
    texture->width = texture->height = size;
    texture->depth = static_cast<int32_t>(size);
    texture->mips = static_cast<int32_t>(std::log2(size)) + 1;
    texture->type = type;
    texture->name = name;
    if (!txtCreateImage(texture)) {
      delete texture;
      return nullptr;
    }
    return texture;
  }
};

}  // namespace testsupport

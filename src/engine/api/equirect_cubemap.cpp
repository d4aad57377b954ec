#include "engine/api/equirect_cubemap.h"

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

#include "system/log.h"
#include "system/task_threads.h"
#include "system/timer.h"

namespace {

using GFXAPI::Image;
using GFXAPI::ImageType;
using Texel = std::array<float, 4>;

constexpr float kPi = 3.14159265358979f;

bool readable(ImageType type) {
  switch (type) {
    case GFXAPI::IMG_RGBA8:
    case GFXAPI::IMG_RGB8:
    case GFXAPI::IMG_RGB32F:
    case GFXAPI::IMG_RGBA32F:
    case GFXAPI::IMG_RGB16F:
    case GFXAPI::IMG_RGBA16F: return true;
    default: return false;
  }
}

Texel read_texel(const Image& image, uint32_t x, uint32_t y) {
  const size_t index = size_t{y} * image.width + x;
  Texel t{0.0f, 0.0f, 0.0f, 1.0f};
  switch (image.type) {
    case GFXAPI::IMG_RGBA8:
    case GFXAPI::IMG_RGB8: {
      const uint32_t channels = image.type == GFXAPI::IMG_RGBA8 ? 4 : 3;
      const uint8_t* p = image.pixels + index * channels;
      for (uint32_t c = 0; c < channels; ++c) t[c] = static_cast<float>(p[c]) / 255.0f;
      break;
    }
    case GFXAPI::IMG_RGB32F:
    case GFXAPI::IMG_RGBA32F: {
      const uint32_t channels = image.type == GFXAPI::IMG_RGBA32F ? 4 : 3;
      std::memcpy(t.data(), image.pixels + index * channels * sizeof(float), channels * sizeof(float));
      break;
    }
    default: {  // rgb16f, rgba16f
      const uint32_t channels = image.type == GFXAPI::IMG_RGBA16F ? 4 : 3;
      uint16_t halves[4];
      std::memcpy(halves, image.pixels + index * channels * sizeof(uint16_t), channels * sizeof(uint16_t));
      for (uint32_t c = 0; c < channels; ++c) t[c] = imgHalfToFloat(halves[c]);
      break;
    }
  }
  return t;
}

void write_texel(Image& face, size_t index, const Texel& t) {
  switch (face.type) {
    case GFXAPI::IMG_RGBA8:
    case GFXAPI::IMG_RGB8: {
      const uint32_t channels = face.type == GFXAPI::IMG_RGBA8 ? 4 : 3;
      uint8_t* p = face.pixels + index * channels;
      for (uint32_t c = 0; c < channels; ++c)
        p[c] = static_cast<uint8_t>(std::lround(std::clamp(t[c], 0.0f, 1.0f) * 255.0f));
      break;
    }
    default: {  // rgb16f, rgba16f
      const uint32_t channels = face.type == GFXAPI::IMG_RGBA16F ? 4 : 3;
      uint16_t halves[4];
      for (uint32_t c = 0; c < channels; ++c) halves[c] = imgFloatToHalf(t[c]);
      std::memcpy(face.pixels + index * channels * sizeof(uint16_t), halves, channels * sizeof(uint16_t));
      break;
    }
  }
}

// The direction a cube sampler maps to face coordinates sc, tc (-1 .. 1).
std::array<float, 3> face_direction(int face, float sc, float tc) {
  switch (face) {
    case 0: return {1.0f, -tc, -sc};
    case 1: return {-1.0f, -tc, sc};
    case 2: return {sc, 1.0f, tc};
    case 3: return {sc, -1.0f, -tc};
    case 4: return {sc, -tc, 1.0f};
    default: return {-sc, -tc, -1.0f};
  }
}

Texel sample_equirect(const Image& map, std::array<float, 3> d) {
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (float& c : d) c /= length;
  const float u = std::atan2(d[0], -d[2]) / (2.0f * kPi) + 0.5f;
  const float v = std::acos(std::clamp(d[1], -1.0f, 1.0f)) / kPi;
  const float fx = u * static_cast<float>(map.width) - 0.5f;
  const float fy = std::clamp(v * static_cast<float>(map.height) - 0.5f, 0.0f, static_cast<float>(map.height - 1));
  const float x_floor = std::floor(fx);
  const float y_floor = std::floor(fy);
  const float ax = fx - x_floor;
  const float ay = fy - y_floor;
  const int64_t w = map.width;
  const uint32_t x0 = static_cast<uint32_t>(((static_cast<int64_t>(x_floor) % w) + w) % w);
  const uint32_t x1 = (x0 + 1) % map.width;
  const uint32_t y0 = static_cast<uint32_t>(y_floor);
  const uint32_t y1 = std::min(y0 + 1, map.height - 1);
  const Texel a = read_texel(map, x0, y0), b = read_texel(map, x1, y0);
  const Texel c = read_texel(map, x0, y1), e = read_texel(map, x1, y1);
  Texel out;
  for (int k = 0; k < 4; ++k) {
    const float top = a[k] + (b[k] - a[k]) * ax;
    const float bottom = c[k] + (e[k] - c[k]) * ax;
    out[k] = top + (bottom - top) * ay;
  }
  return out;
}

void fill_face(const Image& map, Image& face, int index) {
  const float size = static_cast<float>(face.width);
  for (uint32_t y = 0; y < face.height; ++y) {
    const float tc = (static_cast<float>(y) + 0.5f) / size * 2.0f - 1.0f;
    for (uint32_t x = 0; x < face.width; ++x) {
      const float sc = (static_cast<float>(x) + 0.5f) / size * 2.0f - 1.0f;
      write_texel(face, size_t{y} * face.width + x, sample_equirect(map, face_direction(index, sc, tc)));
    }
  }
}

}  // namespace

std::vector<GFXAPI::ImagePtr> ConvertEqurectToCubemap(const GFXAPI::Image& image) {
  if (!image.pixels || image.width == 0 || image.height == 0 || !readable(image.type)) {
    LOG_ERROR("Cannot convert a %ux%u image of type %s to a cubemap", image.width, image.height,
              GFXAPI::imgGetInternalImageTypeName(image.type));
    return {};
  }
  const uint32_t size = EquirectCubemapFaceSize;
  const ImageType face_type =
      image.type == GFXAPI::IMG_RGB32F || image.type == GFXAPI::IMG_RGBA32F ? GFXAPI::IMG_RGBA16F : image.type;
  std::vector<GFXAPI::ImagePtr> faces(6);
  for (auto& face : faces) {
    face = imgCreate(size, size, face_type);
    if (!face) return {};  // imgCreate logged it
  }

  const std::string timer_name = fmt::format("ConvertEqurectToCubemap:{0}x{1}", size, size);
  ScopedTimer timer(timer_name.c_str());
  const int threads = task_threads_allowed(static_cast<int>(std::thread::hardware_concurrency()) - 1);
  tbb::task_arena arena(threads);
  arena.execute([&] {
    tbb::task_group group;
    for (int f = 0; f < 6; ++f) group.run([&, f] { fill_face(image, *faces[f], f); });
    group.wait();
  });
  return faces;
}

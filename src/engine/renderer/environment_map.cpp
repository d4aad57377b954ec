#include "engine/renderer/environment_map.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "system/timer.h"

namespace {

constexpr uint32_t kFaceSize = 1024;
constexpr uint32_t kThumbnailWidth = 64;

bool is_float_type(GFXAPI::ImageType type) { return type == GFXAPI::IMG_RGB32F || type == GFXAPI::IMG_RGBA32F; }

// Channels of the types whose bytes are blended one by one.
int byte_channels(GFXAPI::ImageType type) {
  switch (type) {
    case GFXAPI::IMG_RGBA8: return 4;
    case GFXAPI::IMG_RGB8: return 3;
    case GFXAPI::IMG_RG8: return 2;
    case GFXAPI::IMG_R8: return 1;
    default: return 0;
  }
}

GFXAPI::ImageType output_type(GFXAPI::ImageType type) {
  return is_float_type(type) ? GFXAPI::IMG_RGBA16F : type;
}

// Writes the source sampled bilinearly at (fx, fy) (pixel centres at .5, clamped at the
// edges) into dst, one pixel of output_type(source type). Types that cannot be blended
// take the nearest pixel.
void resample(const GFXAPI::Image& src, float fx, float fy, uint8_t* dst) {
  const float x = std::clamp(fx - 0.5f, 0.0f, static_cast<float>(src.width - 1));
  const float y = std::clamp(fy - 0.5f, 0.0f, static_cast<float>(src.height - 1));
  const uint32_t x0 = static_cast<uint32_t>(x), y0 = static_cast<uint32_t>(y);
  const uint32_t x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
  const float tx = x - static_cast<float>(x0), ty = y - static_cast<float>(y0);
  const float weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
  const uint32_t xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  const size_t pixel_bytes = src.RowBytes() / src.width;

  if (is_float_type(src.type)) {
    const int channels = src.type == GFXAPI::IMG_RGB32F ? 3 : 4;
    float sum[4] = {0, 0, 0, channels == 3 ? 1.0f : 0.0f};
    for (int k = 0; k < 4; ++k) {
      const auto* p = reinterpret_cast<const float*>(src.pixels + ys[k] * src.RowBytes() + xs[k] * pixel_bytes);
      for (int c = 0; c < channels; ++c) sum[c] += weights[k] * p[c];
    }
    auto* out = reinterpret_cast<uint16_t*>(dst);
    for (int c = 0; c < 4; ++c) out[c] = imgFloatToHalf(sum[c]);
    return;
  }
  if (const int channels = byte_channels(src.type)) {
    for (int c = 0; c < channels; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += weights[k] * src.pixels[ys[k] * src.RowBytes() + xs[k] * pixel_bytes + c];
      dst[c] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    }
    return;
  }
  const uint32_t nx = std::min(static_cast<uint32_t>(fx), src.width - 1);
  const uint32_t ny = std::min(static_cast<uint32_t>(fy), src.height - 1);
  std::memcpy(dst, src.pixels + ny * src.RowBytes() + nx * pixel_bytes, pixel_bytes);
}

bool usable(const GFXAPI::Image& image) { return image.pixels && image.width > 0 && image.height > 0; }

// The direction through texel (u, v) of cube face `face`, u and v in -1..1.
void face_direction(int face, float u, float v, float dir[3]) {
  switch (face) {
    case 0: dir[0] = 1; dir[1] = -v; dir[2] = -u; break;
    case 1: dir[0] = -1; dir[1] = -v; dir[2] = u; break;
    case 2: dir[0] = u; dir[1] = 1; dir[2] = v; break;
    case 3: dir[0] = u; dir[1] = -1; dir[2] = -v; break;
    case 4: dir[0] = u; dir[1] = -v; dir[2] = 1; break;
    default: dir[0] = -u; dir[1] = -v; dir[2] = -1; break;
  }
}

}  // namespace

std::vector<GFXAPI::ImagePtr> ConvertEqurectToCubemap(const GFXAPI::Image& equirect) {
  std::vector<GFXAPI::ImagePtr> faces;
  if (!usable(equirect)) return faces;
  std::string timer_name = fmt::format("ConvertEqurectToCubemap:{0}x{1}", kFaceSize, kFaceSize);
  ScopedTimer timer(timer_name.c_str());
  const GFXAPI::ImageType type = output_type(equirect.type);
  for (int face = 0; face < 6; ++face) {
    faces.push_back(imgCreate(kFaceSize, kFaceSize, type));
    if (!faces.back()) return {};
  }
  const float pi = 3.14159265358979f;
  const int workers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  tbb::task_arena arena(workers);
  arena.execute([&] {
    tbb::parallel_for(0, 6, [&](int face) {
      GFXAPI::Image& out = *faces[static_cast<size_t>(face)];
      const size_t pixel_bytes = out.RowBytes() / out.width;
      for (uint32_t y = 0; y < kFaceSize; ++y) {
        for (uint32_t x = 0; x < kFaceSize; ++x) {
          float dir[3];
          face_direction(face, (2.0f * x + 1.0f) / kFaceSize - 1.0f, (2.0f * y + 1.0f) / kFaceSize - 1.0f, dir);
          const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
          const float longitude = std::atan2(dir[2], dir[0]);
          const float latitude = std::acos(std::clamp(dir[1] / length, -1.0f, 1.0f));
          const float fx = (longitude / (2.0f * pi) + 0.5f) * static_cast<float>(equirect.width);
          const float fy = latitude / pi * static_cast<float>(equirect.height);
          resample(equirect, fx, fy, out.pixels + y * out.RowBytes() + x * pixel_bytes);
        }
      }
    });
  });
  return faces;
}

GFXAPI::ImagePtr imgCreateThumbnail(const GFXAPI::Image& image, uint32_t height) {
  if (!usable(image) || height == 0) return nullptr;
  GFXAPI::ImagePtr thumbnail = imgCreate(kThumbnailWidth, height, output_type(image.type));
  if (!thumbnail || !thumbnail->pixels) return nullptr;
  const size_t pixel_bytes = thumbnail->RowBytes() / thumbnail->width;
  const float scale_x = static_cast<float>(image.width) / kThumbnailWidth;
  const float scale_y = static_cast<float>(image.height) / static_cast<float>(height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < kThumbnailWidth; ++x) {
      resample(image, (x + 0.5f) * scale_x, (y + 0.5f) * scale_y,
               thumbnail->pixels + y * thumbnail->RowBytes() + x * pixel_bytes);
    }
  }
  return thumbnail;
}

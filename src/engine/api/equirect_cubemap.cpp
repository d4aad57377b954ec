#include "engine/api/equirect_cubemap.h"

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "engine/api/image/image_resample.h"
#include "system/log.h"
#include "system/task_threads.h"
#include "system/timer.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kHalfPi = kPi / 2.0f;

// Where each face looks: a turn about the vertical axis (yaw) for the four side faces,
// a tilt (pitch) for the two polar ones. Negative pitch looks up, towards row 0.
struct FaceAngles {
  float yaw;
  float pitch;
};
constexpr FaceAngles kFaceAngles[6] = {
    {0.0f, 0.0f}, {kPi, 0.0f}, {0.0f, -kHalfPi}, {0.0f, kHalfPi}, {-kHalfPi, 0.0f}, {kHalfPi, 0.0f},
};

bool readable(const GFXAPI::Image& image) {
  return image.pixels && image.width > 0 && image.height > 0 && image.type == GFXAPI::IMG_RGB32F;
}

}  // namespace

std::vector<float> cubemap_face_positions(int face, uint32_t width, uint32_t height) {
  if (face < 0 || face >= 6) return {};
  const uint32_t n = EquirectCubemapFaceSize;
  const float size = static_cast<float>(n);
  // The face spans ±45 degrees: its plane sits at distance c with half-width s.
  const float s = std::sin(0.7853982f);
  const float c = std::cos(0.7853982f);
  const float yaw = kFaceAngles[face].yaw;
  const float pitch = kFaceAngles[face].pitch;
  const float last_x = static_cast<float>(width) - 1.0f;
  const float last_y = static_cast<float>(height) - 1.0f;

  std::vector<float> positions(size_t{n} * n * 2);
  float* out = positions.data();
  for (uint32_t j = 0; j < n; ++j) {
    const float h = (static_cast<float>(j) / size - 0.5f) * 2.0f * s;
    for (uint32_t i = 0; i < n; ++i) {
      const float l = (static_cast<float>(i) / size - 0.5f) * 2.0f * s;
      float latitude;
      float longitude;
      if (pitch == 0.0f) {
        const float m = std::atan2(l, c);
        latitude = std::atan2(std::cos(m) * h, c);
        longitude = m + yaw;
      } else {
        // The polar faces: the distance from the face centre gives the latitude, the
        // angle around it the longitude.
        const float r = std::sqrt(l * l + h * h);
        if (pitch > 0.0f) {
          latitude = kHalfPi - std::atan2(r, c);
          longitude = std::atan2(h, l);
        } else {
          latitude = std::atan2(r, c) - kHalfPi;
          longitude = std::atan2(-h, l);
        }
      }
      float t = latitude / kHalfPi;
      float u = longitude / kPi;
      while (t < -1.0f) t += 2.0f, u += 1.0f;
      while (t > 1.0f) t -= 2.0f, u += 1.0f;
      while (u < -1.0f) u += 2.0f;
      while (u > 1.0f) u -= 2.0f;
      *out++ = last_x * (u * 0.5f + 0.5f);
      *out++ = last_y * (t * 0.5f + 0.5f);
    }
  }
  return positions;
}

GFXAPI::ImagePtr cubemap_face_from_equirect(const GFXAPI::Image& source, int face) {
  if (face < 0 || face >= 6) {
    LOG_ERROR("A cube has no face %d", face);
    return nullptr;
  }
  const uint32_t n = EquirectCubemapFaceSize;
  GFXAPI::ImagePtr image = imgCreate(n, n, imgResampleOutputType(source.type));
  if (!image || !image->pixels) return nullptr;  // imgCreate logged it
  std::vector<float> positions = cubemap_face_positions(face, source.width, source.height);
  if (!imgResampleBilinear(*image, n, n, source, positions)) return nullptr;
  return image;
}

std::vector<GFXAPI::ImagePtr> ConvertEqurectToCubemap(const GFXAPI::Image& image, int slots) {
  if (!readable(image)) {
    LOG_ERROR("Cannot convert a %ux%u image of type %s to a cubemap", image.width, image.height,
              GFXAPI::imgGetInternalImageTypeName(image.type));
    return {};
  }
  const uint32_t n = EquirectCubemapFaceSize;
  const std::string timer_name = fmt::format("ConvertEqurectToCubemap:{0}x{1}", n, n);
  ScopedTimer timer(timer_name.c_str());

  // One slot is the calling thread's: it runs faces too while it waits, so a single
  // slot still makes all six.
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  const int wanted = slots > 0 ? slots : std::max(hardware - 1, 1);
  tbb::task_arena arena(task_threads_allowed(wanted), 1);
  std::vector<GFXAPI::ImagePtr> faces(6);
  arena.execute([&] {
    tbb::task_group group;
    for (int f = 0; f < 6; ++f) group.run([&, f] { faces[f] = cubemap_face_from_equirect(image, f); });
    group.wait();
  });
  if (std::any_of(faces.begin(), faces.end(), [](const GFXAPI::ImagePtr& face) { return !face; })) return {};
  return faces;
}

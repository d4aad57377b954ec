// imgLoad: picks the reader by the path's ending. JPEG goes through stb_image's
// decoder (compiled here, JPEG only, with private symbols so no other user of
// stb_image can clash with it).
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "engine/api/image.h"
#include "system/data_file.h"
#include "system/log.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace GFXAPI {
namespace {

bool ends_with_nocase(const std::string& path, const char* ending) {
  const size_t n = std::strlen(ending);
  return path.size() >= n && strcasecmp(path.c_str() + path.size() - n, ending) == 0;
}

ImagePtr load_png(const std::string& path) {
  DataFile* stream = dataFileOpen(path);
  if (!stream) {
    LOG_ERROR_AT("GFXAPI::imgLoad", "Failed to open file <%s>", path.c_str());
    return nullptr;
  }
  std::vector<std::string> messages;
  ImagePtr image = imgLoadPNG(stream, messages);
  dataFileClose(stream);
  if (!image) {
    std::string reasons;
    for (const std::string& message : messages) reasons += (reasons.empty() ? "" : " / ") + message;
    LOG_ERROR_AT("GFXAPI::imgLoad", "Failed to decode png <%s> : %s", path.c_str(), reasons.c_str());
  }
  return image;
}

ImagePtr load_jpg(const std::string& path) {
  int size = 0;
  char* data = dataLoadFile(path, &size);
  if (!data) {
    LOG_ERROR_AT("GFXAPI::imgLoad", "Failed to open file <%s>", path.c_str());
    return nullptr;
  }
  int width = 0, height = 0, channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(data), size, &width,
                                           &height, &channels, 4);
  std::free(data);
  if (!decoded) {
    LOG_ERROR_AT("GFXAPI::imgLoad", "Failed to decode jpg <%s> : %s", path.c_str(),
                 stbi_failure_reason());
    return nullptr;
  }
  // The decoder's buffer is exactly the tightly packed rgba8 block the image needs
  // (stb_image allocates with malloc), so the image adopts it instead of copying.
  ImagePtr image(new (std::nothrow) Image);
  if (!image) {
    stbi_image_free(decoded);
    return nullptr;
  }
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(height);
  image->type = IMG_RGBA8;
  image->pixels = decoded;
  return image;
}

}  // namespace

ImagePtr imgLoad(const std::string& path) {
  if (ends_with_nocase(path, ".png")) return load_png(path);
  if (ends_with_nocase(path, ".jpg")) return load_jpg(path);
  return nullptr;
}

}  // namespace GFXAPI

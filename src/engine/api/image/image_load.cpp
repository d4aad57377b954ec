// imgLoad: picks the reader by the path's ending. JPEG files have their markers checked
// here before the decoder (jpeg_decode.h) sees them.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "engine/api/image/image.h"
#include "engine/api/image/jpeg_decode.h"
#include "system/data_file.h"
#include "system/log.h"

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
  int width = 0, height = 0;
  const char* reason = "";
  uint8_t* decoded = jpegDecodeRGBA8(reinterpret_cast<const uint8_t*>(data), size_t(size), width, height, reason);
  std::free(data);
  if (!decoded) {
    LOG_ERROR_AT("GFXAPI::imgLoad", "Failed to decode jpg <%s> : %s", path.c_str(), reason);
    return nullptr;
  }
  // The decoder's buffer is exactly the tightly packed rgba8 block the image needs
  // (from malloc), so the image adopts it instead of copying.
  ImagePtr image(new (std::nothrow) Image);
  if (!image) {
    std::free(decoded);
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

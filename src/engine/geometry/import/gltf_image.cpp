/*
 * Turns one image entry of a parsed glTF document into a texture. gltf_image_texture picks the
 * source: a buffer view, bytes held in the image itself, or a URI naming a file beside the model.
 * The first two are decoded here from memory, the third goes through txtLoad once its name has
 * passed the folder checks. Textures are reused through two maps: the caller's view_textures,
 * keyed by buffer view, and GltfTextureCache, which outlives a call and is keyed by texture name.
 */
#include "engine/geometry/import/gltf_image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "engine/api/image/image.h"
#include "engine/api/image/jpeg_decode.h"
#include "engine/api/texture.h"
#include "engine/api/texture_loading.h"
#include "engine/api/texture_upload.h"
#include "engine/geometry/import/gltf_names.h"
#include "engine/geometry/import/gltf_parser.h"
#include "engine/geometry/import/model_folder.h"
#include "system/data_file.h"
#include "system/log.h"

// Filled only by images loaded from files. The key is the texture name and not the path, so two
// files requested under one name share the texture loaded first.
std::map<std::string, GFXAPI::Texture*> GltfTextureCache;

namespace {

constexpr const char* kImageLoader = "cgltf_load_images";
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool starts_with(std::span<const uint8_t> bytes, const uint8_t* prefix, size_t size) {
  // The size is compared first, so memcmp does not read past the end of a short span.
  return bytes.size() >= size && std::memcmp(bytes.data(), prefix, size) == 0;
}

GFXAPI::ImagePtr decode_png(std::span<const uint8_t> bytes, std::string& reason) {
  DataFile* stream = dataFileOpenMemory(bytes.data(), bytes.size());
  if (!stream) return nullptr;
  std::vector<std::string> messages;
  GFXAPI::ImagePtr image = imgLoadPNG(stream, messages);
  // Closed before the result is looked at, so success and failure both release the stream.
  dataFileClose(stream);
  // Only the last message is passed on; without any, reason keeps the caller's text.
  if (!image && !messages.empty()) reason = messages.back();
  return image;
}

GFXAPI::ImagePtr decode_jpeg(std::span<const uint8_t> bytes, std::string& reason) {
  int width = 0, height = 0;
  const char* why = "";
  uint8_t* pixels = GFXAPI::jpegDecodeRGBA8(bytes.data(), bytes.size(), width, height, why);
  if (!pixels) {
    reason = why;
    return nullptr;
  }
  // The decoder's block is the tightly packed rgba8 block an image holds (from malloc).
  GFXAPI::ImagePtr image(new (std::nothrow) GFXAPI::Image);
  if (!image) {
    // No image owns the decoder's block yet, so it has to be freed by hand on this path.
    std::free(pixels);
    return nullptr;
  }
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(height);
  image->type = GFXAPI::IMG_RGBA8;
  image->pixels = pixels;
  return image;
}

// An image held in the file: PNG or JPEG by its first bytes.
GFXAPI::Texture* texture_from_bytes(const std::string& name, std::span<const uint8_t> bytes) {
  static constexpr uint8_t kJpegStart[3] = {0xFF, 0xD8, 0xFF};
  std::string reason = "neither PNG nor JPEG";
  GFXAPI::ImagePtr image;
  // The format is chosen from the leading bytes alone; a type declared in the document is not
  // consulted.
  if (starts_with(bytes, kPngSignature, sizeof(kPngSignature))) image = decode_png(bytes, reason);
  else if (starts_with(bytes, kJpegStart, sizeof(kJpegStart))) image = decode_jpeg(bytes, reason);
  if (!image) {
    LOG_ERROR_AT(kImageLoader, "Image %s could not be decoded: %s", name.c_str(), reason.c_str());
    return nullptr;
  }
  GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, image->width, image->height, image->type);
  if (!texture) return nullptr;
  txtUpload(texture, image.get(), 0);
  // As for image files: 8-bit colour is sRGB.
  if (image->type == GFXAPI::IMG_RGBA8 || image->type == GFXAPI::IMG_RGB8) {
    // Images of other types keep the flags txtCreate gave them.
    texture->srgb = true;
    texture->srgb_content = true;
  }
  return texture;
}

GFXAPI::Texture* texture_from_file(const std::string& path, const std::string& uri, const std::string& name) {
  auto cached = GltfTextureCache.find(name);
  // A hit returns before the URI is looked at, so the checks below run only for names not yet
  // loaded.
  if (cached != GltfTextureCache.end()) return cached->second;
  // The checks and the final path both use this decoded name, so an escaped character cannot pass
  // the check in one form and reach the file system in another.
  const std::string file_name = uri_decoded_file_name(uri);
  // A model at the top of the asset folder has no folder part.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : dataGetDirectory(path);
  // The name must be safe as written, and a symbolic link under it must not lead out of
  // the model's folder either.
  if (!gltf_image_file_name_is_safe(file_name) || !model_folder_refusal(folder, file_name).empty()) {
    LOG_ERROR_AT(kImageLoader, "Image %s: the URI <%s> names no file in the model's folder", name.c_str(), uri.c_str());
    return nullptr;
  }
  // With an empty folder the slash is left out; "/name" would point at the file system's root.
  const std::string file_path = folder.empty() ? file_name : folder + "/" + file_name;
  // Recorded before loading, so a file that fails to load is noted as used as well.
  dataRecordUsedFile(file_path);
  GFXAPI::Texture* texture = txtLoad(name, file_path);
  // Failures are not stored, so a later request for the name tries the file again.
  if (texture) GltfTextureCache[name] = texture;
  return texture;
}

}  // namespace

GFXAPI::Texture* gltf_image_texture(const gltfp::Document& file, const std::string& path, size_t index,
                                    const std::string& name, GltfViewTextures& view_textures) {
  // The index is not checked; it must be below the document's image count.
  const gltfp::Image& image = file.images[index];
  GFXAPI::Texture* texture = nullptr;
  if (image.buffer_view >= 0) {
    auto made = view_textures.find(image.buffer_view);
    // Images sharing a buffer view get the same texture, which keeps the name and mips from its
    // first use.
    if (made != view_textures.end()) return made->second;
    texture = texture_from_bytes(name, file.view_bytes(image.buffer_view));
    if (texture) view_textures.emplace(image.buffer_view, texture);
  } else if (!image.data.empty()) {
    texture = texture_from_bytes(name, image.data);
  } else if (!image.uri.empty()) {
    texture = texture_from_file(path, image.uri, name);
  }
  if (!texture) return nullptr;
  // Reached from all three sources, including a file texture found in GltfTextureCache; only a
  // view_textures hit returns earlier.
  txtGenerateMips(texture);
  txtSetName(texture, name);
  return texture;
}

// Forgets the pointers without destroying the textures; the next request for a name loads its file
// anew.
void gltf_image_cache_reset_for_tests() { GltfTextureCache.clear(); }

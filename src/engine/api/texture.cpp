#include "engine/api/texture.h"

GFXAPI::Texture* txtCreate(const std::string& name, int32_t kind, uint32_t width, uint32_t height,
                           GFXAPI::ImageType type) {
  auto* texture = new GFXAPI::Texture();
  texture->kind = kind;
  texture->layers = kind == 2 ? 6 : 1;
  texture->width = width;
  texture->height = height;
  texture->type = type;
  texture->name = name;
  return texture;
}

void txtUpload(GFXAPI::Texture*, const GFXAPI::Image*, int32_t) {}

void txtUploadRegion(int32_t, int32_t, uint32_t, uint32_t, uint32_t, const GFXAPI::Image*) {}

// Stands in for the texture table until it exists: no texture is ever made.
void txtDestroyImage(int32_t) {}

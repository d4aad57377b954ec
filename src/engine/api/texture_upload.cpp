#include "engine/api/texture_upload.h"

// Stands in for the transfer commands until they exist: nothing is uploaded.
void txtUpload(GFXAPI::Texture*, const GFXAPI::Image*, int32_t) {}
void txtUploadRegion(int32_t, int32_t, uint32_t, uint32_t, uint32_t, const GFXAPI::Image*) {}

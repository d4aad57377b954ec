#pragma once
// What the composite binds for the ray tracer's four shared output images while no ray
// tracer has made them: 1 x 1 images that read as "no hit" (hit direction rgba32f
// (0, 0, 0, all bits set)) and colour 0 (shaded, rgba16f). The shader clamps its
// coordinates to the bound image, so they serve any pixel.
// - Made at the first call on a device, released with it (a device-reset hook).
// - Main thread only.
namespace GFXAPI {
struct Texture;
}

struct CompositeRaytraceImages {
  GFXAPI::Texture* hit_reflection = nullptr;
  GFXAPI::Texture* shaded_reflection = nullptr;
  GFXAPI::Texture* hit_transparency = nullptr;
  GFXAPI::Texture* shaded_transparency = nullptr;
};

// Every member non-null once the images could be made.
CompositeRaytraceImages compositeRaytraceImages();
void compositeRaytraceImagesRelease();

#pragma once
// The ray tracer's four shared output images, as the lighting and composite passes bind
// them: hit direction and primitive id of reflections and of transparency (rgba32f, w
// all bits set where nothing was hit), shaded reflection and shaded transparency
// (rgba16f).
// - RaytraceOutputs holds the ray tracer's own images; the ray tracer component's
//   factory fills it and they live for the run. Until then every member is null.
// - raytraceOutputsForBinding gives what a pass binds: each image the ray tracer made,
//   or in its place a 1 x 1 stand-in that reads as "no hit" and colour 0. A frame
//   without a ray tracer (CurrentRaytracer null) gets the stand-ins for all four, even
//   when the images exist and hold an earlier project's results, so it merges nothing. Shaders clamp their coordinates to the bound
//   image's size, so the stand-ins serve any pixel.
// - The stand-ins are made at the first call on a device and released with it (a
//   device-reset hook).
// - Main thread only.
namespace GFXAPI {
struct Texture;
}

struct RaytraceOutputImages {
  GFXAPI::Texture* hit_reflection = nullptr;      // "{0}:hitDirectionPrimitiveIDReflection"
  GFXAPI::Texture* hit_transparency = nullptr;    // "{0}:hitDirectionPrimitiveIDTransparency"
  GFXAPI::Texture* shaded_reflection = nullptr;   // "{0}:shadedReflection"
  GFXAPI::Texture* shaded_transparency = nullptr; // "{0}:shadedTransparency"
};

extern RaytraceOutputImages RaytraceOutputs;

// Every member non-null once the stand-ins could be made.
RaytraceOutputImages raytraceOutputsForBinding();
// Releases the stand-ins (the device is going away).
void raytraceOutputsReleaseStandIns();

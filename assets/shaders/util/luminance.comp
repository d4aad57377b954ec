#version 460
// Writes the luminance of an image and counts its pixels above a threshold.
#include <shaders/util/color.glsl>

layout(local_size_x = GROUP_SIZE, local_size_y = GROUP_SIZE) in;

layout(rgba16f) uniform readonly image2D inImage;
layout(r32f) uniform writeonly image2D outLuminance;

layout(std430) buffer LuminanceStats {
  uint bright_pixels;
};

layout(std140) uniform LuminanceParams {
  float threshold;
} params;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(inImage)))) return;
  float l = luminance(imageLoad(inImage, p).rgb);
  imageStore(outLuminance, p, vec4(l));
  if (l > params.threshold) atomicAdd(bright_pixels, 1u);
}

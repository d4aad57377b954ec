#version 460
// One face of one mip of a prefiltered cube map: every texel is the Gaussian-weighted
// mean of the full-resolution cube around its direction.
// - The kernel's standard deviation is half the blur amount in texels of the target
//   mip (angular size of a texel: a face spans pi / 2), so with blur amounts growing
//   with the mip level the cube grows smoother level by level.
// - The kernel is integrated in rings around the direction (midpoint rule in the polar
//   angle, evenly spaced azimuths), out to three deviations or the opposite pole;
//   weights carry the rings' solid angle and are normalised, so a constant cube stays
//   constant. Wider kernels get more rings.
// - Texels outside the target mip (small mips dispatch a whole 8 x 8 group) are skipped.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140) uniform FilterCubemapParamsBuffer {
  float faceF;
  float blurAmount;
  float one;
  float pad0;
  int face;
  float epsilon;
  float sourceMip;
  int targetSize;
};

uniform samplerCube sSourceCubemapMip;
layout(rgba16f) uniform writeonly image2D imTarget;

const float PI = 3.14159265358979;
const int MAX_RINGS = 12;

// Direction through texel centre `uv` (-1..1) of a face, in the cube sampling convention.
vec3 faceDirection(int f, vec2 uv) {
  float sc = uv.x;
  float tc = uv.y;
  switch (f) {
    case 0: return vec3(1.0, -tc, -sc);
    case 1: return vec3(-1.0, -tc, sc);
    case 2: return vec3(sc, 1.0, tc);
    case 3: return vec3(sc, -1.0, -tc);
    case 4: return vec3(sc, -tc, 1.0);
    default: return vec3(-sc, -tc, -1.0);
  }
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= targetSize || p.y >= targetSize) return;
  vec2 uv = (vec2(p) + 0.5) / float(targetSize) * 2.0 - 1.0;
  vec3 n = normalize(faceDirection(face, uv));
  vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 t = normalize(cross(up, n));
  vec3 b = cross(n, t);

  float sigma = max(0.5 * blurAmount * (0.5 * PI) / float(targetSize), epsilon);
  float thetaMax = min(3.0 * sigma, PI);
  int rings = clamp(int(ceil(1.5 * blurAmount)), 3, MAX_RINGS);
  int azimuths = 2 * rings + 2;
  float dTheta = thetaMax / float(rings);

  vec4 sum = vec4(0.0);
  float weightSum = 0.0;
  for (int r = 0; r < rings; ++r) {
    float theta = (float(r) + 0.5) * dTheta;
    float w = exp(-0.5 * theta * theta / (sigma * sigma)) * sin(theta);
    float c = cos(theta);
    float s = sin(theta);
    // Each ring starts half a step further round, so samples do not line up in spokes.
    float phase = float(r) * PI / float(azimuths);
    for (int a = 0; a < azimuths; ++a) {
      float phi = phase + 2.0 * PI * float(a) / float(azimuths);
      vec3 dir = c * n + s * (cos(phi) * t + sin(phi) * b);
      sum += w * textureLod(sSourceCubemapMip, dir, 0.0);
    }
    weightSum += w * float(azimuths);
  }
  imageStore(imTarget, p, sum / max(weightSum, epsilon));
}

#version 460
// Single-pass mip chain generation: one dispatch fills every mip of a 2D texture from
// mip 0.
// - Every work group reduces one 64 x 64 tile of mip 0 to mips 1 to 5 of that tile.
//   Mip 1 is read through the linear sampler at the centre of each 2 x 2 block (one
//   fetch averages four texels); the further levels are averaged in shared memory, in
//   full precision, and stored as they are made.
// - The group that finishes last (counted on the atomic counter) reads the whole of
//   mip 5 back and reduces it to the remaining levels, one level at a time.
// - Levels of odd size drop their last row or column, as a box filter does; a level
//   that is one texel high or wide repeats its edge.
// SPD_OUTPUT_FORMAT: the storage format of the mips ("rgba8" or "rgba16f").

#ifndef SPD_OUTPUT_FORMAT
#define SPD_OUTPUT_FORMAT rgba8
#endif
// Mips 1 to 14: chains of textures up to 16384 texels wide.
#define SPD_MAX_OUTPUTS 14
#define SPD_TILE 64

layout(local_size_x = 256) in;

layout(std140) uniform SpdConstants {
  uint mips;           // the texture's mip count, mip 0 included
  uint numWorkGroups;  // groups of this dispatch
  uvec2 workGroupOffset;
  vec2 invInputSize;   // 1 / size of mip 0
};

layout(std430) coherent buffer SpdGlobalAtomicBuffer {
  uint counter[64];
};

uniform sampler2D imgSrc;
layout(SPD_OUTPUT_FORMAT) uniform coherent image2D imgDst[SPD_MAX_OUTPUTS];
layout(SPD_OUTPUT_FORMAT) uniform coherent image2D imgDst5;

// Mip 1 of the tile (32 x 32), then ping-pong with the 16 x 16 buffer.
shared vec4 levelA[32 * 32];
shared vec4 levelB[16 * 16];
shared bool lastGroup;

ivec2 levelSize(uint level) {
  ivec2 size0 = ivec2(round(1.0 / invInputSize));
  return max(size0 >> int(level), ivec2(1));
}

// Storage images are indexed by constants only: the device need not support dynamic
// indexing of storage image arrays.
void storeLevel(uint level, ivec2 p, vec4 v) {
  switch (level) {
    case 1u: imageStore(imgDst[0], p, v); break;
    case 2u: imageStore(imgDst[1], p, v); break;
    case 3u: imageStore(imgDst[2], p, v); break;
    case 4u: imageStore(imgDst[3], p, v); break;
    case 5u: imageStore(imgDst[4], p, v); break;
    case 6u: imageStore(imgDst[5], p, v); break;
    case 7u: imageStore(imgDst[6], p, v); break;
    case 8u: imageStore(imgDst[7], p, v); break;
    case 9u: imageStore(imgDst[8], p, v); break;
    case 10u: imageStore(imgDst[9], p, v); break;
    case 11u: imageStore(imgDst[10], p, v); break;
    case 12u: imageStore(imgDst[11], p, v); break;
    case 13u: imageStore(imgDst[12], p, v); break;
    case 14u: imageStore(imgDst[13], p, v); break;
    default: break;
  }
}

// Levels 5 and up, as the last group reads them back.
vec4 loadLevel(uint level, ivec2 p) {
  switch (level) {
    case 5u: return imageLoad(imgDst5, p);
    case 6u: return imageLoad(imgDst[5], p);
    case 7u: return imageLoad(imgDst[6], p);
    case 8u: return imageLoad(imgDst[7], p);
    case 9u: return imageLoad(imgDst[8], p);
    case 10u: return imageLoad(imgDst[9], p);
    case 11u: return imageLoad(imgDst[10], p);
    case 12u: return imageLoad(imgDst[11], p);
    case 13u: return imageLoad(imgDst[12], p);
    default: return vec4(0.0);
  }
}

// One level of the tile from the previous one in shared memory. `tileOrigin` is the
// tile's first texel in the new level; reads clamp to the previous level's size.
void reduceShared(uint level, ivec2 tileOrigin, int tileSize, bool fromA) {
  ivec2 size = levelSize(level);
  ivec2 prevSize = levelSize(level - 1u);
  ivec2 prevOrigin = tileOrigin * 2;
  int prevTile = tileSize * 2;
  uint count = uint(tileSize * tileSize);
  for (uint i = gl_LocalInvocationIndex; i < count; i += 256u) {
    ivec2 local = ivec2(int(i) % tileSize, int(i) / tileSize);
    ivec2 p = tileOrigin + local;
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 4; ++k) {
      ivec2 q = min(p * 2 + ivec2(k & 1, k >> 1), prevSize - 1) - prevOrigin;
      int at = q.y * prevTile + q.x;
      sum += fromA ? levelA[at] : levelB[at];
    }
    vec4 v = sum * 0.25;
    if (fromA) levelB[i] = v; else levelA[i] = v;
    if (all(lessThan(p, size))) storeLevel(level, p, v);
  }
}

void main() {
  uvec2 group = gl_WorkGroupID.xy + workGroupOffset;
  ivec2 tile1 = ivec2(group) * (SPD_TILE / 2);  // the tile's first texel in mip 1
  ivec2 size1 = levelSize(1u);

  // Mip 1: 32 x 32 texels, four per invocation.
  for (uint i = gl_LocalInvocationIndex; i < 1024u; i += 256u) {
    ivec2 p = tile1 + ivec2(int(i) % 32, int(i) / 32);
    // The centre of the 2 x 2 block of mip 0; clamp-to-edge repeats the last texel
    // where mip 0 is one texel high or wide.
    vec2 uv = vec2(p * 2 + 1) * invInputSize;
    vec4 v = textureLod(imgSrc, uv, 0.0);
    levelA[i] = v;
    if (all(lessThan(p, size1))) storeLevel(1u, p, v);
  }
  barrier();

  // Mips 2 to 5 of the tile.
  int tileSize = SPD_TILE / 4;
  bool fromA = true;
  for (uint level = 2u; level <= 5u && level < mips; ++level) {
    reduceShared(level, ivec2(group) * tileSize, tileSize, fromA);
    barrier();
    fromA = !fromA;
    tileSize /= 2;
  }
  if (mips <= 6u) return;

  // The last group to get here finishes the chain from mip 5.
  memoryBarrierImage();
  barrier();
  if (gl_LocalInvocationIndex == 0u) {
    uint arrived = atomicAdd(counter[0], 1u);
    lastGroup = arrived == numWorkGroups - 1u;
    if (lastGroup) counter[0] = 0u;  // ready for the next dispatch
  }
  barrier();
  if (!lastGroup) return;
  memoryBarrier();

  for (uint level = 6u; level < mips && level <= uint(SPD_MAX_OUTPUTS); ++level) {
    ivec2 size = levelSize(level);
    ivec2 prevSize = levelSize(level - 1u);
    uint count = uint(size.x * size.y);
    for (uint i = gl_LocalInvocationIndex; i < count; i += 256u) {
      ivec2 p = ivec2(int(i) % size.x, int(i) / size.x);
      vec4 sum = vec4(0.0);
      for (int k = 0; k < 4; ++k) sum += loadLevel(level - 1u, min(p * 2 + ivec2(k & 1, k >> 1), prevSize - 1));
      storeLevel(level, p, sum * 0.25);
    }
    memoryBarrierImage();
    barrier();
  }
}

// What the voxelization passes share: the voxel grid, the layout of the voxel buffers
// and the rgb9e5 packing the volumes are written with.
// - The grid is 256^3 voxels over the scene box ("BBoxBuffer", minimum at byte 128,
//   maximum at byte 144); voxel (x, y, z) is word x + 256 (y + 256 z) of both buffers.
// - "VoxelLightBuffer" ("VoxelColorsBuffer"): the voxel's colour, packed rgb9e5. Draws
//   keep the larger packed value (a brighter exponent wins); emissive entries, drawn
//   after all others, replace it.
// - "VoxelOcclusionBuffer": the voxel's occupancy, 0 empty .. 255 solid (largest wins).
// - The volumes: mip 0 colour = buffer colour x occupancy / 255 (premultiplied, so a
//   mean over voxels weights colours by how solid they are), occupancy = word / 255.
//   Texel t of mip k + 1 is the mean of the eight texels 2t + {0,1}^3 of mip k as they
//   are stored: colours decoded, averaged per channel and packed again; occupancies as
//   r8 unorm, averaged and rounded to the nearest 1/255.
// No version line: the including file sets it.
#ifndef VOXEL_COMMONS_GLSL
#define VOXEL_COMMONS_GLSL

#define VX_GRID_SIZE 256u

uint vx_voxel_index(uvec3 v)
{
	return v.x + VX_GRID_SIZE * (v.y + VX_GRID_SIZE * v.z);
}

// Three non-negative floats with one shared exponent: 9-bit mantissas, exponent bias 15.
uint vx_pack_rgb9e5(vec3 c)
{
	const float max_value = 65408.0;
	vec3 v = clamp(c, vec3(0.0), vec3(max_value));
	float largest = max(v.r, max(v.g, v.b));
	int exponent = max(-16, int(floor(log2(max(largest, 1e-30))))) + 1 + 15;
	exponent = clamp(exponent, 0, 31);
	float scale = exp2(float(exponent - 15 - 9));
	if (int(floor(largest / scale + 0.5)) == 512)
	{
		exponent += 1;
		scale *= 2.0;
	}
	uvec3 m = uvec3(floor(v / scale + 0.5)) & uvec3(0x1FFu);
	return m.r | (m.g << 9) | (m.b << 18) | (uint(exponent) << 27);
}

vec3 vx_unpack_rgb9e5(uint packed)
{
	float scale = exp2(float(int(packed >> 27) - 15 - 9));
	return vec3(float(packed & 0x1FFu), float((packed >> 9) & 0x1FFu), float((packed >> 18) & 0x1FFu)) * scale;
}

// An r8 unorm value as the volume stores it.
float vx_quantize_unorm8(float v)
{
	return floor(clamp(v, 0.0, 1.0) * 255.0 + 0.5) / 255.0;
}

#endif

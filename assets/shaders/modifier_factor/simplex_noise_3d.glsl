// 3D simplex noise for the noise-driven factors: simplex_noise_3d(p) is a smooth
// function of p with values in about [-1, 1], 0 at every lattice corner of the skewed
// grid. Deterministic on every device: corner gradients come from an integer hash of
// the corner (one of the 12 cube edge directions), not from a table or sin().
// - Skew p by F3 = 1/3 onto the cubic grid, find the simplex (one of six tetrahedra) by
//   the order of the fractional coordinates, sum the four corners' contributions
//   (0.6 - r^2)^4 x dot(gradient, offset), scaled by 32. A corner beyond r^2 = 0.6 adds
//   0: its weight is clamped to 0 rather than branched around, so the lanes of a group
//   take one path.
// The C++ tests hold a twin of it step for step.
// No version line: the including file sets it.
#ifndef SIMPLEX_NOISE_3D_GLSL
#define SIMPLEX_NOISE_3D_GLSL

uint simplex_noise_hash(ivec3 corner)
{
	uint h = uint(corner.x) * 0x8da6b343u ^ uint(corner.y) * 0xd8163841u ^ uint(corner.z) * 0xcb1ab31fu;
	h ^= h >> 16;
	h *= 0x7feb352du;
	h ^= h >> 15;
	h *= 0x846ca68bu;
	h ^= h >> 16;
	return h;
}

vec3 simplex_noise_gradient(uint h)
{
	uint k = h % 12u;
	float a = (k & 1u) != 0u ? -1.0 : 1.0;
	float b = (k & 2u) != 0u ? -1.0 : 1.0;
	if (k < 4u)
		return vec3(a, b, 0.0);
	if (k < 8u)
		return vec3(a, 0.0, b);
	return vec3(0.0, a, b);
}

float simplex_noise_corner(ivec3 corner, vec3 offset)
{
	float t = max(0.6 - dot(offset, offset), 0.0);
	t *= t;
	return t * t * dot(simplex_noise_gradient(simplex_noise_hash(corner)), offset);
}

// The simplex of the skewed grid that holds p: its four corners and p's offsets from
// them, in the order the noise sums them.
void simplex_noise_3d_cell(vec3 p, out ivec3 corners[4], out vec3 offsets[4])
{
	const float F3 = 1.0 / 3.0;
	const float G3 = 1.0 / 6.0;
	float s = (p.x + p.y + p.z) * F3;
	ivec3 i = ivec3(floor(p + vec3(s)));
	float t = float(i.x + i.y + i.z) * G3;
	vec3 x0 = p - (vec3(i) - vec3(t));
	ivec3 i1;
	ivec3 i2;
	if (x0.x >= x0.y)
	{
		if (x0.y >= x0.z)      { i1 = ivec3(1, 0, 0); i2 = ivec3(1, 1, 0); }
		else if (x0.x >= x0.z) { i1 = ivec3(1, 0, 0); i2 = ivec3(1, 0, 1); }
		else                   { i1 = ivec3(0, 0, 1); i2 = ivec3(1, 0, 1); }
	}
	else
	{
		if (x0.y < x0.z)       { i1 = ivec3(0, 0, 1); i2 = ivec3(0, 1, 1); }
		else if (x0.x < x0.z)  { i1 = ivec3(0, 1, 0); i2 = ivec3(0, 1, 1); }
		else                   { i1 = ivec3(0, 1, 0); i2 = ivec3(1, 1, 0); }
	}
	corners[0] = i;
	corners[1] = i + i1;
	corners[2] = i + i2;
	corners[3] = i + ivec3(1);
	offsets[0] = x0;
	offsets[1] = x0 - vec3(i1) + vec3(G3);
	offsets[2] = x0 - vec3(i2) + vec3(2.0 * G3);
	offsets[3] = x0 - vec3(1.0) + vec3(3.0 * G3);
}

float simplex_noise_3d(vec3 p)
{
	ivec3 c[4];
	vec3 x[4];
	simplex_noise_3d_cell(p, c, x);
	float n = simplex_noise_corner(c[0], x[0]) + simplex_noise_corner(c[1], x[1]) + simplex_noise_corner(c[2], x[2])
		+ simplex_noise_corner(c[3], x[3]);
	return 32.0 * n;
}

#endif

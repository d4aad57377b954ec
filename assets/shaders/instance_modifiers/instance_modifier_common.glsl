// What the instance modifier includes share: random values drawn per instance, the
// instance's 3x3 part as a matrix, rotations, and the shared gradient texture.
// - Random values come from an integer hash (prt_hash, the particles' lowbias32) of a
//   seed and a slot number k, the top 24 bits made a float, so a C++ twin computes the
//   same values bit for bit. The seed by "Randomization Input": 0 the instance index
//   `id`; 1 the bits of the instance's translation (x, y, z each hashed, -0 and +0
//   differ); 2 the instance's spawn hash; any other value the index.
// - instance_basis: the transform's 3x3 part M with M * v as the rows apply it, so its
//   columns are the instance's axes in the world (their lengths its scale).
// - Euler angles in radians, applied as the CPU's matFromEulerDegrees: Y x X x Z.
// - instance_gradient_color(row, t): the row of "s_Gradients" at t in [0, 1] (clamped),
//   linear between texels j / 127 as the CPU baked them; read with texelFetch, so no
//   sampler state decides the value.
// No version line: the including file sets it.
#ifndef INSTANCE_MODIFIER_COMMON_GLSL
#define INSTANCE_MODIFIER_COMMON_GLSL

#include <shaders/instancing/instancing_commons.glsl>
#include <shaders/particles/particle_commons.glsl>

#define INSTANCE_RANDOM_INPUT_ID 0
#define INSTANCE_RANDOM_INPUT_POSITION 1
#define INSTANCE_RANDOM_INPUT_HASH 2

#define INSTANCE_MIX_OVERRIDE 0
#define INSTANCE_MIX_MODULATE 1
#define INSTANCE_MIX_ADD 2

uint instance_random_seed(int input_kind, InstanceRecord instance, uint id)
{
	if (input_kind == INSTANCE_RANDOM_INPUT_POSITION)
	{
		vec3 t = instance_translation(instance);
		return prt_hash(floatBitsToUint(t.x)) ^ prt_hash(floatBitsToUint(t.y) ^ 0x9e3779b9u) ^
			prt_hash(floatBitsToUint(t.z) ^ 0x85ebca6bu);
	}
	if (input_kind == INSTANCE_RANDOM_INPUT_HASH)
		return instance.hash;
	return id;
}

// In [0, 1).
float instance_random_unit(uint seed, uint k)
{
	return prt_unit(prt_hash(seed ^ prt_hash(k + 1u)));
}

// In [-1, 1).
float instance_random_signed(uint seed, uint k)
{
	return instance_random_unit(seed, k) * 2.0 - 1.0;
}

// Three signed values, slots k, k + 1, k + 2.
vec3 instance_random_signed3(uint seed, uint k)
{
	return vec3(instance_random_signed(seed, k), instance_random_signed(seed, k + 1u),
		instance_random_signed(seed, k + 2u));
}

mat3 instance_basis(InstanceRecord r)
{
	return transpose(mat3(r.m0.xyz, r.m1.xyz, r.m2.xyz));
}

void instance_set_basis(inout InstanceRecord r, mat3 m)
{
	mat3 rows = transpose(m);
	r.m0.xyz = rows[0];
	r.m1.xyz = rows[1];
	r.m2.xyz = rows[2];
}

mat3 instance_euler_rotation(vec3 radians)
{
	float cx = cos(radians.x), sx = sin(radians.x);
	float cy = cos(radians.y), sy = sin(radians.y);
	float cz = cos(radians.z), sz = sin(radians.z);
	vec3 row0 = vec3(cy * cz + sy * sx * sz, sy * sx * cz - cy * sz, sy * cx);
	vec3 row1 = vec3(cx * sz, cx * cz, -sx);
	vec3 row2 = vec3(cy * sx * sz - sy * cz, cy * sx * cz + sy * sz, cy * cx);
	return transpose(mat3(row0, row1, row2));
}

// The rotation by angle (radians) about the unit axis.
mat3 instance_axis_angle(vec3 axis, float angle)
{
	float c = cos(angle), s = sin(angle);
	mat3 k = mat3(0.0, axis.z, -axis.y, -axis.z, 0.0, axis.x, axis.y, -axis.x, 0.0);
	return mat3(1.0) + s * k + (1.0 - c) * (k * k);
}

// The shortest turn taking the unit vector a onto the unit vector b. For opposite
// vectors the half turn about the part of hint perpendicular to a (any perpendicular
// when hint has none).
mat3 instance_turn(vec3 a, vec3 b, vec3 hint)
{
	float c = dot(a, b);
	if (c < -0.999999)
	{
		vec3 k = hint - a * dot(hint, a);
		if (dot(k, k) < 1e-12)
			k = cross(a, abs(a.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0));
		k = normalize(k);
		return 2.0 * outerProduct(k, k) - mat3(1.0);
	}
	vec3 v = cross(a, b);
	mat3 k = mat3(0.0, v.z, -v.y, -v.z, 0.0, v.x, v.y, -v.x, 0.0);
	return mat3(1.0) + k + (k * k) * (1.0 / (1.0 + c));
}

#ifndef INSTANCE_GRADIENTS_SAMPLER
#define INSTANCE_GRADIENTS_SAMPLER
uniform sampler2D s_Gradients;
#endif

vec3 instance_gradient_color(int row, float t)
{
	float x = clamp(t, 0.0, 1.0) * 127.0;
	int j = min(int(floor(x)), 126);
	float w = x - float(j);
	int r = clamp(row, 0, 255);
	vec3 a = texelFetch(s_Gradients, ivec2(j, r), 0).rgb;
	vec3 b = texelFetch(s_Gradients, ivec2(j + 1, r), 0).rgb;
	return mix(a, b, w);
}

#endif

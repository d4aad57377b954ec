#version 460
// Fragment stage of the voxelization root: one fragment per voxel column a face's
// projection touches (partition_geometry.gsh). Writes, for every voxel of the column the
// face covers, its lit colour and its occupancy into the voxel buffers
// (voxel_commons.glsl).
// - Which voxels: with VX_FRACTIONAL_OCCLUSION_THICK (the renderers' "Voxelize As
//   Conservative") every voxel the face overlaps (separating axis test), so thin and
//   slanted surfaces leave no gaps; without it the one voxel where the face crosses the
//   column's centre line, when it does (a thin, one-voxel shell).
// - The colour: the entry's frame material lit by the frame's lights (at most the 16 GPU
//   records, the light count clamped; shadow maps compared where a light has them; the
//   entry's tags exclude lights as in the lighting pass), plus its emission, plus the
//   environment map along the normal times the envmap intensity, all over the albedo.
//   With VX_AS_EMISSIVE the albedo itself emits: the colour is albedo plus emission and
//   replaces what earlier draws left in the voxel.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/geometry_partitioning/voxel_commons.glsl>

in VoxelizeFace
{
	vec2 column_uv;
	flat vec3 p0;
	flat vec3 p1;
	flat vec3 p2;
	flat vec3 n0;
	flat vec3 n1;
	flat vec3 n2;
	flat uint axis;
	flat uint entry;
} vx_in;

layout (std140) uniform VoxelizationDispatchParamsBuffer
{
	uint light_count;
	uint tag_mask;
	float envmap_intensity;
} vx_params;

layout (std430) readonly buffer BBoxBuffer
{
	RaytraceBBox bbox;
};

layout (std430) readonly buffer TransformedDataLocationBuffer
{
	RaytraceLocation locations[];
};

layout (std430) buffer VoxelLightBuffer
{
	uint voxel_colors[];
};

layout (std430) buffer VoxelOcclusionBuffer
{
	uint voxel_occlusion[];
};

#define LIGHT_SAMPLER_SLOTS 64
uniform sampler2DShadow LightShadowmapCmpSamplers[LIGHT_SAMPLER_SLOTS];
uniform samplerCube sEnviromentMap;

// Share of the light that reaches the point through its first shadow view.
float vx_light_visibility(uint light, vec3 world)
{
	if ((lights[light].flags & LIGHT_FLAG_SHADOWS) == 0u || (lights[light].flags & LIGHT_FLAG_RAYTRACED) != 0u)
		return 1.0;
	int slot = lights[light].shadow_view_slots[0];
	if (slot < 0 || slot >= LIGHT_SAMPLER_SLOTS)
		return 1.0;
	vec4 p = lights[light].view_projection[0] * vec4(world, 1.0);
	if (p.w <= 0.0)
		return 1.0;
	p.xyz /= p.w;
	vec2 uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
	if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || p.z > 1.0)
		return 1.0;
	return 1.0 - texture(LightShadowmapCmpSamplers[slot], vec3(uv, p.z - 0.0005));
}

vec3 vx_direct_light(vec3 world, vec3 normal, bool two_sided)
{
	vec3 sum = vec3(0.0);
	uint count = min(vx_params.light_count, uint(LIGHT_LIST_SIZE));
	for (uint i = 0u; i < count; i++)
	{
		if ((lights[i].lighting_exclusion_mask & vx_params.tag_mask) != 0u)
			continue;
		uint flags = lights[i].flags;
		vec3 radiance = lights[i].color.rgb * lights[i].intensity;
		vec3 l;
		if ((flags & LIGHT_FLAG_DIRECTIONAL) != 0u)
		{
			l = -normalize(lights[i].direction);
		}
		else
		{
			vec3 to_light = lights[i].position - world;
			float d = length(to_light);
			l = d > 0.0 ? to_light / d : vec3(0.0, 0.0, 1.0);
			float range = lights[i].range;
			float t = range > 0.0 ? d / range : 0.0;
			if (t >= 1.0)
				continue;
			radiance *= pow(1.0 - t, lights[i].falloff_power);
			if ((flags & LIGHT_FLAG_SPOT) != 0u)
			{
				float c = dot(-l, normalize(lights[i].direction));
				float edge = lights[i].cone_cos;
				if (c <= edge)
					continue;
				radiance *= smoothstep(edge, edge + 0.1 * (1.0 - edge), c);
			}
		}
		float lambert = dot(normal, l);
		lambert = two_sided ? abs(lambert) : max(lambert, 0.0);
		if (dot(normal, normal) < 1e-12)
			lambert = 1.0;  // no normals: lit from every side
		sum += radiance * lambert * vx_light_visibility(i, world);
	}
	return sum;
}

// Barycentric coordinates of q in the triangle (a, b, c) of the projection plane.
vec3 vx_barycentric(vec2 q, vec2 a, vec2 b, vec2 c)
{
	float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
	if (abs(area) < 1e-12)
		return vec3(-1.0);
	float w1 = ((q.x - a.x) * (c.y - a.y) - (c.x - a.x) * (q.y - a.y)) / area;
	float w2 = ((b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y)) / area;
	return vec3(1.0 - w1 - w2, w1, w2);
}

vec3 vx_swizzle_from(vec2 across, float depth, uint axis)
{
	return axis == 0u ? vec3(depth, across) : (axis == 1u ? vec3(across.x, depth, across.y) : vec3(across, depth));
}

void vx_write(uvec3 voxel, vec3 colour)
{
	uint index = vx_voxel_index(voxel);
	if (index >= uint(voxel_colors.length()) || index >= uint(voxel_occlusion.length()))
		return;
	uint packed = vx_pack_rgb9e5(colour);
#ifdef VX_AS_EMISSIVE
	atomicExchange(voxel_colors[index], packed);
#else
	atomicMax(voxel_colors[index], packed);
#endif
	atomicMax(voxel_occlusion[index], 255u);
}

void main()
{
	uint axis = vx_in.axis;
	uvec2 plane = axis == 0u ? uvec2(1u, 2u) : (axis == 1u ? uvec2(0u, 2u) : uvec2(0u, 1u));
	vec2 column = floor(vx_in.column_uv);
	if (any(lessThan(column, vec2(0.0))) || any(greaterThanEqual(column, vec2(float(VX_GRID_SIZE)))))
		return;
	vec3 p0 = vx_in.p0, p1 = vx_in.p1, p2 = vx_in.p2;
	vec2 a = vec2(p0[plane.x], p0[plane.y]);
	vec2 b = vec2(p1[plane.x], p1[plane.y]);
	vec2 c = vec2(p2[plane.x], p2[plane.y]);

	uint entry = vx_in.entry;
	int material_index = entry < uint(locations.length()) ? int(locations[entry].material_index) : -1;
	MaterialPropertiesGPU material = material_properties(material_index);
	bool two_sided = (material.flags & MATERIAL_FLAG_DOUBLESIDED) != 0u;
	vec3 box_size = max(bbox.box_max - bbox.box_min, vec3(RT_MIN_EXTENT));

	// The face's plane: depth along the axis as a function of the column position.
	vec3 face_normal = cross(p1 - p0, p2 - p0);
	float nd = face_normal[axis];
	if (abs(nd) < 1e-12)
		return;
	float lo_depth = min(p0[axis], min(p1[axis], p2[axis]));
	float hi_depth = max(p0[axis], max(p1[axis], p2[axis]));

	int first, last;
#ifdef VX_FRACTIONAL_OCCLUSION_THICK
	// The plane's depth over the column's four corners, widened to whole voxels.
	float dmin = 1.0e30, dmax = -1.0e30;
	for (int k = 0; k < 4; k++)
	{
		vec2 q = column + vec2(float(k & 1), float(k >> 1));
		float d = (dot(face_normal, p0) - face_normal[plane.x] * q.x - face_normal[plane.y] * q.y) / nd;
		dmin = min(dmin, d);
		dmax = max(dmax, d);
	}
	dmin = max(dmin, lo_depth);
	dmax = min(dmax, hi_depth);
	first = max(int(floor(dmin)) - 1, 0);
	last = min(int(floor(dmax)) + 1, int(VX_GRID_SIZE) - 1);
#else
	vec2 centre = column + 0.5;
	vec3 w = vx_barycentric(centre, a, b, c);
	if (any(lessThan(w, vec3(-1e-5))))
		return;
	float depth = dot(w, vec3(p0[axis], p1[axis], p2[axis]));
	first = last = int(floor(depth));
	if (first < 0 || first >= int(VX_GRID_SIZE))
		return;
#endif

	for (int d = first; d <= last; d++)
	{
		vec3 voxel_centre = vx_swizzle_from(column + 0.5, float(d) + 0.5, axis);
#ifdef VX_FRACTIONAL_OCCLUSION_THICK
		if (!rt_triangle_overlaps_cell(voxel_centre, p0, p1, p2))
			continue;
#endif
		// The normal where the voxel centre projects onto the face.
		vec3 bw = clamp(vx_barycentric(column + 0.5, a, b, c), vec3(0.0), vec3(1.0));
		bw /= max(bw.x + bw.y + bw.z, 1e-6);
		vec3 normal = bw.x * vx_in.n0 + bw.y * vx_in.n1 + bw.z * vx_in.n2;
		if (dot(normal, normal) > 1e-12)
			normal = normalize(normal);
		vec3 world = bbox.box_min + voxel_centre / float(VX_GRID_SIZE) * box_size;
		vec3 albedo = material.diffuse;
		vec3 emission = material.emissive * material.emissive_factor;
#ifdef VX_AS_EMISSIVE
		vec3 colour = albedo + emission;
#else
		vec3 environment = dot(normal, normal) > 0.0 ? textureLod(sEnviromentMap, normal, 0.0).rgb : vec3(0.0);
		vec3 colour = albedo * (vx_direct_light(world, normal, two_sided) + environment * vx_params.envmap_intensity) +
		              emission;
#endif
		vx_write(uvec3(voxel_centre), colour);
	}
}

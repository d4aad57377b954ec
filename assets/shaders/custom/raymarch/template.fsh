#version 460
// A ray-marched object for the "Raymarcher: Custom" component: the unit cube the
// component places is rasterised, and this program marches the ray through each of its
// fragments against a distance function, here a sphere of radius Param1. Copy it and
// change scene_distance (and the material hooks below) to draw another object.
// - The ray runs from the camera through the fragment. It is marched in the function's
//   space: the cube's local space (-0.5 to 0.5 on every axis) moved by "Function
//   Origin" and divided by "Function Scale". With "Clamp To Volume" the march stays
//   inside the cube; without it, it goes on past the cube's far side. The march starts
//   where the ray enters the cube, or at the near plane when the view starts inside it
//   ("Trace Inside" draws the cube's far faces for that case).
// - DEFERRED_PASS writes the four G-buffer targets exactly as the "flat" material does
//   (shaders/materials/gbuffer.glsl), with the surface's material record, material
//   index and tag bits. SHADOWMAP_PASS writes depth only. A ray that misses discards.
// - RAYMARCH_OUTPUT_DEPTH: the hit's depth goes to gl_FragDepth (else the cube's own).
// What the component binds: "RaymarchParamsBuffer" (below), "TransformParamsBuffer",
// "BaseMaterialPropertiesBuffer", the frame's material and light tables, "sDepth" (a
// copy of the scene depth), "sImage1", "sImage2", the gradient row, and the ray-trace
// scene's voxel volumes ("s_voxel_colors", "s_voxel_occupancy" and their "_filtered"
// twins) and buffers.
#note rename Param1 Radius
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/materials/gbuffer.glsl>

layout (std140, row_major) uniform RaymarchParamsBuffer
{
	vec3  function_scale;
	int   show_bounding_box;
	vec3  function_origin;
	int   clamp_to_volume;
	int   use_instance_origin;
	int   texture1_flip_y;
	int   texture2_flip_y;
	int   gradient_row;         // -1: no gradient
	vec4  depth_params;         // (0, far, near * far, far - near)
	int   trace_inside;
	int   _pad0;
	int   _pad1;
	int   _pad2;
	vec4  view_extent;          // 2 tan(fov/2) aspect, 2 tan(fov/2), tan(fov/2) aspect, tan(fov/2)
	vec2  projection_offset;
	vec2  render_size;
	vec4  params0;              // Param1 .. Param4
	vec4  params1;              // Param5 .. Param8
} raymarch;

in VertexData
{
	MATERIAL_VERTEX_DATA
} vtx_in;

#ifdef DEFERRED_PASS
layout (location = 0) out vec4 outAlbedo;
layout (location = 1) out uint outNormalMaterial;
layout (location = 2) out uvec4 outMetalnessRoughnessMaterialTags;
layout (location = 3) out vec4 outEmissive;
#endif

#define RAYMARCH_STEPS 128
#define RAYMARCH_HIT_DISTANCE 0.0002
// How far past the cube an unclamped march may go, in the cube's units.
#define RAYMARCH_UNCLAMPED_LENGTH 64.0

// The object, in the function's space.
float scene_distance(vec3 p)
{
	return length(p) - raymarch.params0.x;
}

// The same in the cube's local space.
float local_distance(vec3 p)
{
	vec3 scale = max(abs(raymarch.function_scale), vec3(1e-6));
	return scene_distance((p - raymarch.function_origin) / scale) * min(scale.x, min(scale.y, scale.z));
}

vec3 local_normal_at(vec3 p)
{
	const vec2 e = vec2(0.0005, 0.0);
	return normalize(vec3(local_distance(p + e.xyy) - local_distance(p - e.xyy),
	                      local_distance(p + e.yxy) - local_distance(p - e.yxy),
	                      local_distance(p + e.yyx) - local_distance(p - e.yyx)));
}

// Where the ray (origin, direction) enters and leaves the cube: (near, far); near > far
// when it misses.
vec2 cube_interval(vec3 origin, vec3 direction)
{
	vec3 inverse_direction = 1.0 / direction;
	vec3 t0 = (vec3(-0.5) - origin) * inverse_direction;
	vec3 t1 = (vec3(0.5) - origin) * inverse_direction;
	vec3 lo = min(t0, t1);
	vec3 hi = max(t0, t1);
	return vec2(max(max(lo.x, lo.y), lo.z), min(min(hi.x, hi.y), hi.z));
}

void main()
{
	// Spaces: world = instance x item x local. Points and vectors go through the
	// matrices one at a time (matrix-vector products only: this runs per fragment).
	InstanceTransform it = instance_transforms[vtx_in.instance_id];
	mat4 instance = transpose(mat4(it.m0, it.m1, it.m2, vec4(0.0, 0.0, 0.0, 1.0)));
	mat3 instance_inverse = inverse(mat3(instance));
	mat3 item_inverse = mat3(transform_params.mModelInv);

	// The view ray through this fragment: from the camera for a perspective view, along
	// the view axis for an orthographic one (directional shadow views).
	vec3 camera_position = transform_params.mCameraTransform[3].xyz;
	vec3 fragment_world = vtx_in.world_pos_rel + transform_params.vCameraPosition;
	vec3 ray_direction_world = normalize(fragment_world - camera_position);
	if (transform_params.mProjection[3][3] == 1.0)
	{
		vec3 axis = normalize(transform_params.mCameraTransform[2].xyz);
		ray_direction_world = dot(axis, ray_direction_world) < 0.0 ? -axis : axis;
		camera_position = fragment_world - ray_direction_world * dot(fragment_world - camera_position, ray_direction_world);
	}

	vec3 origin = (transform_params.mModelInv * vec4(instance_inverse * (camera_position - instance[3].xyz), 1.0)).xyz;
	vec3 direction = normalize(item_inverse * (instance_inverse * ray_direction_world));

	vec2 interval = cube_interval(origin, direction);
	// From where the ray enters the cube, or from the near plane when the view starts
	// inside it (with "Trace Inside" the cube's far faces are drawn, so a camera inside
	// the cube still covers it).
	float t = max(interval.x, 0.0);
	float t_end = raymarch.clamp_to_volume != 0 ? interval.y : interval.y + RAYMARCH_UNCLAMPED_LENGTH;

	bool hit = false;
	for (int i = 0; i < RAYMARCH_STEPS && t <= t_end; i++)
	{
		float d = local_distance(origin + direction * t);
		if (d < RAYMARCH_HIT_DISTANCE * max(t, 1.0))
		{
			hit = true;
			break;
		}
		t += d;
	}

	vec3 local_hit = origin + direction * t;
	vec3 local_normal = vec3(0.0);
	if (hit)
	{
		local_normal = local_normal_at(local_hit);
	}
	else if (raymarch.show_bounding_box != 0)
	{
		// The cube's own face stands in, so the volume can be placed.
		local_hit = vtx_in.local_pos.xyz;
		local_normal = normalize(vtx_in.local_normal);
	}
	else
	{
		discard;
	}

#ifdef RAYMARCH_OUTPUT_DEPTH
	vec3 world_hit = (instance * (transform_params.mModel * vec4(local_hit, 1.0))).xyz;
	vec4 clip_hit = transform_params.mProjection * (transform_params.mView * vec4(world_hit, 1.0));
	gl_FragDepth = clamp(clip_hit.z / clip_hit.w, 0.0, 1.0);
#endif

#ifdef DEFERRED_PASS
	// Normals go through the transpose of the inverse.
	vec3 normal = normalize((local_normal * item_inverse) * instance_inverse);
	MaterialPropertiesGPU material = material_properties(base_material.material_index);
	vec4 albedo = vec4(material.diffuse, 1.0 - material.transparency) * base_material.color;
	if (!hit)
		albedo.rgb *= 0.25;
	outAlbedo = albedo;
	outNormalMaterial = gbuffer_pack_normal(normal);
	outMetalnessRoughnessMaterialTags = gbuffer_pack_material(material.metalness, material.roughness,
	                                                          uint(max(base_material.material_index, 0)),
	                                                          base_material.tag_mask);
	outEmissive = vec4(material.emissive * material.emissive_factor, 1.0);
#endif
}

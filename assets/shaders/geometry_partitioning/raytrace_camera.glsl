// The ray tracer's camera block (RTSetup) and the helpers that read it; with
// RT_SETUP_BINDING defined, also the "RTSetupBuffer" block itself (rt_setup).
#ifndef RAYTRACE_CAMERA_GLSL
#define RAYTRACE_CAMERA_GLSL

// --- The camera block --------------------------------------------------------------------
// "RTSetupBuffer" (240 bytes, CPU data; C++ twin RTSetup in
// src/engine/renderer/raytrace/rt_setup.h). Bytes 200 .. 235 are shared by the ray tracer's
// passes and the shadow-buffer trace, each with its own use of some words:
//   200 trace_range        longest primary ray (the shadow trace: 1000, its rays' limit
//                          towards a directional light)
//   204 secondary_range    longest ray after a bounce (unused while MAX_BOUNCES is 1)
//   208 pass_word          the ray tracer: "roughness clamp" as float bits
//                          (rt_setup_roughness_clamp); the shadow trace: the light's
//                          index in the light list (rt_setup_light_index)
//   212 envmap_intensity   the ray tracer's "envmap intensity"; 0 for shadows
//   216 light_count        lights in the light list (a light index must be below it)
//   220 start_distance     rays start this far off the surface they leave ("start
//                          surface distance"; 0.01 for shadows)
//   224 select_mask        material flags: the ray tracer traces the pixels whose material
//                          has one of them (RT_SELECT_* of rt_material_select.glsl, -1 for
//                          none); the shadow trace lets rays pass through the faces whose
//                          material has one (32: transparency materials cast no
//                          ray-traced shadow)
//   228 reflection_pass    1 for the reflection passes, else 0
//   232 gradient_row       row of the "Reflection Gradient", -1 without one
struct RTSetup
{
	mat4  projection;           // 0: the camera's projection
	mat4  camera_world;         // 64: camera to world
	vec3  camera_position;      // 128
	uint  camera_valid;         // 140: 1
	vec4  frustum;              // 144: 2t a, 2t, t a, t (t = tan(fov / 2), a = 16 / 9)
	vec4  near_far;             // 160: 0, far, near far, far - near
	vec2  jitter;               // 176: the projection's off-centre terms (row 0 and 1, column 2)
	vec2  render_size;          // 184: W, H
	uvec2 grid_marker_address;  // 192: device address of "GridMarkers[buff]" (low, high word)
	float trace_range;          // 200
	float secondary_range;      // 204
	uint  pass_word;            // 208
	float envmap_intensity;     // 212
	uint  light_count;          // 216
	float start_distance;       // 220
	int   select_mask;          // 224
	uint  reflection_pass;      // 228
	int   gradient_row;         // 232
	uint  reserved236;          // 236
};

#define RT_SETUP_SELECT_NONE (-1)

float rt_setup_roughness_clamp(RTSetup setup)
{
	return uintBitsToFloat(setup.pass_word);
}

uint rt_setup_light_index(RTSetup setup)
{
	return setup.pass_word;
}

// View-space position of a pixel centre at a depth of the depth target (the camera
// looks along +z here; the same formulas as deferred_shared.glsl's).
vec3 rt_setup_view_position(RTSetup setup, vec2 pixel_centre, float depth)
{
	vec2 uv = pixel_centre / setup.render_size;
	vec2 ndc = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0) - setup.jitter;
	float z = setup.near_far.z / max(setup.near_far.y - depth * setup.near_far.w, 1e-20);
	return vec3(ndc.x * setup.frustum.z * z, ndc.y * setup.frustum.w * z, z);
}

vec3 rt_setup_world_position(RTSetup setup, vec2 pixel_centre, float depth)
{
	return (setup.camera_world * vec4(rt_setup_view_position(setup, pixel_centre, depth), 1.0)).xyz;
}

#ifdef RT_SETUP_BINDING
layout (std140, row_major) uniform RTSetupBuffer
{
	RTSetup rt_setup;
};
#endif

#endif

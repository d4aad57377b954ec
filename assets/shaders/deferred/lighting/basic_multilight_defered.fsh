#version 460
// "Lighting : Base": the G-buffer lit by the frame's light list, plus the image-based
// light of "Evaluate IBL" and the emitted light, into "txtDeferredGlobalShadows".
// - Every listed light (lights_params.iLightCount of them) whose exclusion mask meets
//   none of the pixel's tags adds its light through the lobe of deferred_shared.glsl.
// - Area lights (flag 0x20) are lit rectangles facing along the light's direction,
//   dimensions.x along its right axis and dimensions.y along its up axis; they are
//   integrated through the linearly transformed cosines of "s_LTC1" and "s_LTC2", the
//   part below the surface's horizon left out.
// - Empty pixels stay black.
#define LIGHT_PROPERTIES_BINDING 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/lookup_tables.glsl>
#include <shaders/deferred/deferred_shared.glsl>
#include <shaders/deferred/lighting/light_evaluation.glsl>

layout(location = 0) in vec2 vTexcoord0;
layout(location = 1) in vec3 vFarPlane;
layout(location = 0) out vec4 outColor;

layout(std140, row_major) uniform BasicDeferredParamsBuffer { BasicDeferredParams basic_params; };

uniform sampler2D sDepth;
uniform usampler2D sNormalMaterial;
uniform sampler2D sAlbedo;
uniform sampler2D sEmissive;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sIBL;
uniform sampler2D s_LTC1;
uniform sampler2D s_LTC2;

// Edge integral of a spherical polygon's vector form factor: the edge's angle times the
// unit normal of the plane through it.
vec3 ltc_edge_integral(vec3 a, vec3 b)
{
	float c = clamp(dot(a, b), -1.0, 1.0);
	float theta = acos(c);
	float s = sqrt(max(1.0 - c * c, 0.0));
	float f = s > 1e-5 ? theta / s : 1.0;
	return cross(a, b) * f;
}

// Cosine-weighted share (1/pi of the projected solid angle) of the quad seen from the
// origin after the transform m, in the frame whose Z is the normal. The transformed
// quad is clipped at the horizon (z = 0) first, so a light that the surface sees only
// in part counts only that part.
float ltc_quad(mat3 m, vec3 corners[4])
{
	vec3 q[4];
	for (int i = 0; i < 4; ++i) q[i] = m * corners[i];
	// A convex quad cut by a plane keeps at most five corners.
	vec3 p[5];
	int n = 0;
	for (int i = 0; i < 4; ++i)
	{
		vec3 a = q[i];
		vec3 b = q[(i + 1) % 4];
		if (a.z > 0.0) p[n++] = a;
		if ((a.z > 0.0) != (b.z > 0.0)) p[n++] = mix(a, b, a.z / (a.z - b.z));
	}
	if (n < 3) return 0.0;
	for (int i = 0; i < n; ++i) p[i] = normalize(p[i]);
	vec3 f = vec3(0.0);
	for (int i = 0; i < n; ++i) f += ltc_edge_integral(p[i], p[(i + 1) % n]);
	return abs(f.z) / (2.0 * DEFERRED_PI);
}

vec3 area_light(uint light, DeferredSurface s, vec3 world_position, vec3 n, vec3 v, float roughness)
{
	vec3 centre = lights[light].position;
	vec3 facing = normalize(lights[light].direction);
	// One-sided: only what lies in front of the rectangle is lit.
	if (dot(world_position - centre, facing) <= 0.0) return vec3(0.0);
	vec3 ex = lights[light].right * (lights[light].dimensions.x * 0.5);
	vec3 ey = lights[light].up * (lights[light].dimensions.y * 0.5);
	vec3 world_corners[4] = vec3[](centre - ex - ey, centre + ex - ey, centre + ex + ey, centre - ex + ey);

	// The shading frame: Z the normal, X towards the view.
	float n_dot_v = clamp(dot(n, v), 1e-4, 1.0);
	vec3 t1 = v - n * dot(v, n);
	t1 = length(t1) > 1e-5 ? normalize(t1) : (abs(n.z) < 0.9 ? normalize(cross(n, vec3(0, 0, 1))) : normalize(cross(n, vec3(1, 0, 0))));
	vec3 t2 = cross(n, t1);
	mat3 to_frame = transpose(mat3(t1, t2, n));
	vec3 corners[4];
	for (int i = 0; i < 4; ++i) corners[i] = to_frame * (world_corners[i] - world_position);

	float diffuse = ltc_quad(mat3(1.0), corners);
	vec2 uv = ltc_lut_uv(n_dot_v, roughness);
	vec4 t1_texel = texture(s_LTC1, uv);
	vec4 t2_texel = texture(s_LTC2, uv);
	float specular = ltc_quad(ltc_inverse_matrix(t1_texel), corners);
	vec3 f0 = deferred_f0(s);
	vec3 radiance = lights[light].color.rgb * lights[light].intensity;
	return radiance * ((1.0 - s.metalness) * s.albedo * diffuse + ltc_fresnel_scale(t2_texel, f0) * specular);
}

void main()
{
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	DeferredSurface s = deferred_decode(texelFetch(sDepth, pixel, 0).r, texelFetch(sAlbedo, pixel, 0),
	                                    texelFetch(sNormalMaterial, pixel, 0).r,
	                                    texelFetch(sMetalnessRoughnessMaterialTags, pixel, 0),
	                                    texelFetch(sEmissive, pixel, 0));
	if (s.empty)
	{
		outColor = vec4(0.0);
		return;
	}
	vec2 uv = (vec2(pixel) + 0.5) / lights_params.vDeepSize;
	vec3 view_position = deferred_view_position(uv, s.depth, basic_params.vProjectionParams, basic_params.vNearFarParams,
	                                            lights_params.vJitter);
	vec3 p = deferred_world_position(basic_params.mCamera, view_position);
	vec3 eye = basic_params.mCamera[3].xyz;
	vec3 v = normalize(eye - p);
	vec3 n = s.normal;

	vec3 lit = vec3(0.0);
	int count = clamp(lights_params.iLightCount, 0, LIGHT_LIST_SIZE);
	for (int i = 0; i < count; ++i)
	{
		uint light = uint(i);
		if (light_excluded(light, s.tag_mask)) continue;
		float roughness = clamp(s.roughness * lights[light].roughness_modifier, 0.0, 1.0);
		vec3 contribution;
		if (lights[light].area != 0u)
		{
			contribution = area_light(light, s, p, n, v, roughness);
		}
		else
		{
			LightArrival a = light_arrival(light, p);
			if (!a.lit) continue;
			contribution = a.radiance * deferred_brdf(s, n, v, a.l, roughness);
		}
		if (any(greaterThan(contribution, vec3(0.0))))
			contribution *= light_surface_visibility(light, p, n, view_position.z, pixel);
		lit += contribution;
	}
	lit += texelFetch(sIBL, pixel, 0).rgb + s.emissive;
	outColor = vec4(lit, 1.0);
}

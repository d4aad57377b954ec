#version 460
// "Lighting : Volumetrics": light that the air scatters towards the camera from the
// volumetric spot lights (flags 0x40), into "txtDeferredVolumetricLights".
// - The view ray is marched from the camera to the surface (to the far end of the
//   furthest volumetric light's range over empty pixels) in a fixed number of steps;
//   each step inside a light's cone and range adds what arrives there (with its shadow)
//   times the density and the step length.
// - Air above the "Max Height" of the volumetric light scatters nothing.
// - The sum is scaled by the volumetric light's strength: 0 gives black.
#define LIGHT_PROPERTIES_BINDING 1
#include <shaders/materials/commons.glsl>
#include <shaders/deferred/deferred_shared.glsl>
#include <shaders/deferred/composite_setup.glsl>
#include <shaders/deferred/lighting/light_evaluation.glsl>

layout(location = 0) in vec2 vTexcoord0;
layout(location = 1) in vec3 vFarPlane;
layout(location = 0) out vec4 outColor;

layout(std140, row_major) uniform BasicDeferredParamsBuffer { BasicDeferredParams basic_params; };

uniform sampler2D sDepth;
uniform usampler2D sNormalMaterial;

#define VOLUMETRIC_STEPS 48

void main()
{
	float strength = composite_setup.fVolumetricLightStrength;
	int count = clamp(lights_params.iLightCount, 0, LIGHT_LIST_SIZE);
	// Without a volumetric light, or at strength 0, nothing is read.
	bool any_volumetric = false;
	for (int i = 0; i < count; ++i) any_volumetric = any_volumetric || (lights[i].flags & LIGHT_FLAG_VOLUMETRIC) != 0u;
	if (strength <= 0.0 || !any_volumetric)
	{
		outColor = vec4(0.0, 0.0, 0.0, 1.0);
		return;
	}
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	bool empty = gbuffer_is_empty(texelFetch(sNormalMaterial, pixel, 0).r);
	vec2 uv = (vec2(pixel) + 0.5) / lights_params.vDeepSize;
	vec3 eye = basic_params.mCamera[3].xyz;

	// The direction through the pixel at unit distance along the camera axis.
	vec3 view_dir = deferred_view_position(uv, 1.0, basic_params.vProjectionParams, vec4(0.0, 1.0, 1.0, 0.0),
	                                       lights_params.vJitter);
	vec3 ray = normalize(mat3(basic_params.mCamera) * view_dir);
	float end;
	if (!empty)
	{
		vec3 view_position = deferred_view_position(uv, texelFetch(sDepth, pixel, 0).r, basic_params.vProjectionParams,
		                                            basic_params.vNearFarParams, lights_params.vJitter);
		end = length(view_position);
	}
	else
	{
		end = 0.0;
		for (int i = 0; i < count; ++i)
			if ((lights[i].flags & LIGHT_FLAG_VOLUMETRIC) != 0u)
				end = max(end, distance(eye, lights[i].position) + lights[i].range);
	}

	float step_length = end / float(VOLUMETRIC_STEPS);
	float max_height = composite_setup.fVolumetricLightMaxHeight;
	vec3 scattered = vec3(0.0);
	for (int i = 0; i < count; ++i)
	{
		uint light = uint(i);
		if ((lights[light].flags & LIGHT_FLAG_VOLUMETRIC) == 0u) continue;
		for (int k = 0; k < VOLUMETRIC_STEPS; ++k)
		{
			float t = (float(k) + 0.5) * step_length;
			vec3 q = eye + ray * t;
			if (q.y > max_height) continue;
			LightArrival a = light_arrival(light, q);
			if (!a.lit) continue;
			float view_z = t * dot(ray, normalize(mat3(basic_params.mCamera) * vec3(0.0, 0.0, 1.0)));
			scattered += a.radiance * light_visibility(light, q, view_z, pixel) * step_length;
		}
	}
	outColor = vec4(scattered * composite_setup.fVolumetricLightDensity * strength, 1.0);
}

#version 460
// "Lighting : Merge RT": the ray tracer's shaded results merged into the lit colour
// ("txtDeferredGlobalShadows") in place.
// - A reflection hit (its record's w not all bits set) adds the shaded reflection times
//   its alpha, the surface's F0 and "RT Strength"; a transparency hit blends the lit
//   colour towards the shaded transparency by its alpha times "RT Strength". The 1 x 1
//   stand-ins (no hit, zero colour) change nothing.
// - The ray-trace images may be smaller than the G-buffer: a pixel reads them at its
//   position times the width ratio, clamped to the image.
// - The caller dispatches render size / 8 groups, rounded down; every invocation walks
//   the whole target in a grid-stride loop, so no row or column is left out.
// - Empty pixels are left as they are.
#include <shaders/deferred/deferred_shared.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(rgba16f) uniform image2D imTarget;
layout(rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
uniform usampler2D sNormalMaterial;
uniform sampler2D sAlbedo;
uniform sampler2D sRaytraceReflection;
uniform sampler2D sRaytraceTransparency;
uniform sampler2D imHitDirectionPrimitiveIDReflection;
uniform sampler2D imHitDirectionPrimitiveIDTransparency;

vec4 fetch_scaled(sampler2D image, ivec2 p)
{
	return texelFetch(image, deferred_scaled_texel(p, lights_params.fRaytraceWidthRatio, textureSize(image, 0)), 0);
}

void main()
{
	ivec2 size = imageSize(imTarget);
	ivec2 stride = ivec2(gl_NumWorkGroups.xy * gl_WorkGroupSize.xy);
	float strength = lights_params.fRTStrength;
	for (int y = int(gl_GlobalInvocationID.y); y < size.y; y += stride.y)
	{
		for (int x = int(gl_GlobalInvocationID.x); x < size.x; x += stride.x)
		{
			ivec2 p = ivec2(x, y);
			uint packed_normal = texelFetch(sNormalMaterial, p, 0).r;
			if (gbuffer_is_empty(packed_normal)) continue;
			vec4 reflection_hit = fetch_scaled(imHitDirectionPrimitiveIDReflection, p);
			vec4 transparency_hit = fetch_scaled(imHitDirectionPrimitiveIDTransparency, p);
			if (deferred_no_hit(reflection_hit) && deferred_no_hit(transparency_hit)) continue;

			DeferredSurface s = deferred_decode(0.0, texelFetch(sAlbedo, p, 0), packed_normal,
			                                    imageLoad(imMetalnessRoughnessMaterialTags, p), vec4(0.0));
			vec4 colour = imageLoad(imTarget, p);
			if (!deferred_no_hit(reflection_hit))
			{
				vec4 reflected = fetch_scaled(sRaytraceReflection, p);
				colour.rgb += reflected.rgb * reflected.a * deferred_f0(s) * strength;
			}
			if (!deferred_no_hit(transparency_hit))
			{
				vec4 seen = fetch_scaled(sRaytraceTransparency, p);
				colour.rgb = mix(colour.rgb, seen.rgb, clamp(seen.a * strength, 0.0, 1.0));
			}
			imageStore(imTarget, p, colour);
		}
	}
}

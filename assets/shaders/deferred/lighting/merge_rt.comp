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

void main()
{
	ivec2 size = imageSize(imTarget);
	ivec2 stride = ivec2(gl_NumWorkGroups.xy * gl_WorkGroupSize.xy);
	float strength = lights_params.fRTStrength;
	float ratio = lights_params.fRaytraceWidthRatio;
	ivec2 reflection_size = textureSize(imHitDirectionPrimitiveIDReflection, 0);
	ivec2 transparency_size = textureSize(imHitDirectionPrimitiveIDTransparency, 0);
	// One-texel hit images (the stand-ins) answer for every pixel at once.
	if (all(equal(reflection_size, ivec2(1))) && all(equal(transparency_size, ivec2(1))) &&
	    deferred_no_hit(texelFetch(imHitDirectionPrimitiveIDReflection, ivec2(0), 0)) &&
	    deferred_no_hit(texelFetch(imHitDirectionPrimitiveIDTransparency, ivec2(0), 0)))
		return;
	for (int y = int(gl_GlobalInvocationID.y); y < size.y; y += stride.y)
	{
		for (int x = int(gl_GlobalInvocationID.x); x < size.x; x += stride.x)
		{
			ivec2 p = ivec2(x, y);
			// The hit records first: where nothing was hit the G-buffer is not read.
			ivec2 reflection_texel = deferred_scaled_texel(p, ratio, reflection_size);
			ivec2 transparency_texel = deferred_scaled_texel(p, ratio, transparency_size);
			vec4 reflection_hit = texelFetch(imHitDirectionPrimitiveIDReflection, reflection_texel, 0);
			vec4 transparency_hit = texelFetch(imHitDirectionPrimitiveIDTransparency, transparency_texel, 0);
			if (deferred_no_hit(reflection_hit) && deferred_no_hit(transparency_hit)) continue;
			uint packed_normal = texelFetch(sNormalMaterial, p, 0).r;
			if (gbuffer_is_empty(packed_normal)) continue;

			DeferredSurface s = deferred_decode(0.0, texelFetch(sAlbedo, p, 0), packed_normal,
			                                    imageLoad(imMetalnessRoughnessMaterialTags, p), vec4(0.0));
			vec4 colour = imageLoad(imTarget, p);
			if (!deferred_no_hit(reflection_hit))
			{
				ivec2 q = deferred_scaled_texel(p, ratio, textureSize(sRaytraceReflection, 0));
				vec4 reflected = texelFetch(sRaytraceReflection, q, 0);
				colour.rgb += reflected.rgb * reflected.a * deferred_f0(s) * strength;
			}
			if (!deferred_no_hit(transparency_hit))
			{
				ivec2 q = deferred_scaled_texel(p, ratio, textureSize(sRaytraceTransparency, 0));
				vec4 seen = texelFetch(sRaytraceTransparency, q, 0);
				colour.rgb = mix(colour.rgb, seen.rgb, clamp(seen.a * strength, 0.0, 1.0));
			}
			imageStore(imTarget, p, colour);
		}
	}
}

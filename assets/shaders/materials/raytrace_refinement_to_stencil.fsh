#version 460
// Marks the pixels a subsampled trace must trace again at full rate: drawn full screen
// with the stencil set to replace, it keeps (stencil 1) the pixels whose material the
// ray tracer works on (reflective or transparent) and whose hit record's face differs
// from one of its eight neighbours' in either hit image, where a coarse fragment may
// have spread one pixel's hit over its neighbours; every other pixel is discarded and
// keeps the 0 the pass cleared the stencil to.
#define MATERIAL_PROPERTIES_BINDING 1
#include <shaders/materials/commons.glsl>
#include <shaders/materials/gbuffer.glsl>

layout (location = 0) in vec2 vTexcoord0;

layout (rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;
layout (r32ui) uniform readonly uimage2D imNormalMaterial;
layout (rgba32f) uniform readonly image2D imHitDirectionPrimitiveIDReflection;
layout (rgba32f) uniform readonly image2D imHitDirectionPrimitiveIDTransparency;

// "RaytraceRefinementToStencilParamsBuffer" (16 bytes, zeros).
layout (std140) uniform RaytraceRefinementToStencilParamsBuffer
{
	uvec4 reserved;
} refinement_params;

bool differs(ivec2 pixel, ivec2 size, bool reflection)
{
	uint centre = floatBitsToUint(reflection ? imageLoad(imHitDirectionPrimitiveIDReflection, pixel).w
	                                         : imageLoad(imHitDirectionPrimitiveIDTransparency, pixel).w);
	for (int y = -1; y <= 1; ++y)
	{
		for (int x = -1; x <= 1; ++x)
		{
			ivec2 q = clamp(pixel + ivec2(x, y), ivec2(0), size - 1);
			uint face = floatBitsToUint(reflection ? imageLoad(imHitDirectionPrimitiveIDReflection, q).w
			                                       : imageLoad(imHitDirectionPrimitiveIDTransparency, q).w);
			if (face != centre)
				return true;
		}
	}
	return false;
}

void main()
{
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	if (gbuffer_is_empty(imageLoad(imNormalMaterial, pixel).x))
		discard;
	uint index = gbuffer_unpack_material(imageLoad(imMetalnessRoughnessMaterialTags, pixel)).material_index;
	if (index >= uint(materials.length()) || (materials[index].flags & 33u) == 0u)
		discard;
	ivec2 reflection_size = imageSize(imHitDirectionPrimitiveIDReflection);
	ivec2 transparency_size = imageSize(imHitDirectionPrimitiveIDTransparency);
	bool refine = (all(lessThan(pixel, reflection_size)) && differs(pixel, reflection_size, true)) ||
	              (all(lessThan(pixel, transparency_size)) && differs(pixel, transparency_size, false));
	if (!refine)
		discard;
}

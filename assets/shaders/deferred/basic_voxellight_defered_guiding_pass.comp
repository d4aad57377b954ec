#version 460
// The guiding pass of the voxel lighting: at 1 / VX_GUIDING_RESOLUTION_DENOMINATOR of
// the render size, each texel of "imGuiding" (rg16f) gets the view distance of the
// surface at its centre (r; 0 where no surface was drawn) and the occlusion of one wide
// cone along that surface's normal (g). The dispatch is sized by the render size and
// need not cover the image: every invocation walks the image in grid strides.
#include <shaders/deferred/voxel_lighting_common.glsl>

#ifndef VX_GUIDING_RESOLUTION_DENOMINATOR
#define VX_GUIDING_RESOLUTION_DENOMINATOR 4
#endif

layout(local_size_x = 8, local_size_y = 8) in;

layout(rg16f) uniform writeonly image2D imGuiding;

void main()
{
	ivec2 size = imageSize(imGuiding);
	ivec2 stride = ivec2(gl_NumWorkGroups.xy * gl_WorkGroupSize.xy);
	ivec2 full_size = textureSize(sTextureDepth, 0);
	for (int y = int(gl_GlobalInvocationID.y); y < size.y; y += stride.y)
	{
		for (int x = int(gl_GlobalInvocationID.x); x < size.x; x += stride.x)
		{
			ivec2 q = ivec2(x, y);
			ivec2 p = min(q * VX_GUIDING_RESOLUTION_DENOMINATOR + VX_GUIDING_RESOLUTION_DENOMINATOR / 2, full_size - 1);
			uint packed_normal = texelFetch(imNormalMaterial, p, 0).r;
			vec2 guide = vec2(0.0);
			if (!gbuffer_is_empty(packed_normal))
			{
				float depth = texelFetch(sTextureDepth, p, 0).r;
				vec3 world = deferred_world_position(p, depth);
				vec3 n = gbuffer_unpack_normal(packed_normal);
				ConeResult cone = voxel_trace_cone(world + n * voxel_size(), n, 1.0);
				guide = vec2(length(deferred_view_position(p, depth)), clamp(cone.occlusion, 0.0, 1.0));
			}
			imageStore(imGuiding, q, vec4(guide, 0.0, 0.0));
		}
	}
}

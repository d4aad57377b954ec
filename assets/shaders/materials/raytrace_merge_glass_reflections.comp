#version 460
// "Merge Glass Reflections": the draw path's two traced images summed into
// "imTarget" ("raytrace_composite"), which the temporal resolve reads. Both hold
// weighted radiance (0 where nothing was traced), so the sum is what the pixel adds.
// 8 x 8 invocations a group; the caller's dispatch truncates (render size / 8), and
// pixels past the target are left alone.
layout (local_size_x = 8, local_size_y = 8) in;

layout (rgba16f) uniform writeonly image2D imTarget;
layout (rgba16f) uniform readonly image2D imRaytrace;
layout (rgba16f) uniform readonly image2D imRaytraceGlassReflection;

void main()
{
	ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(pixel, imageSize(imTarget))))
		return;
	vec4 reflection = imageLoad(imRaytrace, pixel);
	vec4 glass = imageLoad(imRaytraceGlassReflection, pixel);
	imageStore(imTarget, pixel, vec4(reflection.rgb + glass.rgb, max(reflection.a, glass.a)));
}

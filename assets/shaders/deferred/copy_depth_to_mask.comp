#version 460
// A shadow-map capture's mask from its shadow map, one invocation a texel of the r8
// storage image "imMask" (the same size as the depth map "sTextureDepth"):
// - 1 where the depth is nearer than the far plane (something was captured there),
// - 0 where the depth still holds the shadow map's clear value 1.0 (nothing was).
// The CPU dispatches (width / 8, height / 8) groups: whole 8 x 8 blocks only.
layout(local_size_x = 8, local_size_y = 8) in;

// "DepthToMaskTransferParams" (4 bytes); the CPU binds it as zero. It rides in the green
// channel, which the r8 image drops, so that the block stays in the program's interface.
layout(std140) uniform DepthToMaskTransferParams
{
	uint uReserved;
} transfer_params;

uniform sampler2D sTextureDepth;
layout(r8) uniform writeonly image2D imMask;

// The shadow map's clear value: the far plane.
#define CAPTURE_FAR_DEPTH 1.0

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imMask);
	if (p.x >= size.x || p.y >= size.y)
		return;
	float depth = texelFetch(sTextureDepth, p, 0).r;
	imageStore(imMask, p, vec4(depth < CAPTURE_FAR_DEPTH ? 1.0 : 0.0, float(transfer_params.uReserved), 0.0, 0.0));
}

#version 460
// A shadow map reduced by four on each axis: each texel of the reduced map keeps the
// MINIMUM of the 4 x 4 block of the source it covers, the depth nearest the light, so
// a reduced map never lets light through where the full map has an occluder. Blocks
// past the source's edge repeat its last row and column (nearest, clamped sampler).
// Writes depth only.

// "DownscaleDepthParamsBuffer" (20 bytes); twin of DownscaleDepthParams in
// src/engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h.
layout(std140) uniform DownscaleDepthParamsBuffer
{
	vec2 vSourceInvSize;  // 1 / width and 1 / height of the source map
	float fFactor;        // 4: source texels per reduced texel and axis
	float fInvFactor;     // 0.25
	float _unused0;
} downscale_params;

uniform sampler2D sDepth;

layout(location = 0) in vec2 vTexcoord0;

void main()
{
	vec2 origin = floor(gl_FragCoord.xy) * downscale_params.fFactor;
	int count = int(downscale_params.fFactor + 0.5);
	float nearest = 1.0;
	for (int y = 0; y < count; ++y)
	{
		for (int x = 0; x < count; ++x)
		{
			vec2 uv = (origin + vec2(x, y) + 0.5) * downscale_params.vSourceInvSize;
			nearest = min(nearest, textureLod(sDepth, uv, 0.0).r);
		}
	}
	gl_FragDepth = nearest;
}

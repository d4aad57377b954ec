#version 460
// The environment map behind the scene, one invocation a pixel of the G-buffer's
// colour target "imTarget":
// - only pixels where nothing was drawn are written: the depth "sTextureDepth" still
//   holds its clear value 1.0;
// - the view direction of the pixel centre comes from the camera's terms and inverse
//   view matrix (DeferredParams):
//     ndc = (2 u - 1, 1 - 2 v) - jitter            (u, v: 0..1, row 0 at the top)
//     d   = mViewInverse3x3 * (ndc.x t a, ndc.y t, 1)
//   with (t a, t) = vProjectionParams.zw;
// - colour = mix(envmap(d) at mip 0, fog colour, fog colour blend), alpha 1.
#include <shaders/deferred/deferred_shared.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// "RenderBackgroundParamsBuffer" (32 bytes); twin of RenderBackgroundParams in
// src/engine/renderer/passes/background/background_pass.h.
layout(std140) uniform RenderBackgroundParamsBuffer
{
	vec3 vFogColor;
	float fFogColorBlend;
	vec4 _reserved;
} background_params;

uniform samplerCube sEnviromentMap;
uniform sampler2D sTextureDepth;
layout(rgba16f) uniform image2D imTarget;

// The depth target's clear value: no surface was drawn.
#define BACKGROUND_CLEAR_DEPTH 1.0

void main()
{
	ivec2 p = ivec2(gl_GlobalInvocationID.xy);
	ivec2 size = imageSize(imTarget);
	if (p.x >= size.x || p.y >= size.y)
		return;
	if (texelFetch(sTextureDepth, p, 0).r < BACKGROUND_CLEAR_DEPTH)
		return;
	vec2 uv = (vec2(p) + 0.5) * deferred_params.vOutputInvSize;
	vec2 ndc = deferred_uv_to_clip(uv) - deferred_params.vJitter;
	vec3 view_direction = vec3(ndc.x * deferred_params.vProjectionParams.z, ndc.y * deferred_params.vProjectionParams.w, 1.0);
	vec3 direction = mat3(deferred_params.mViewInverse) * view_direction;
	vec3 environment = textureLod(sEnviromentMap, direction, 0.0).rgb;
	vec3 colour = mix(environment, background_params.vFogColor, background_params.fFogColorBlend);
	imageStore(imTarget, p, vec4(colour, 1.0));
}

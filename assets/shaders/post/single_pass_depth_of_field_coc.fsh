#version 460
// Depth of field, first draw: per pixel of the source, the signed circle of confusion
// (red: -1 nearest blur in front of the focus plane, 0 sharp, 1 widest blur behind it)
// and the view distance over the far plane (green).
#include <shaders/post/single_pass_depth_of_field_common.glsl>

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

layout(std430) readonly buffer PostDepthOfFieldDynamicParamsBuffer
{
	DepthOfFieldDynamicState state;
} dynamic_params;

uniform sampler2D sDepth;

void main()
{
	// "sDepth" is bound with a nearest sampler: this read is the depth pixel under the
	// source pixel, as a texel read would give, without the size query and clamping.
	float distance = dof_view_distance(textureLod(sDepth, vTexcoord0, 0.0).r);
	float focus = dof_focus_distance(dynamic_params.state);
	float coc = clamp((distance - focus) / max(dof_params.focus_scale, 1e-6), -1.0, 1.0);
	outColor = vec4(coc, distance / max(dof_params.far_plane, 1e-6), 0.0, 1.0);
}

#version 460
// Autofocus of the depth of field: one invocation measures the view distance of the
// scene inside "Auto Focus Area" around the screen's centre and moves the focus
// distance kept in the dynamic state towards it. The state persists from frame to
// frame in the component's own buffer; its layout is in the common include.
#include <shaders/post/single_pass_depth_of_field_common.glsl>

layout(local_size_x = 1, local_size_y = 1) in;

layout(std430) buffer PostDepthOfFieldDynamicParamsBuffer
{
	DepthOfFieldDynamicState state;
} dynamic_params;

uniform sampler2D sDepth;

// Seconds over which a gliding focus closes about two thirds of the gap.
const float kAdaptationSeconds = 0.25;

void main()
{
	if (dof_params.tracking == 0)
	{
		// Switched off: the next switch-on starts from a fresh measurement.
		dynamic_params.state.updates = 0u;
		dynamic_params.state.reserved = 0u;
		return;
	}

	// points x points samples on a grid spanning the area, the centre taken when there is one.
	int points = clamp(dof_params.focus_points, 1, 16);
	float area = clamp(dof_params.focus_area, 0.0, 1.0);
	float nearest = dof_params.far_plane;
	float total = 0.0;
	for (int y = 0; y < points; ++y)
	{
		for (int x = 0; x < points; ++x)
		{
			vec2 cell = points == 1 ? vec2(0.5) : vec2(x, y) / float(points - 1);
			vec2 uv = 0.5 + (cell - 0.5) * area;
			float distance = dof_view_distance(textureLod(sDepth, uv, 0.0).r);
			nearest = min(nearest, distance);
			total += distance;
		}
	}
	float mean = total / float(points * points);
	float measured = mix(nearest, mean, clamp(dof_params.focus_bias, 0.0, 1.0));

	DepthOfFieldDynamicState state = dynamic_params.state;
	float focus = measured;
	if (state.updates != 0u && dof_params.adaptation > 0.5)
	{
		float step = 1.0 - exp(-max(dof_params.time_delta, 0.0) / kAdaptationSeconds);
		focus = mix(state.focus_distance, measured, step);
	}
	dynamic_params.state.focus_distance = focus;
	dynamic_params.state.measured_distance = measured;
	dynamic_params.state.updates = min(state.updates, 0xfffffffeu) + 1u;
	dynamic_params.state.reserved = 0u;
}

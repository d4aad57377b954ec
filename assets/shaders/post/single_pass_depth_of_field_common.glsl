// What the three depth-of-field passes share: their parameter block, the autofocus
// state the compute pass keeps from frame to frame, and the depth helpers.

// "PostDepthOfFieldParamsBuffer": the same 96 bytes for every pass.
layout(std140) uniform PostDepthOfFieldParamsBuffer
{
	vec2 resolution;       // of the destination
	vec2 inv_resolution;
	vec4 frustum;          // t * aspect, t (twice the tangent of half the field of view), centre x, centre y
	vec4 near_far;         // 0, far, near * far, far - near: view distance = z / (y - depth * w)
	float far_plane;
	float debug_blur_size; // 1: show the blur size instead of the image
	float focus_point;     // focus distance without autofocus, in view units
	float focus_scale;     // distance from the focus plane at which the blur is widest
	float adaptation;      // 1: autofocus glides towards what it measures; 0: it jumps there
	int tracking;          // 1: autofocus on
	float focus_area;      // share of the screen, around its centre, the autofocus samples
	int focus_points;      // 1 to 16 samples per axis pair (see the autofocus pass)
	float focus_bias;      // 0: focus on the nearest sample, 1: on the mean of all
	float time_delta;      // seconds since the previous frame
	float pad0;
	float pad1;
} dof_params;

// "PostDepthOfFieldDynamicParamsBuffer": 16 bytes on the GPU only, zero when made.
//   offset 0  float focus_distance    the focus distance autofocus settled on (view units)
//   offset 4  float measured_distance what the last autofocus pass measured
//   offset 8  uint  updates           autofocus passes since tracking was switched on;
//                                     0: the next pass takes the measurement as it is
//   offset 12 uint  reserved          always 0
struct DepthOfFieldDynamicState
{
	float focus_distance;
	float measured_distance;
	uint updates;
	uint reserved;
};

// The blur is widest this many destination pixels from the centre of a tap disc.
const float kDofMaxRadius = 8.0;

float dof_view_distance(float depth)
{
	return dof_params.near_far.z / max(dof_params.near_far.y - depth * dof_params.near_far.w, 1e-20);
}

// The focus distance the draws use: autofocus's when it is on, else the fixed one.
float dof_focus_distance(DepthOfFieldDynamicState state)
{
	if (dof_params.tracking != 0 && state.updates != 0u)
		return state.focus_distance;
	return dof_params.focus_point;
}

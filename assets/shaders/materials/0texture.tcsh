#version 460
// Tessellation control of the "flat" variant programs: passes the three vertices
// through and subdivides each edge by the draw's tessellation parameters: the maximum
// factor (at least 1), falling off linearly to 1 at the maximum distance from the
// camera (no fall-off when that distance is 0). An edge's factor depends on its two
// ends only, so neighbouring patches meet without cracks.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>

layout (vertices = 3) out;

in VertexData
{
	MATERIAL_VERTEX_DATA
} tcs_in[];

out VertexData
{
	MATERIAL_VERTEX_DATA
} tcs_out[];

float material_edge_factor(vec3 a, vec3 b)
{
	float max_factor = max(transform_params.fTessellationMaxFactor, 1.0);
	float max_distance = transform_params.fTessellationMaxDistance;
	if (max_distance <= 0.0)
		return max_factor;
	float d = length(0.5 * (a + b));
	return clamp(max_factor * (1.0 - d / max_distance), 1.0, max_factor);
}

void main()
{
	MATERIAL_VERTEX_COPY(tcs_out[gl_InvocationID], tcs_in[gl_InvocationID])
	gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;

	if (gl_InvocationID == 0)
	{
		vec3 p0 = tcs_in[0].world_pos_rel;
		vec3 p1 = tcs_in[1].world_pos_rel;
		vec3 p2 = tcs_in[2].world_pos_rel;
		gl_TessLevelOuter[0] = material_edge_factor(p1, p2);
		gl_TessLevelOuter[1] = material_edge_factor(p2, p0);
		gl_TessLevelOuter[2] = material_edge_factor(p0, p1);
		gl_TessLevelInner[0] = max(gl_TessLevelOuter[0], max(gl_TessLevelOuter[1], gl_TessLevelOuter[2]));
	}
}

#version 460
// Geometry stage of the point voxelization root: finds the voxel of the 256^3 grid over
// the scene box ("BBoxBuffer") that holds each live particle and draws one pixel for
// it (a quad over one pixel of the attachment-free 256 x 256 framebuffer); the fragment
// stage marks that voxel. Particles outside the box, and dropped points, draw nothing.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/geometry_partitioning/voxel_commons.glsl>

layout (points) in;
layout (triangle_strip, max_vertices = 4) out;

in VertexData
{
	MATERIAL_VERTEX_DATA
} gs_in[];

layout (std430) readonly buffer BBoxBuffer
{
	RaytraceBBox bbox;
};

out VoxelizePoint
{
	flat uvec3 voxel;
	flat vec4 color;
} gs_out;

void main()
{
	if (gs_in[0].instance_id == 0xffffffffu)
		return;
	vec3 world = gs_in[0].world_pos_rel;
	vec3 box_size = max(bbox.box_max - bbox.box_min, vec3(RT_MIN_EXTENT));
	vec3 v = floor((world - bbox.box_min) / box_size * float(VX_GRID_SIZE));
	if (any(lessThan(v, vec3(0.0))) || any(greaterThanEqual(v, vec3(float(VX_GRID_SIZE)))))
		return;
	// The pixel of the voxel's column (x, y), as clip coordinates of its corners.
	vec2 lo = v.xy / float(VX_GRID_SIZE) * 2.0 - 1.0;
	vec2 hi = (v.xy + 1.0) / float(VX_GRID_SIZE) * 2.0 - 1.0;
	vec2 corners[4] = vec2[4](vec2(lo.x, lo.y), vec2(hi.x, lo.y), vec2(lo.x, hi.y), vec2(hi.x, hi.y));
	for (int i = 0; i < 4; i++)
	{
		gs_out.voxel = uvec3(v);
		gs_out.color = gs_in[0].color;
		gl_Position = vec4(corners[i], 0.5, 1.0);
		EmitVertex();
	}
	EndPrimitive();
}

#version 460
// Geometry stage of the ribbon voxelization root: one line of a ribbon in, the pixels
// of the 256 x 256 attachment-free framebuffer over the voxel columns (x, y) it may
// touch out (its ends' voxels, widened by the voxelization thickness, clipped to the
// grid). The fragment stage marks the voxels of each column near the line. Lines with a
// dropped end, and lines wholly outside the scene box ("BBoxBuffer"), draw nothing.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/geometry_partitioning/voxel_commons.glsl>
#define RIBBON_PARAMS_ONLY 1
#include <shaders/particles/ribbon_commons.glsl>

layout (lines) in;
layout (triangle_strip, max_vertices = 4) out;

in VertexData
{
	MATERIAL_VERTEX_DATA
} gs_in[];

layout (std430) readonly buffer BBoxBuffer
{
	RaytraceBBox bbox;
};

out VoxelizeRibbonLine
{
	flat vec3 a;       // the line's ends, in grid units
	flat vec3 b;
	flat vec3 reach;   // how far from the line a voxel centre may lie, in grid units per axis
	flat vec4 color;
	vec2 column;       // the grid's (x, y) under the fragment, whatever way the viewport faces
} gs_out;

void main()
{
	if (gs_in[0].instance_id == 0xffffffffu || gs_in[1].instance_id == 0xffffffffu)
		return;
	vec3 box_size = max(bbox.box_max - bbox.box_min, vec3(RT_MIN_EXTENT));
	vec3 voxel = box_size / float(VX_GRID_SIZE);
	vec3 a = (gs_in[0].world_pos_rel - bbox.box_min) / voxel;
	vec3 b = (gs_in[1].world_pos_rel - bbox.box_min) / voxel;
	float thickness = intBitsToFloat(ribbon_params.base_idx);
	thickness = (thickness > 0.0 && thickness < 1e30) ? thickness : 0.0;
	// At least half a voxel's diagonal: every voxel the line passes through is marked.
	vec3 reach = max(vec3(0.5 * thickness) / voxel, vec3(0.8660254));
	vec3 lo = floor(min(a, b) - reach);
	vec3 hi = ceil(max(a, b) + reach);
	float grid = float(VX_GRID_SIZE);
	if (any(greaterThanEqual(lo, vec3(grid))) || any(lessThanEqual(hi, vec3(0.0))))
		return;
	vec2 glo = clamp(lo.xy, vec2(0.0), vec2(grid));
	vec2 ghi = clamp(hi.xy, vec2(0.0), vec2(grid));
	vec2 corners[4] = vec2[4](vec2(glo.x, glo.y), vec2(ghi.x, glo.y), vec2(glo.x, ghi.y), vec2(ghi.x, ghi.y));
	vec4 color = 0.5 * (gs_in[0].color + gs_in[1].color);
	for (int i = 0; i < 4; i++)
	{
		gs_out.a = a;
		gs_out.b = b;
		gs_out.reach = reach;
		gs_out.color = color;
		gs_out.column = corners[i];
		gl_Position = vec4(corners[i] / grid * 2.0 - 1.0, 0.5, 1.0);
		EmitVertex();
	}
	EndPrimitive();
}

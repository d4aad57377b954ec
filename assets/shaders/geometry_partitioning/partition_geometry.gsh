#version 460
// Geometry stage of the partitioning roots.
// With PARTITION_RAYTRACE: sorts each transformed face into the cells of the scene grid
// (raytrace_commons.glsl). The face is taken to cell space (the scene box from
// "BBoxBuffer") and projected along its dominant axis; the rectangle of cells its
// projection touches is drawn, one pixel per cell, over the 256 x 256 area of the
// attachment-free partition framebuffer. That is the face enlarged by at least half a
// cell's diagonal, so a sliver thinner than a cell still reaches every cell it crosses
// without conservative rasterization; the fragment stage keeps, along the projection
// axis, only the cells the face overlaps.
// With PARTITION_VOXELIZE: the same projection over the 256^3 voxel grid of the scene
// box: the rectangle of voxel columns the face's projection touches is drawn, one pixel
// per column, and the fragment stage writes the voxels of each column the face covers.
// Otherwise: passes every triangle through unchanged.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
// Spliced once per stage, so outside the conditional branches that use it.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout (triangles) in;

in VertexData
{
	MATERIAL_VERTEX_DATA
} gs_in[];

#if defined(PARTITION_RAYTRACE)

layout (triangle_strip, max_vertices = 4) out;

layout (std430) readonly buffer BBoxBuffer
{
	RaytraceBBox bbox;
};

layout (std430) readonly buffer TransformedDataLocationBuffer
{
	RaytraceLocation locations[];
};

out PartitionFace
{
	vec2 cell_uv;    // the cell coordinates across the projection plane
	flat vec3 p0;    // the face's corners in cell units
	flat vec3 p1;
	flat vec3 p2;
	flat uint axis;  // the projection axis
	flat uint face;  // the face's index in "TransformedDataFacesBuffer"
} gs_out;

void main()
{
	vec3 p[3];
	for (int i = 0; i < 3; i++)
		p[i] = (gs_in[i].world_pos_rel - bbox.box_min) * bbox.inverse_cell_size;
	vec3 n = abs(cross(p[1] - p[0], p[2] - p[0]));
	uint axis = (n.x >= n.y && n.x >= n.z) ? 0u : (n.y >= n.z ? 1u : 2u);
	uvec2 plane = axis == 0u ? uvec2(1u, 2u) : (axis == 1u ? uvec2(0u, 2u) : uvec2(0u, 1u));
	vec3 grid = vec3(RT_GRID_SIZE);
	vec2 lo = vec2(1.0e30);
	vec2 hi = vec2(-1.0e30);
	for (int i = 0; i < 3; i++)
	{
		vec2 q = vec2(p[i][plane.x], p[i][plane.y]);
		lo = min(lo, q);
		hi = max(hi, q);
	}
	vec2 size = vec2(grid[plane.x], grid[plane.y]);
	lo = clamp(floor(lo), vec2(0.0), size);
	hi = clamp(floor(hi) + 1.0, vec2(0.0), size);
	if (any(greaterThanEqual(lo, hi)))
		return;
	uint entry = gs_in[0].instance_id;
	uint first_face = entry < uint(locations.length()) ? locations[entry].first_face : 0u;
	vec2 corners[4] = vec2[4](vec2(lo.x, lo.y), vec2(hi.x, lo.y), vec2(lo.x, hi.y), vec2(hi.x, hi.y));
	for (int i = 0; i < 4; i++)
	{
		gs_out.cell_uv = corners[i];
		gs_out.p0 = p[0];
		gs_out.p1 = p[1];
		gs_out.p2 = p[2];
		gs_out.axis = axis;
		gs_out.face = first_face + uint(gl_PrimitiveIDIn);
		// One pixel per cell: cell coordinate c lands on pixel c of the 256-wide area.
		gl_Position = vec4(corners[i] / 128.0 - 1.0, 0.5, 1.0);
		EmitVertex();
	}
	EndPrimitive();
}
#elif defined(PARTITION_VOXELIZE)

layout (triangle_strip, max_vertices = 4) out;

#define VX_GRID 256.0

layout (std430) readonly buffer BBoxBuffer
{
	RaytraceBBox bbox;
};

out VoxelizeFace
{
	vec2 column_uv;    // the column coordinates across the projection plane
	flat vec3 p0;      // the face's corners in voxel units
	flat vec3 p1;
	flat vec3 p2;
	flat vec3 n0;      // its vertex normals (world)
	flat vec3 n1;
	flat vec3 n2;
	flat uint axis;    // the projection axis
	flat uint entry;
} gs_out;

void main()
{
	vec3 box_size = max(bbox.box_max - bbox.box_min, vec3(RT_MIN_EXTENT));
	vec3 p[3];
	for (int i = 0; i < 3; i++)
		p[i] = (gs_in[i].world_pos_rel - bbox.box_min) / box_size * VX_GRID;
	vec3 n = abs(cross(p[1] - p[0], p[2] - p[0]));
	uint axis = (n.x >= n.y && n.x >= n.z) ? 0u : (n.y >= n.z ? 1u : 2u);
	uvec2 plane = axis == 0u ? uvec2(1u, 2u) : (axis == 1u ? uvec2(0u, 2u) : uvec2(0u, 1u));
	vec2 lo = vec2(1.0e30);
	vec2 hi = vec2(-1.0e30);
	for (int i = 0; i < 3; i++)
	{
		vec2 q = vec2(p[i][plane.x], p[i][plane.y]);
		lo = min(lo, q);
		hi = max(hi, q);
	}
	lo = clamp(floor(lo), vec2(0.0), vec2(VX_GRID));
	hi = clamp(floor(hi) + 1.0, vec2(0.0), vec2(VX_GRID));
	if (any(greaterThanEqual(lo, hi)))
		return;
	vec2 corners[4] = vec2[4](vec2(lo.x, lo.y), vec2(hi.x, lo.y), vec2(lo.x, hi.y), vec2(hi.x, hi.y));
	for (int i = 0; i < 4; i++)
	{
		gs_out.column_uv = corners[i];
		gs_out.p0 = p[0];
		gs_out.p1 = p[1];
		gs_out.p2 = p[2];
		gs_out.n0 = gs_in[0].world_normal;
		gs_out.n1 = gs_in[1].world_normal;
		gs_out.n2 = gs_in[2].world_normal;
		gs_out.axis = axis;
		gs_out.entry = gs_in[0].instance_id;
		// One pixel per column: column c lands on pixel c of the 256-wide area.
		gl_Position = vec4(corners[i] / 128.0 - 1.0, 0.5, 1.0);
		EmitVertex();
	}
	EndPrimitive();
}
#else
layout (triangle_strip, max_vertices = 3) out;

out VertexData
{
	MATERIAL_VERTEX_DATA
} gs_out;

void main()
{
	for (int i = 0; i < 3; i++)
	{
		MATERIAL_VERTEX_COPY(gs_out, gs_in[i])
		gl_Position = gl_in[i].gl_Position;
		EmitVertex();
	}
	EndPrimitive();
}
#endif

#version 460
// Geometry stage of the geometry-pass programs (Material::BuildGeometryPassProgram): the
// partitioning's transform draws an object's vertices as points, one per vertex and
// instance, and each point's world-space position and normal (instances, skinning and
// modifiers applied by the vertex stage; the camera position is 0 in this pass) is
// written into "TransformedDataGeometryBuffer" after the previous entry's vertices,
// where the object's first submitted surface will place its location. Vertices past
// the bound buffer or the parameter block's vertex limit are dropped. Nothing is drawn.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/0texture_common.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout (points) in;
layout (points, max_vertices = 1) out;

// What the vertex stage hands on in this pass (0texture_common.glsl).
in VertexData
{
	MATERIAL_VERTEX_OUT_DATA
} gs_in[];

// Declared for the fragment stage the program shares with the deferred pass; never
// emitted.
out VertexData
{
	MATERIAL_VERTEX_DATA
} gs_out;

layout (std140) uniform TransformGeometryParamsBuffer
{
	TransformGeometryParams params;
};

layout (std430) readonly buffer TransformedDataLocationBuffer
{
	RaytraceLocation locations[];
};

layout (std430) writeonly buffer TransformedDataGeometryBuffer
{
	RaytraceVertex transformed[];
};

void main()
{
	uint entry = params.entry_index;
	if (entry >= uint(locations.length()))
		return;
	uint first = 0u;
	if (entry > 0u)
		first = locations[entry - 1u].first_vertex + locations[entry - 1u].vertex_count;
	uint vertex = gs_in[0].world_pos_instance.w * geometry_information.vertex_count + uint(gl_PrimitiveIDIn);
	uint limit = min(params.vertex_limit, uint(transformed.length()));
	if (first > limit || vertex >= limit - first)
		return;
	RaytraceVertex v;
	v.position = uintBitsToFloat(gs_in[0].world_pos_instance.xyz);
	v.entry = entry;
	v.normal = gs_in[0].world_normal;
	v.reserved = 0u;
	transformed[first + vertex] = v;
}

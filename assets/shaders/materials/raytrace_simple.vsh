#version 460
// Vertex stage of the ray-tracing, partitioning and visualisation roots: the geometry's
// vertex pulled and transformed as 0texture.vsh does, without modifiers.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/vertex_attributes.glsl>
#include <shaders/materials/0texture_common.glsl>

out VertexData
{
	MATERIAL_VERTEX_DATA
} vtx_out;

#if defined(PARTITION_RAYTRACE)
// The partitioning draws the scene's transformed faces: world positions from the
// transformed vertices, the entry (first instance) as the instance id.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout (std430) readonly buffer InVertexBuffer
{
	RaytraceVertex partition_vertices[];
};

void main()
{
	uint vertex_id = uint(SYS_VertexIndex);
	vec3 world = vertex_id < uint(partition_vertices.length()) ? partition_vertices[vertex_id].position : vec3(0.0);
	vtx_out.local_pos = vec4(world, 1.0);
	vtx_out.local_normal = vec3(0.0);
	vtx_out.world_pos_rel = world;
	vtx_out.world_normal = vec3(0.0);
	vtx_out.color = vec4(1.0);
	vtx_out.uv = vec4(0.0);
	vtx_out.instance_id = uint(SYS_InstanceIndex);
	gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
#elif defined(PROXY_PASS_STENCIL_PRIMID)
// The ray tracer's full-screen passes (the bounce variants, the glass reflections, the
// primitive-id trace): the unit quad placed over the render area, as
// basic_composite.vsh places it; the fragment stage reads the G-buffer at its pixel.
#include <shaders/materials/commons_deferred.glsl>

layout (std140, row_major) uniform BasicDeferredParamsBuffer { BasicDeferredParams basic_params; };

void main()
{
	uint i = uint(SYS_VertexIndex);
	vec3 p = vec3(vtx_coords.coords[i * 3u], vtx_coords.coords[i * 3u + 1u], vtx_coords.coords[i * 3u + 2u]);
	vtx_out.local_pos = vec4(p, 1.0);
	vtx_out.local_normal = vec3(0.0);
	vtx_out.world_pos_rel = vec3(0.0);
	vtx_out.world_normal = vec3(0.0);
	vtx_out.color = vec4(1.0);
	vtx_out.uv = vec4(0.0);
	vtx_out.instance_id = 0u;
	gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(p, 1.0);
}
#else
void main()
{
	uint vertex_id = uint(SYS_VertexIndex);
	uint instance = uint(SYS_InstanceIndex);
	uint card = instance_flipbook_card[instance];
	VertexInput v;
	v.pos = vtx_fetch_coords(vertex_id, card);
	v.normal = vtx_fetch_normal(vertex_id, card);
	v.color = vec4(vtx_fetch_albedo(vertex_id, card), 1.0) * instance_color_unpack(instance_colors[instance]);
	v.uv0 = vtx_fetch_uv0(vertex_id, card);
	v.uv1 = vtx_fetch_uv1(vertex_id, card);
	v.vLocalPos = vec4(v.pos, 1.0);
	v.vCameraRelativeWorldPos = vec3(0.0);
	MaterialVertex mv = material_vertex_transform(v, material_coordinate_spaces(instance));
	MATERIAL_VERTEX_WRITE(vtx_out, mv, instance)
	gl_Position = mv.clip;
}
#endif

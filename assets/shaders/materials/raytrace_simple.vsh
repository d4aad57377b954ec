#version 460
// Vertex stage of the ray-tracing, partitioning and visualisation roots: the geometry's
// vertex pulled and transformed as 0texture.vsh does, without modifiers.
#include <shaders/materials/commons.glsl>
#include <shaders/materials/vertex_attributes.glsl>
#include <shaders/materials/0texture_common.glsl>
// Spliced once per stage, so outside the conditional branches that use it.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

out VertexData
{
	MATERIAL_VERTEX_OUT_DATA
} vtx_out;

// A vertex of the special branches below, written in the layout of the pass being built
// (the geometry pass hands on the world position, normal and instance alone).
void write_vertex(vec4 local_pos, vec3 local_normal, vec3 world_pos_rel, vec3 world_normal, vec4 color, uint instance)
{
	MaterialVertex mv;
	mv.local_pos = local_pos;
	mv.local_normal = local_normal;
	mv.world_pos_rel = world_pos_rel;
	mv.world_normal = world_normal;
	mv.color = color;
	mv.uv = vec4(0.0);
	mv.clip = vec4(0.0);
	MATERIAL_VERTEX_OUT_WRITE(vtx_out, mv, instance)
}

#if defined(PARTITION_RAYTRACE) || defined(PARTITION_VOXELIZE)
// The partitioning and the voxelization draw the scene's transformed faces: world
// positions (and, for the voxelization, normals) from the transformed vertices, the
// entry (first instance) as the instance id.

layout (std430) readonly buffer InVertexBuffer
{
	RaytraceVertex partition_vertices[];
};

void main()
{
	uint vertex_id = uint(SYS_VertexIndex);
	bool stored = vertex_id < uint(partition_vertices.length());
	vec3 world = stored ? partition_vertices[vertex_id].position : vec3(0.0);
#if defined(PARTITION_VOXELIZE)
	vec3 normal = stored ? partition_vertices[vertex_id].normal : vec3(0.0);
#else
	vec3 normal = vec3(0.0);
#endif
	write_vertex(vec4(world, 1.0), normal, world, normal, vec4(1.0), uint(SYS_InstanceIndex));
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
	write_vertex(vec4(p, 1.0), vec3(0.0), vec3(0.0), vec3(0.0), vec4(1.0), 0u);
	gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(p, 1.0);
}
#elif defined(VISUALIZE_VOXELIZATION_GRID)
// The voxelizer's debug view: instance i is voxel i of the volumes' mip "lod" (n voxels a
// side, x fastest), drawn as a cube of 14 strip vertices over its part of the voxel box.
// An empty voxel's cube collapses to one point outside the view, so it costs no
// fragments (at mip 0 nearly all of 16.7 million cubes are empty).

layout (std140) uniform VisualizeVoxelizationGridParamsBuffer
{
	ivec4 grid;  // lod, n, 0, 0
};

layout (std430) readonly buffer BBoxBuffer
{
	RaytraceBBox bbox;
};

uniform sampler3D s_voxel_colors;
uniform sampler3D s_voxel_occupancy;

void main()
{
	int lod = grid.x;
	uint n = uint(max(grid.y, 1));
	uint instance = uint(SYS_InstanceIndex);
	ivec3 voxel = ivec3(instance % n, (instance / n) % n, instance / (n * n));
	float occupancy = texelFetch(s_voxel_occupancy, voxel, lod).r;
	if (occupancy <= 0.0)
	{
		write_vertex(vec4(0.0), vec3(0.0), vec3(0.0), vec3(0.0), vec4(0.0), instance);
		gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
		return;
	}
	// The corners of a cube as one triangle strip, one bit of each mask per vertex.
	uint bit = 1u << uint(SYS_VertexIndex);
	vec3 corner = vec3((0x287Au & bit) != 0u ? 1.0 : 0.0, (0x02AFu & bit) != 0u ? 1.0 : 0.0,
	                   (0x31E3u & bit) != 0u ? 1.0 : 0.0);
	vec3 box_size = max(bbox.box_max - bbox.box_min, vec3(1e-6));
	vec3 world = bbox.box_min + (vec3(voxel) + corner) / float(n) * box_size;
	vec3 colour = texelFetch(s_voxel_colors, voxel, lod).rgb / occupancy;
	write_vertex(vec4(corner - 0.5, 1.0), vec3(0.0, 0.0, 1.0), world - transform_params.vCameraPosition,
	             normalize(transform_params.vCameraPosition - world), vec4(colour, occupancy), instance);
	gl_Position = transform_params.mProjection * (transform_params.mView * vec4(world, 1.0));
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
	MATERIAL_VERTEX_OUT_WRITE(vtx_out, mv, instance)
	gl_Position = mv.clip;
}
#endif

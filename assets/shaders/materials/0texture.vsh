#version 460
// Vertex stage of the root materials drawn from a geometry ("flat" and the roots built
// from it): pulls the vertex from the attribute buffers, runs the injected vertex
// modifiers in object space and hands the vertex on (to the fragment stage, or to the
// tessellation stages of the variant programs).
#include <shaders/materials/commons.glsl>
#include <shaders/materials/vertex_attributes.glsl>
#include <shaders/materials/0texture_common.glsl>

// The names the snippet templates work on.
VertexInput vtx_input;
ModifierFactor modifier_factor;
CoordinateSystemTrasforms cs_transforms;

#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>

out VertexData
{
	MATERIAL_VERTEX_OUT_DATA
} vtx_out;

void main()
{
	uint vertex_id = uint(SYS_VertexIndex);
	uint instance = uint(SYS_InstanceIndex);
	uint card = instance_flipbook_card[instance];
	vec4 instance_color = instance_color_unpack(instance_colors[instance]);

	vtx_input.pos = vtx_fetch_coords(vertex_id, card);
	vtx_input.normal = vtx_fetch_normal(vertex_id, card);
	vtx_input.color = vec4(vtx_fetch_albedo(vertex_id, card), 1.0) * instance_color;
	vtx_input.uv0 = vtx_fetch_uv0(vertex_id, card);
	vtx_input.uv1 = vtx_fetch_uv1(vertex_id, card);
	vtx_input.vLocalPos = vec4(vtx_input.pos, 1.0);
	vtx_input.vCameraRelativeWorldPos = vec3(0.0);
	cs_transforms = material_coordinate_spaces(instance);
	modifier_factor = material_modifier_factor(vtx_input, int(vertex_id), instance, vtx_fetch_custom0(vertex_id, card));

	{
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	}

	MaterialVertex mv = material_vertex_transform(vtx_input, cs_transforms);
	MATERIAL_VERTEX_OUT_WRITE(vtx_out, mv, instance)
	gl_Position = mv.clip;
}

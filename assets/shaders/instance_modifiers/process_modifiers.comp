#version 460
// The list generators' modifier pass: their instances are placed on the CPU; this pass
// runs the linked instance modifiers and factors over each of them in place.
#include <shaders/instancing/instancing_commons.glsl>

layout (local_size_x = 64) in;

layout (std140) uniform ProcessInstanceModifiersParamsBuffer
{
	uint process_count;
};

#ifdef INLINE_MODIFIERS_PARAMS_BLOCK
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
#endif

void main()
{
	for (uint id = gl_GlobalInvocationID.x; id < process_count; id += instance_walk_stride())
	{
		InstanceRecord instance = instance_load(id);
		// The candidate position is where the CPU placed the instance. These generators
		// have no spawn input, so this block is always empty; it is kept so the template
		// has the markers every generator template has.
		ModifierFactor modifier_factor = modifier_factor_seed(instance_translation(instance), int(id));
#ifdef INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#endif
		modifier_factor = modifier_factor_seed(instance_translation(instance), int(id));
		VertexInput vtx_input = instance_vertex_input(instance);
		CoordinateSystemTrasforms cs_transforms = instance_cs_transforms(instance);

#ifdef INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
#endif

		instance_store_modified(id, instance);
	}
}

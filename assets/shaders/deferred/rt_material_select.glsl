// Which surfaces the ray tracer works on, shared by the stencil copy that marks them
// and the ray tracer's passes that read the mark: a pixel is selected when the flags
// of its frame material (index from the material-tags target, record from
// "MaterialPropertiesDataBuffer") and the selection mask have a bit in common. The ray
// tracer's masks: RT_SELECT_REFLECTIVE (1), RT_SELECT_TRANSPARENCY (32) and both (33).
// An index past the table selects nothing.
// Needs commons.glsl with MATERIAL_PROPERTIES_BINDING and gbuffer.glsl first.
// No version line: the including file sets it.
#ifndef DEFERRED_RT_MATERIAL_SELECT_GLSL
#define DEFERRED_RT_MATERIAL_SELECT_GLSL

#define RT_SELECT_REFLECTIVE MATERIAL_FLAG_REFLECTIVE
#define RT_SELECT_TRANSPARENCY MATERIAL_FLAG_TRANSPARENCY

bool rt_material_selected(uvec4 packed_material, uint mask)
{
	uint index = gbuffer_unpack_material(packed_material).material_index;
	if (index >= uint(materials.length())) return false;
	return (materials[index].flags & mask) != 0u;
}

#endif

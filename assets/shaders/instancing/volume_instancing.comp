#version 460
// Volume instancing: one try per cell of the lattice laid over the box.
// Rules (C++ twin: volume_instancing_cell in instancing_volume.cpp):
// - Cells and their centres as instancing_box_grid.glsl walks them; the box minimum and
//   size come from the block (P - D / 2 and D).
// - The spawn factors run at the cell centre (factor 1 with none linked); the function's
//   value is factor x "Function Scale", and the cell spawns when it is above "Function
//   Threshold".
// - Scale = "Base Scale" x "Scale Factor" x value, per axis. Rotation: the instance's +Y
//   is turned (shortest turn) from the world's +Y onto normalize(mix(+Y, r,
//   "Orientation Blend")), r the unit direction from the box centre to the cell; no turn
//   at the centre itself, where mix gives no direction, or with a blend of 0. Transform
//   = translation x rotation x scale.
// - Colour white; hash = the cell index (low 32 bits); card 0.
// - Instances take slots in claim order; the walk stops once the set is full.
#define INSTANCE_PARAMS_WRITABLE
#include <shaders/instance_modifiers/instance_modifier_common.glsl>
#include <shaders/instancing/instancing_box_grid.glsl>

layout (local_size_x = 64) in;

layout (std140) uniform ProcessInstanceModifiersParamsBuffer
{
	uint process_count;
};

layout (std140) uniform InstancingGeneratorParamsBuffer
{
	int resolution_x;          // 0
	int resolution_y;
	int resolution_z;
	float box_min_x;           // 12
	float box_min_y;
	float box_min_z;
	float box_size_x;          // 24
	float box_size_y;
	float box_size_z;
	float base_scale_x;        // 36
	float base_scale_y;
	float base_scale_z;
	float scale_factor_x;      // 48
	float scale_factor_y;
	float scale_factor_z;
	float function_scale;      // 60
	float function_threshold;  // 64
	float orientation_blend;   // 68
} volume_params;

#ifdef INLINE_MODIFIERS_PARAMS_BLOCK
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
#endif

mat3 volume_orientation(vec3 p, vec3 box_centre)
{
	vec3 up = vec3(0.0, 1.0, 0.0);
	vec3 radial = p - box_centre;
	if (volume_params.orientation_blend == 0.0 || dot(radial, radial) <= 1e-20)
		return mat3(1.0);
	vec3 target = mix(up, radial * inversesqrt(dot(radial, radial)), volume_params.orientation_blend);
	if (dot(target, target) <= 1e-12)
		return mat3(1.0);
	return instance_turn(up, normalize(target), vec3(1.0, 0.0, 0.0));
}

void main()
{
	ivec3 resolution = ivec3(volume_params.resolution_x, volume_params.resolution_y, volume_params.resolution_z);
	vec3 box_min = vec3(volume_params.box_min_x, volume_params.box_min_y, volume_params.box_min_z);
	vec3 box_size = vec3(volume_params.box_size_x, volume_params.box_size_y, volume_params.box_size_z);
	vec3 base_scale = vec3(volume_params.base_scale_x, volume_params.base_scale_y, volume_params.base_scale_z);
	vec3 scale_factor = vec3(volume_params.scale_factor_x, volume_params.scale_factor_y, volume_params.scale_factor_z);
	vec3 box_centre = box_min + box_size * 0.5;
	uint64_t cells = box_grid_cells(resolution);
	for (uint64_t cell = box_grid_walk_first(); cell < cells; cell += box_grid_walk_step())
	{
		uint id = uint(cell);
		vec3 p = box_grid_centre(box_grid_coordinates(cell, cells, resolution), resolution, box_min, box_size);

		ModifierFactor modifier_factor = modifier_factor_seed(p, int(id));
#ifdef INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#endif
		float value = modifier_factor.factor * volume_params.function_scale;
		if (!(value > volume_params.function_threshold))
			continue;
		uint slot;
		if (!instance_claim(slot))
			break;

		vec3 scale = base_scale * scale_factor * value;
		mat3 m = volume_orientation(p, box_centre) * mat3(scale.x, 0.0, 0.0, 0.0, scale.y, 0.0, 0.0, 0.0, scale.z);
		InstanceRecord instance;
		instance.m0 = vec4(m[0][0], m[1][0], m[2][0], p.x);
		instance.m1 = vec4(m[0][1], m[1][1], m[2][1], p.y);
		instance.m2 = vec4(m[0][2], m[1][2], m[2][2], p.z);
		instance.color = vec4(1.0);
		instance.hash = id;
		instance.card = 0u;

		modifier_factor = modifier_factor_seed(p, int(id));
		VertexInput vtx_input = instance_vertex_input(instance);
		CoordinateSystemTrasforms cs_transforms = instance_cs_transforms(instance);
#ifdef INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
#endif
		instance_store(slot, instance);
	}
}

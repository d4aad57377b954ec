#version 460
// Voxelizer instancing: one try per cell of a lattice over a box, against the voxel grid.
// Rules (C++ twin: voxelizer_instancing_cell in instancing_voxelizer.cpp):
// - The box: the voxel grid's bounds ("BBoxBuffer": minimum at byte 128, maximum at
//   byte 144) when boundary_from_voxelizer is set, else the block's (P - D / 2 and D).
//   Cells and their centres as instancing_box_grid.glsl walks them.
// - A centre p lies at volume coordinate (p - grid minimum) / (grid maximum - grid
//   minimum); outside 0 .. 1 on any axis the cell spawns nothing.
// - Occupancy = mix(exact, filtered, clamp(occupancy LOD, 0, 1)): exact is the nearest
//   texel of level 0 ("s_voxel_occupancy"), filtered the trilinear read at that LOD
//   ("s_voxel_occupancy_filtered"). The colour likewise from the two colour volumes with
//   the colour LOD.
// - The cell spawns when its occupancy is above the threshold and the spawn factors
//   (run at p, factor 1 with none linked) leave a factor above 0.
// - Scale = "Base Scale" x "Scale Factor" x occupancy, no rotation, translation p;
//   colour = (voxel colour, 1); hash = the cell index (low 32 bits); card 0.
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
	float color_lod;                // 0
	float occupancy_lod;            // 4
	float occupancy_threshold;      // 8
	int boundary_from_voxelizer;    // 12
	ivec3 resolution;               // 16
	int reserved0;                  // 28
	vec3 box_min;                   // 32
	float reserved1;
	vec3 box_size;                  // 48
	float reserved2;
	vec3 base_scale;                // 64
	float reserved3;
	vec3 scale_factor;              // 80
	float reserved4;
} voxelizer_params;

layout (std430) readonly buffer BBoxBuffer
{
	vec4 vBBoxHeader[8];
	vec4 vBBoxMin;
	vec4 vBBoxMax;
} voxel_bbox;

uniform sampler3D s_voxel_colors;
uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy;
uniform sampler3D s_voxel_occupancy_filtered;

#ifdef INLINE_MODIFIERS_PARAMS_BLOCK
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
#endif

void main()
{
	vec3 grid_min = voxel_bbox.vBBoxMin.xyz;
	vec3 grid_size = max(voxel_bbox.vBBoxMax.xyz - grid_min, vec3(1e-6));
	bool from_grid = voxelizer_params.boundary_from_voxelizer != 0;
	vec3 box_min = from_grid ? grid_min : voxelizer_params.box_min;
	vec3 box_size = from_grid ? voxel_bbox.vBBoxMax.xyz - grid_min : voxelizer_params.box_size;
	ivec3 resolution = voxelizer_params.resolution;
	float occupancy_blend = clamp(voxelizer_params.occupancy_lod, 0.0, 1.0);
	float color_blend = clamp(voxelizer_params.color_lod, 0.0, 1.0);
	uint64_t cells = box_grid_cells(resolution);
	for (uint64_t cell = box_grid_walk_first(); cell < cells; cell += box_grid_walk_step())
	{
		uint id = uint(cell);
		vec3 p = box_grid_centre(box_grid_coordinates(cell, cells, resolution), resolution, box_min, box_size);
		vec3 uvw = (p - grid_min) / grid_size;
		if (any(lessThan(uvw, vec3(0.0))) || any(greaterThan(uvw, vec3(1.0))))
			continue;
		float occupancy = mix(textureLod(s_voxel_occupancy, uvw, 0.0).r,
			textureLod(s_voxel_occupancy_filtered, uvw, voxelizer_params.occupancy_lod).r, occupancy_blend);
		if (!(occupancy > voxelizer_params.occupancy_threshold))
			continue;

		ModifierFactor modifier_factor = modifier_factor_seed(p, int(id));
#ifdef INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#endif
		if (!(modifier_factor.factor > 0.0))
			continue;
		uint slot;
		if (!instance_claim(slot))
			break;

		vec3 color = mix(textureLod(s_voxel_colors, uvw, 0.0).rgb,
			textureLod(s_voxel_colors_filtered, uvw, voxelizer_params.color_lod).rgb, color_blend);
		vec3 scale = voxelizer_params.base_scale * voxelizer_params.scale_factor * occupancy;
		InstanceRecord instance;
		instance.m0 = vec4(scale.x, 0.0, 0.0, p.x);
		instance.m1 = vec4(0.0, scale.y, 0.0, p.y);
		instance.m2 = vec4(0.0, 0.0, scale.z, p.z);
		instance.color = vec4(color, 1.0);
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

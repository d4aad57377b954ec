#version 460
// Compute entries over the ray-traced scene's partitioned geometry. One entry per define
// set to "main":
//   mainGenerateDrawIndirectCommands  one indexed indirect draw per scene entry
// Draw-indirect generation: a single work group loops over the frame's entries and
// writes entry i's draw at byte 20 * i of "TransformedDataDrawIndirectParamsBuffer":
// the entry's indices and vertex offset, first instance i (so the draw finds its entry),
// and one instance when the entry takes part in the pass the flags ask for (traced for
// the raytrace flag, voxelized for the voxelize flag), else none. Entries past the
// bound location records or the bound draw range are neither read nor written.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout (local_size_x = 64) in;

struct DrawElementsIndirectCommand
{
	uint index_count;
	uint instance_count;
	uint first_index;
	int  vertex_offset;
	uint first_instance;
};

layout (std140) uniform TransformGeometryParamsBuffer
{
	TransformGeometryParams params;
};

layout (std430) readonly buffer TransformedDataLocationBuffer
{
	RaytraceLocation locations[];
};

layout (std430) writeonly buffer TransformedDataDrawIndirectParamsBuffer
{
	DrawElementsIndirectCommand draw_commands[];
};

#ifdef mainGenerateDrawIndirectCommands
void mainGenerateDrawIndirectCommands()
{
	uint count = min(params.entry_index, min(uint(locations.length()), uint(draw_commands.length())));
	uint wanted = (params.raytrace != 0u ? RAYTRACE_LOCATION_REFLECT : 0u) |
	              (params.voxelize != 0u ? RAYTRACE_LOCATION_VOXELIZE : 0u);
	for (uint i = gl_LocalInvocationIndex; i < count; i += gl_WorkGroupSize.x)
	{
		RaytraceLocation location = locations[i];
		DrawElementsIndirectCommand command;
		command.index_count = location.index_count;
		command.instance_count = (location.flags & wanted) != 0u ? 1u : 0u;
		command.first_index = location.first_index;
		command.vertex_offset = int(location.first_vertex);
		command.first_instance = i;
		draw_commands[i] = command;
	}
}
#endif

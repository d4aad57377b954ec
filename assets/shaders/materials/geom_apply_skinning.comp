#version 460
// Skinning: one invocation per vertex writes the posed position and normal of the
// vertex into one card of the geometry.
// - Reads the bind pose from "VTXCoordsCopy" and "VTXNormalsCopy" (custom attributes:
//   their own buffers, card 0, three floats per vertex) and four (joint, weight) pairs of
//   16-bit values from "VTXBonesWeights" (joint in the low half of each word, weight in
//   65535ths in the high half).
// - The blend is the sum of weight x joint matrix over the pairs whose joint is below
//   the uploaded joint count; others add nothing. A vertex whose blend has no weight
//   keeps its bind pose. Normals take the blend's 3x3 block and are renormalised.
// - Writes "VTXCoords" and "VTXNormals" at element card x vertex count + v, placed by
//   the geometry header.
#include <shaders/materials/commons.glsl>

#define SKINNING_MAX_JOINTS 1024

layout (local_size_x = 32) in;

layout (std430) readonly buffer VTXBonesWeights { uint bones_weights[]; };
layout (std430) readonly buffer VTXCoordsCopy { float coords_copy[]; };
layout (std430) readonly buffer VTXNormalsCopy { float normals_copy[]; };
layout (std430) writeonly buffer VTXCoords { float coords_out[]; };
layout (std430) writeonly buffer VTXNormals { float normals_out[]; };

// Twin of SkinningHeader and the joint array in apply_skinning_pass.cpp: a storage
// block, since its 65,552 bytes pass some devices' uniform range. Joint j's matrix is
// rows 4j to 4j + 3, row by row; the last row (0, 0, 0, 1) is never read.
layout (std430) readonly buffer ApplySkinningParamsBuffer
{
	uint skinning_vertex_count;
	int  skinning_card;
	uint skinning_joint_count;
	uint skinning_reserved;
	vec4 skinning_joint_rows[4 * SKINNING_MAX_JOINTS];
};

void main()
{
	uint v = gl_GlobalInvocationID.x;
	if (v >= skinning_vertex_count)
		return;

	vec3 position = vec3(coords_copy[3u * v], coords_copy[3u * v + 1u], coords_copy[3u * v + 2u]);
	vec3 normal = vec3(normals_copy[3u * v], normals_copy[3u * v + 1u], normals_copy[3u * v + 2u]);

	GeometryAttributeInfo bones = geometry_information.builtin_attributes[VTX_ATTRIBUTE_BONES_WEIGHTS];
	if (bones.stride >= 4u)
	{
		// The blend's first three rows: the fourth is (0, 0, 0, total) and unused.
		uint first = bones.offset + v * bones.stride;
		vec4 row0 = vec4(0.0), row1 = vec4(0.0), row2 = vec4(0.0);
		float total = 0.0;
		for (uint k = 0u; k < 4u; k++)
		{
			uint pair = bones_weights[first + k];
			uint joint = pair & 0xFFFFu;
			float weight = float(pair >> 16u) / 65535.0;
			if (joint < skinning_joint_count && weight > 0.0)
			{
				row0 += skinning_joint_rows[4u * joint] * weight;
				row1 += skinning_joint_rows[4u * joint + 1u] * weight;
				row2 += skinning_joint_rows[4u * joint + 2u] * weight;
				total += weight;
			}
		}
		if (total > 0.0)
		{
			vec4 p = vec4(position, 1.0);
			position = vec3(dot(row0, p), dot(row1, p), dot(row2, p));
			vec3 turned = vec3(dot(row0.xyz, normal), dot(row1.xyz, normal), dot(row2.xyz, normal));
			float len = length(turned);
			if (len > 0.0)
				normal = turned / len;
		}
	}

	uint element = uint(skinning_card) * skinning_vertex_count + v;
	GeometryAttributeInfo coords = geometry_information.builtin_attributes[VTX_ATTRIBUTE_COORDS];
	if (coords.stride >= 3u)
	{
		uint w = coords.offset + element * coords.stride;
		coords_out[w] = position.x;
		coords_out[w + 1u] = position.y;
		coords_out[w + 2u] = position.z;
	}
	GeometryAttributeInfo normals = geometry_information.builtin_attributes[VTX_ATTRIBUTE_NORMALS];
	if (normals.stride >= 3u)
	{
		uint w = normals.offset + element * normals.stride;
		normals_out[w] = normal.x;
		normals_out[w + 1u] = normal.y;
		normals_out[w + 2u] = normal.z;
	}
}

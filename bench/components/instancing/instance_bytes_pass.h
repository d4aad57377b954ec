#pragma once
// The floor of the list generators' modifier pass, shared by the instancing benchmarks:
// every instance's transform, colour, hash and card read, and transform, colour and card
// written back, nothing else. Bound under the instance set's own names and
// "InstanceBytesParamsBuffer" {count, salt}; the salt is 0 at run time, it keeps the
// compiler from dropping stores of the values just loaded.
inline constexpr const char* kInstanceBytes = R"(#version 460
layout (local_size_x = 64) in;
layout (std140) uniform InstanceBytesParamsBuffer { uint count; uint salt; } params;
layout (std430) buffer InstanceTransformBuffer { uvec4 rows[]; };
layout (std430) buffer InstanceColorBuffer { uvec2 colors[]; };
layout (std430) buffer InstanceHashBuffer { uint hashes[]; };
layout (std430) buffer InstanceFlipbookCardBuffer { uint cards[]; };
void main()
{
	uint stride = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
	for (uint id = gl_GlobalInvocationID.x; id < params.count; id += stride)
	{
		uint salt = params.salt & hashes[id];
		rows[id * 3u] ^= uvec4(salt);
		rows[id * 3u + 1u] ^= uvec4(salt);
		rows[id * 3u + 2u] ^= uvec4(salt);
		colors[id] ^= uvec2(salt);
		cards[id] ^= salt;
	}
}
)";

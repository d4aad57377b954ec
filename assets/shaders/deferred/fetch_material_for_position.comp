#version 460
// The frame-material-table index of the surface at one pixel of the G-buffer: one
// invocation reads "imMetalnessRoughnessMaterialTags" at (x, y) of
// "FetchMaterialParamsBuffer" and writes the index it decodes into the result field.
// The CPU dispatches it only for a position inside the image.
#include <shaders/materials/gbuffer.glsl>

layout(local_size_x = 1, local_size_y = 1) in;

// Twin of FetchMaterialParams in
// src/engine/renderer/passes/material_picking/material_picking_pass.h.
layout(std430) buffer FetchMaterialParamsBuffer
{
	int iX;
	int iY;
	int iResult;
	int _unused;
} fetch_params;

layout(rgba16ui) uniform readonly uimage2D imMetalnessRoughnessMaterialTags;

void main()
{
	ivec2 p = ivec2(fetch_params.iX, fetch_params.iY);
	GBufferMaterial m = gbuffer_unpack_material(imageLoad(imMetalnessRoughnessMaterialTags, p));
	fetch_params.iResult = int(m.material_index);
}

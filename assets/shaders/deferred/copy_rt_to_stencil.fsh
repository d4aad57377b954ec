#version 460
// Marks in the stencil the pixels whose material the ray tracer works on (the rule is
// rt_material_select.glsl's): selected pixels are drawn, the stencil state writes the
// reference there; every other pixel is discarded and keeps the stencil the pass
// cleared it to.
#define MATERIAL_PROPERTIES_BINDING
#include <shaders/materials/commons.glsl>
#include <shaders/materials/gbuffer.glsl>
#include <shaders/deferred/rt_material_select.glsl>

// "CopyRTMaterialPropertyToStencilParamsBuffer" (16 bytes); twin of
// CopyRTMaterialPropertyToStencilParams in
// src/engine/renderer/raytrace/passes/rt_stencil/rt_stencil_pass.h.
layout(std140) uniform CopyRTMaterialPropertyToStencilParamsBuffer
{
	int iEnabled;  // 1
	int iMask;     // material flags that select a pixel
	int _unused0;
	int _unused1;
} stencil_params;

uniform usampler2D imMetalnessRoughnessMaterialTags;

layout(location = 0) in vec2 vTexcoord0;

void main()
{
	uvec4 packed_material = texelFetch(imMetalnessRoughnessMaterialTags, ivec2(gl_FragCoord.xy), 0);
	if (!rt_material_selected(packed_material, uint(stencil_params.iMask))) discard;
}

// What the composite reads besides the G-buffer and the lit radiance, and how it
// combines them. The G-buffer decode is shaders/materials/gbuffer.glsl; what the
// lighting passes leave in their targets (lit radiance with albedo, emitted and
// image-based light applied; ambient occlusion as visibility; voxel occlusion as the
// amount occluded) is fixed in deferred_shared.glsl, and the composite adds none of it
// again.
//
// Images the composite reads, their meaning and their "off" value (what a target holds
// when nothing wrote it this run: they are cleared to it when they are made):
//   "sVolumetricFog" ("VolumetricFog0/1", rgba16f): alpha = transmittance of the fog in
//       front of the pixel, rgb = colour of the in-scattered light. Off: (1, 1, 1, 1).
//   "sVoxelLighting" ("VXLighting0/1", rgba16f): voxel light reflected towards the eye,
//       added. Off: 0.
//   "sVolumetricLight" ("txtDeferredVolumetricLights", rgba16f): light scattered by
//       the volumetric lights, added. Off: 0.
//   "sSSR" ("SSRDest", rgba16f): screen-space reflection, added. Off: 0 (it is cleared
//       every frame while screen-space reflections are off).
//   "sParticles" ("BlendedParticles", rgba16f): premultiplied: rgb = the particles'
//       colour, alpha = how much of what lies behind stays visible. Off: the frame
//       clear (0, 0, 0, 1).
//   "sWireframeColor"/"sWireframeDepth" (editor overlay): colour with coverage alpha,
//       and its depth. Off: colour 0, depth 1 (nothing drawn).
//   "sDebug" ("Debug0/1", rgba8): an overlay with coverage alpha. Off: 0.
//   "sRaytrace" ("Raytrace0/1", rgba16f): the ray tracer's resolved reflections, weighted
//       radiance added. Off: rgb 0 (the frame clears).
//
// Order, for a pixel with a surface:
//   occlusion = hbao ^ SSAO Intensity x (1 - voxel occlusion x VX Occlusion Strength),
//               raised towards 1 by Occlusion Base Strength;
//   colour    = lit radiance
//             + albedo x (ambient x occlusion + fill)
//             + voxel lighting x VX Illumination Strength
//             + SSR x SSR Strength
//             + ray-traced reflections x RT Strength;
//   then distance and height fog towards the fog colour (fog range, fog height, fog
//   height density, fog color blend).
// A pixel without a surface keeps its colour target (the background).
// Then for every pixel: the volumetric fog (its transmittance raised to the fog
// strength, its colour times the fog intensity capped at the luminance ceiling; merge
// function 1 adds the in-scattered light over the attenuated colour, the others blend
// by density), the volumetric light added, the particles over it, the tint.
// The full program (not COMPOSITE_SIMPLE) also draws the wireframe and debug overlays
// and, for a view mode above 0, shows the named image instead.
//
// Render settings the composite does not read: SSAO Specular From Diffuse, VX
// Illumination Base Strength, envmap intensity, transparency blend mode,
// the temporal anti-aliasing values (the resolve's) and the camera jitter.
// No version line: the including file sets it.
#ifndef DEFERRED_COMPOSITE_INPUTS_GLSL
#define DEFERRED_COMPOSITE_INPUTS_GLSL

// "CompositeParamsBuffer" (16 bytes); twin of CompositeParams in
// src/engine/renderer/passes/composite/composite_pass.h.
layout(std140) uniform CompositeParamsBuffer
{
	float fOne;                 // 1.0
	int iViewMode;              // 0 the composite; see the view mode list below
	float fRaytraceWidthRatio;  // ray-trace framebuffer width / G-buffer width
	float _unused0;
} composite_params;

// View modes (the editor's "Main" choice).
#define VIEW_COMPOSITE 0
#define VIEW_ALBEDO 1
#define VIEW_EMISSIVE 2
#define VIEW_NORMALS 3
#define VIEW_ROUGHNESS 4
#define VIEW_LIGHTING 5
#define VIEW_VX_LIGHTING 6
#define VIEW_LIGHTING_AND_VX_LIGHTING 7
#define VIEW_DIFFUSE_VX_OCCLUSION 8
#define VIEW_SPECULAR_VX_OCCLUSION 9
#define VIEW_DIFFUSE_SS_OCCLUSION 10
#define VIEW_DIFFUSE_OCCLUSION_COMBINED 11
#define VIEW_MATERIAL 12
#define VIEW_RT_MASK 13
#define VIEW_RAYTRACE 14
#define VIEW_RAYTRACE_TRANSPARENCY 15
#define VIEW_VOLUMETRIC_FOG 16
#define VIEW_PARTICLES 17
#define VIEW_COMPONENT_TAGS 18
#define VIEW_DEBUG_IMAGE 19

float composite_luminance(vec3 c)
{
	return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

#endif

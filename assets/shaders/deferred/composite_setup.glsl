// The scene player's render settings as the lighting and composite passes read them
// (src/engine/renderer/frame/scene_render_settings.h): the same layout byte for byte, 168
// bytes, checked by the shader check test.
// No version line: the including file sets it.
#ifndef DEFERRED_COMPOSITE_SETUP_GLSL
#define DEFERRED_COMPOSITE_SETUP_GLSL

layout(std140, row_major) uniform DeferredCompositeSetupBuffer
{
	vec4 cAmbient;
	vec4 cFill;
	vec4 cFogColor;                   // w: how much the fog takes the fog colour
	float fFogRange;
	float fFogHeight;
	float fFogHeightDensity;
	float fVXOcclusionStrength;
	float fSSAOSpecularFromDiffuse;
	float fVXIlluminationStrength;
	float fVXIlluminationBaseStrength;
	float fOcclusionBaseStrength;
	float fSSRStrength;
	float fSSAOIntensity;
	float fVolumetricFogStrength;     // 0 while the volumetric fog is off
	float fVolumetricFogIntensity;
	float fLuminanceCeiling;
	int iFogMergeFunction;
	float _unused0;
	float _unused1;
	vec4 cTint;
	float fRTStrength;
	float fEnvmapIntensity;
	int iTransparencyBlendMode;
	float fTAANewFrameBlend;
	float fTAANeighborhoodClampGamma;
	float fVolumetricLightStrength;
	float fVolumetricLightDensity;
	float fVolumetricLightMaxHeight;
	vec2 vCameraJitter;
} composite_setup;

#endif

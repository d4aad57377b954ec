#version 460
// A starting point for a file-based post effect. What the effect hands every such file:
//   s_texture0      the chain's image (src)
//   sImage1..3      the images named by "Texture 1".."Texture 3" (white when none);
//                   sample them at vTexcoord1..3, mirrored where the image is stored
//                   bottom-up
//   sAlbedo         the layer's albedo (rgba16f)
//   sTextureDepth   the layer's depth (1 where nothing was drawn)
//   sNormalMaterial the layer's packed normals (r32ui, gbuffer_unpack_normal)
//   sMetalnessRoughnessMaterialTags  packed material data (rgba16ui, gbuffer_unpack_material)
//   sShadow         the layer's accumulated lighting (rgba16f)
//   params          "Param 1".."Param 4", "Color 1", "Color 2", the images' flip flags
// The G-buffer always comes from the layer being rendered; its integer targets are read
// with nearest sampling, so use texelFetch or texture with care.
//
// This template shows each input in use:
//   src tinted by "Color 1" x "Param 1";
//   drawn surfaces darkened where they received little light, by "Param 2";
//   upward-facing surfaces tinted by "Color 2", by "Param 3";
//   rough surfaces take a touch of their albedo;
//   everything multiplied by "Texture 1", by "Param 4" (the white default changes nothing).
#include <shaders/materials/gbuffer.glsl>

layout(location = 0) in vec2 vTexcoord0;

uniform sampler2D s_texture0;
uniform sampler2D sImage1;
uniform sampler2D sImage2;
uniform sampler2D sImage3;
uniform sampler2D sAlbedo;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sShadow;

struct CustomPostprocessParams
{
	vec4 param;   // "Param 1".."Param 4"
	vec4 color1;
	vec4 color2;
	ivec3 flip_y; // sImage1..3 stored bottom-up
	int _pad0;
};

layout(std140, row_major) uniform CustomPostprocessParamsBuffer
{
	CustomPostprocessParams params;
};

layout(location = 0) out vec4 outColor;

vec2 image_texcoord(int flip)
{
	return flip != 0 ? vec2(vTexcoord0.x, 1.0 - vTexcoord0.y) : vTexcoord0;
}

void main()
{
	ivec2 pixel = ivec2(vTexcoord0 * vec2(textureSize(sTextureDepth, 0)));
	pixel = clamp(pixel, ivec2(0), textureSize(sTextureDepth, 0) - 1);

	vec4 src = texture(s_texture0, vTexcoord0);
	vec3 colour = src.rgb * params.color1.rgb * params.param.x;

	uint packed_normal = texelFetch(sNormalMaterial, pixel, 0).r;
	float depth = texelFetch(sTextureDepth, pixel, 0).r;
	if (!gbuffer_is_empty(packed_normal) && depth < 1.0)
	{
		vec3 light = texelFetch(sShadow, pixel, 0).rgb;
		float received = clamp(dot(light, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);
		colour *= mix(1.0, received, 0.5 * clamp(params.param.y, 0.0, 1.0));

		vec3 n = gbuffer_unpack_normal(packed_normal);
		float up = clamp(n.y, 0.0, 1.0);
		colour = mix(colour, colour * params.color2.rgb, up * clamp(params.param.z, 0.0, 1.0));

		GBufferMaterial material = gbuffer_unpack_material(texelFetch(sMetalnessRoughnessMaterialTags, pixel, 0));
		vec3 albedo = texelFetch(sAlbedo, pixel, 0).rgb;
		colour = mix(colour, albedo * colour, 0.25 * material.roughness);
	}

	vec3 overlay = texture(sImage1, image_texcoord(params.flip_y.x)).rgb;
	colour *= mix(vec3(1.0), overlay, clamp(params.param.w, 0.0, 1.0));

	outColor = vec4(colour, src.a);
}

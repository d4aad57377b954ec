#version 460
// Displacement: redraws "sImage" through "sImageDisplacement" under "sImageMask".
// - Radial: the displacement image's brightness b pulls the lookup towards the centre
//   of the screen by (1 - b) times "Radial Strength" (white: no pull).
// - Offset: its red and green, read as signed values around mid-grey, shift the lookup
//   by "Offset Strength" tenths of the screen.
// - The mask's red scales both; "Color Separation" spreads red and blue apart along the
//   displacement. An image whose rows are stored bottom-up is read mirrored.
// - Every image is read through the filtering its binding gives, at normalised
//   coordinates, except as below.
// The tag mask travels with the block; this template does not use it.
// - WHITE_MASK / WHITE_DISPLACEMENT: the component defines them when that binding holds
//   the shared white texture, whose every read (filtered or not) is exactly 1; the
//   constant then stands in for the read, the dearest step on a CPU rasterizer.
// - MASK_PER_PIXEL / DISPLACEMENT_PER_PIXEL: the component defines them when that image
//   has dst's size. Every fragment then samples it at a texel centre, where filtering
//   gives the texel itself, so the texel is fetched directly: one texel read instead of
//   four on a CPU rasterizer. The block's resolution is then the image's size, so no
//   size query is needed.

layout(location = 0) in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

struct TextureResourceParams
{
	int flip_y;
	float pad0;
	float pad1;
	float scale;
};

layout(std140) uniform PostDisplaceParamsBuffer
{
	vec2 resolution;
	vec2 inv_resolution;
	vec2 offset_strength;
	vec2 radial_strength;
	float color_separation;
	uint tag_mask;
	TextureResourceParams image;
	TextureResourceParams mask;
	TextureResourceParams displacement;
} displace_params;

uniform sampler2D sImage;
uniform sampler2D sImageMask;
uniform sampler2D sImageDisplacement;

vec2 oriented(vec2 uv, TextureResourceParams params)
{
	return params.flip_y != 0 ? vec2(uv.x, 1.0 - uv.y) : uv;
}

#if defined(MASK_PER_PIXEL) || defined(DISPLACEMENT_PER_PIXEL)
// The texel of an image of dst's size whose centre the linear read at this fragment's
// uv lands on: the fragment's own pixel, mirrored for an image stored bottom-up.
ivec2 texel_here(TextureResourceParams params)
{
	ivec2 pixel = ivec2(gl_FragCoord.xy);
	return params.flip_y != 0 ? ivec2(pixel.x, int(displace_params.resolution.y) - 1 - pixel.y) : pixel;
}
#endif

void main()
{
	vec2 uv = vTexcoord0;
#if defined(WHITE_MASK)
	float mask = 1.0;
#elif defined(MASK_PER_PIXEL)
	float mask = texelFetch(sImageMask, texel_here(displace_params.mask), 0).r;
#else
	float mask = textureLod(sImageMask, oriented(uv, displace_params.mask), 0.0).r;
#endif
#if defined(WHITE_DISPLACEMENT)
	vec4 displacement = vec4(1.0);
#elif defined(DISPLACEMENT_PER_PIXEL)
	vec4 displacement = texelFetch(sImageDisplacement, texel_here(displace_params.displacement), 0);
#else
	vec4 displacement = textureLod(sImageDisplacement, oriented(uv, displace_params.displacement), 0.0);
#endif
	float darkness = (3.0 - (displacement.r + displacement.g + displacement.b)) * (1.0 / 3.0);
	vec2 radial = (vec2(0.5) - uv) * darkness * displace_params.radial_strength;
	vec2 offset = (displacement.rg * 2.0 - 1.0) * displace_params.offset_strength * 0.1;
	vec2 delta = (radial + offset) * mask;

	vec2 at = uv + delta;
	vec4 colour = textureLod(sImage, oriented(at, displace_params.image), 0.0);
	if (displace_params.color_separation > 0.0)
	{
		vec2 spread = delta * displace_params.color_separation * 0.1;
		colour.r = textureLod(sImage, oriented(at + spread, displace_params.image), 0.0).r;
		colour.b = textureLod(sImage, oriented(at - spread, displace_params.image), 0.0).b;
	}
	outColor = colour;
}

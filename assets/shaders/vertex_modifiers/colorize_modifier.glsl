// Colorize vertex modifier: mixes a colour, or a gradient sampled at the incoming
// factor, into each vertex's colour, and an alpha into its alpha.
// - base = the gradient's row of "ColorGradientTexture" at t = clamp(factor, 0, 1)
//   (linear between the row's texels, read with texelFetch) when use_gradient is 1 and
//   the row is not below 0, else "Color".
// - By "Mixing Mode": 0 Override c = base, a = alpha; 1 Modulate c = rgb x base,
//   a = vertex alpha x alpha; 2 Add c = rgb + base, a = vertex alpha + alpha; any other
//   value as Override.
// - rgb = mix(rgb, c, color_blend x factor); alpha = mix(alpha, a, alpha_blend x factor).
// The C++ tests hold a twin of it step for step.
#ifndef VERTEX_MODIFIER_COLORIZE_GLSL
#define VERTEX_MODIFIER_COLORIZE_GLSL

#include <shaders/materials/commons.glsl>

#define COLORIZE_MIX_MODULATE 1
#define COLORIZE_MIX_ADD 2
#define COLORIZE_GRADIENT_WIDTH 128
#define COLORIZE_GRADIENT_ROWS 256

#ifndef COLOR_GRADIENT_TEXTURE_DECLARED
#define COLOR_GRADIENT_TEXTURE_DECLARED 1
uniform sampler2D ColorGradientTexture;
#endif

struct VertexModifierColorizeParams
{
	vec3  color;
	float alpha;
	int   use_gradient;
	float color_blend;
	float alpha_blend;
	int   gradient_row;
	int   mixing_mode;
};

vec3 vertex_modifier_colorize_gradient(int row, float t)
{
	float x = clamp(t, 0.0, 1.0) * float(COLORIZE_GRADIENT_WIDTH - 1);
	int j = min(int(floor(x)), COLORIZE_GRADIENT_WIDTH - 2);
	float w = x - float(j);
	int r = min(row, COLORIZE_GRADIENT_ROWS - 1);
	vec3 a = texelFetch(ColorGradientTexture, ivec2(j, r), 0).rgb;
	vec3 b = texelFetch(ColorGradientTexture, ivec2(j + 1, r), 0).rgb;
	return mix(a, b, w);
}

void vertex_modifier_colorize_apply(
	VertexModifierColorizeParams params,
	ModifierFactor modifier_factor,
	inout VertexInput vtx_input)
{
	float factor = modifier_factor.factor;
	vec3 base = params.color;
	if (params.use_gradient == 1 && params.gradient_row >= 0)
		base = vertex_modifier_colorize_gradient(params.gradient_row, factor);
	vec3 c = base;
	float a = params.alpha;
	if (params.mixing_mode == COLORIZE_MIX_MODULATE)
	{
		c = vtx_input.color.rgb * base;
		a = vtx_input.color.a * params.alpha;
	}
	else if (params.mixing_mode == COLORIZE_MIX_ADD)
	{
		c = vtx_input.color.rgb + base;
		a = vtx_input.color.a + params.alpha;
	}
	vtx_input.color.rgb = mix(vtx_input.color.rgb, c, params.color_blend * factor);
	vtx_input.color.a = mix(vtx_input.color.a, a, params.alpha_blend * factor);
}

#endif

// Reading the shared curve texture ("CurveTexture", 128 texels per row, one row per
// baked curve variable): the include of every member with a curve variable, before its
// own include.
// - curve_sample(row, u): the curve's value at u in [0, 1] of its domain (u is clamped),
//   linear between the row's texels (texel j holds the curve at j / 127 of its largest
//   key). A row below 0 (no row was left when it was baked) gives u: the identity.
// - Reads the texels with texelFetch, so no sampler state or filtering decides the
//   value; the texture is bound by its name.
// No version line: the including file sets it.
#ifndef MATERIALS_COMMONS_CURVES_GLSL
#define MATERIALS_COMMONS_CURVES_GLSL

#define CURVE_TEXTURE_WIDTH 128
#define CURVE_TEXTURE_ROWS 256

uniform sampler2D CurveTexture;

float curve_sample(int row, float u)
{
	if (row < 0)
		return u;
	float x = clamp(u, 0.0, 1.0) * float(CURVE_TEXTURE_WIDTH - 1);
	int j = min(int(floor(x)), CURVE_TEXTURE_WIDTH - 2);
	float w = x - float(j);
	int r = min(row, CURVE_TEXTURE_ROWS - 1);
	float a = texelFetch(CurveTexture, ivec2(j, r), 0).r;
	float b = texelFetch(CurveTexture, ivec2(j + 1, r), 0).r;
	return mix(a, b, w);
}

#endif

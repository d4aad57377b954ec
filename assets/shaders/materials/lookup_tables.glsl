// How the global lookup tables are addressed ("s_BRDF", "s_LTC1", "s_LTC2"), as their
// generators (tools/lookup_tables) lay them out. The lobe in all three is GGX with
// alpha = roughness², height-correlated Smith masking-shadowing and Schlick's Fresnel.
// No version line: the including file sets it.
#ifndef MATERIALS_LOOKUP_TABLES_GLSL
#define MATERIALS_LOOKUP_TABLES_GLSL

// "s_BRDF" (256 x 256, rg16f): texel (i, j) holds the split-sum (scale, bias) for
// n.v = (i + 0.5) / 256 and roughness = (j + 0.5) / 256, so the directional albedo of
// the specular lobe is F0 x scale + bias. Texel centres sit at the values themselves:
// sample at (n.v, roughness) directly.
vec2 brdf_lut_uv(float n_dot_v, float roughness)
{
	return vec2(clamp(n_dot_v, 0.0, 1.0), clamp(roughness, 0.0, 1.0));
}

// "s_LTC1", "s_LTC2" (64 x 64, rgba32f): column i holds roughness i / 63, row j the view
// angle whose sqrt(1 - n.v) is j / 63. Texel centres sit at (k + 0.5) / 64, hence the
// scale and bias.
#define LTC_LUT_SIZE 64.0
vec2 ltc_lut_uv(float n_dot_v, float roughness)
{
	vec2 t = vec2(clamp(roughness, 0.0, 1.0), sqrt(1.0 - clamp(n_dot_v, 0.0, 1.0)));
	return t * ((LTC_LUT_SIZE - 1.0) / LTC_LUT_SIZE) + 0.5 / LTC_LUT_SIZE;
}

// An "s_LTC1" texel as the inverse transform, in the shading frame whose Z is the normal
// and whose X leans towards the view (the view lies in the XZ plane).
mat3 ltc_inverse_matrix(vec4 t)
{
	return mat3(vec3(t.x, 0.0, t.y), vec3(0.0, 1.0, 0.0), vec3(t.z, 0.0, t.w));
}

// "s_LTC2": x the lobe's magnitude (Fresnel one), y the part of it weighted by
// (1 - v.h)^5: the lobe's scale for F0 is F0 x x + (1 - F0) x y.
vec3 ltc_fresnel_scale(vec4 t, vec3 f0)
{
	return f0 * t.x + (1.0 - f0) * t.y;
}

#endif

// The frame's listed lights at a point: what arrives from each (colour, falloff, cone,
// projected image, shadow) and the lobe it meets. Shared by the base lighting and the
// volumetric light.
// - Light types: a directional light shines along its direction (its local +Z) from
//   everywhere; point and spot lights from their position, fading with distance as
//   (1 - d / range)^falloff power, or by the falloff gradient's row at d / range when
//   the light has one; a spot light only inside its cone, with a soft rim over the
//   outer tenth of the cone's cosine range.
// - Shadows: a light's shadow views are compare-sampled ("LightShadowmapCmpSamplers",
//   the sample is the shadowed share: the sampler passes where the point lies at or
//   behind the stored depth). A directional light with several views picks its view by
//   the pixel's distance along the camera axis against the cascade splits. A raytraced
//   light reads its r8 shadow buffer ("LightShadowmapSamplers") at the pixel.
// - A point in the air (the volumetric light) takes one compare sample behind a fixed
//   depth offset. A point on a surface is filtered over a few texels and offset by an
//   amount measured in the map's texels at that point (light_surface_visibility).
// - Only the slots the listed lights name are read from the three sampler arrays.
// Needs deferred_shared.glsl and commons.glsl (with LIGHT_PROPERTIES_BINDING) first.
// No version line: the including file sets it.
#ifndef DEFERRED_LIGHT_EVALUATION_GLSL
#define DEFERRED_LIGHT_EVALUATION_GLSL

// 16 lights of 4 views each.
#define LIGHT_SAMPLER_SLOTS 64

uniform sampler2D LightProjectorSamplers[LIGHT_SAMPLER_SLOTS];
uniform sampler2DShadow LightShadowmapCmpSamplers[LIGHT_SAMPLER_SLOTS];
uniform sampler2D LightShadowmapSamplers[LIGHT_SAMPLER_SLOTS];
// The falloff gradients: one row per gradient.
uniform sampler2D s_Gradients;

// Depth offset against self-shadowing of a point in the air, in the shadow view's depth
// units.
#define LIGHT_SHADOW_BIAS 0.0005

// A surface's shadow is read by a 3 x 3 grid of compare samples this many texels apart,
// each of them filtered over 2 x 2 texels: a shadow's edge becomes an even ramp about
// four texels wide. With one sample the edge shows the map's texel steps, and where the
// light meets the surface at a slant those steps are stretched along the slant into
// ragged teeth (the edge of a shadow falling across a column, say).
#define LIGHT_SHADOW_FILTER_STEP 1.0
// Before it is looked up the point moves towards the light by texel x (OFFSET +
// SLOPE_OFFSET x min(tan incidence, MAX_SLOPE)) of the LIGHT_SHADOW_ constants below,
// texel being the world size of one shadow-map texel at the point. The constant part
// absorbs the rasterisation of the map; the sloped part keeps a surface that the light
// meets at a slant out of its own shadow across the filter's reach, including the faces
// just past a smooth-shaded terminator, which lie in the map themselves. Measured in
// texels the offset fits any map resolution, distance and projection, where a fixed
// depth offset is far too large in one place and too small in another.
#define LIGHT_SHADOW_OFFSET 1.0
#define LIGHT_SHADOW_SLOPE_OFFSET 2.0
#define LIGHT_SHADOW_MAX_SLOPE 8.0

// What arrives from one light at a point, before the lobe.
struct LightArrival
{
	vec3 l;          // towards the light
	vec3 radiance;   // colour x intensity x falloff x cone x projected image
	bool lit;        // false: nothing arrives (outside the cone, past the range)
};

bool light_excluded(uint light, uint tag_mask)
{
	return (lights[light].lighting_exclusion_mask & tag_mask) != 0u;
}

// How many shadow views the light has: a view past the first exists when its product
// matrix was written.
bool light_view_written(uint light, int view)
{
	mat4 m = lights[light].view_projection[view];
	return any(notEqual(m[0], vec4(0.0))) || any(notEqual(m[1], vec4(0.0))) || any(notEqual(m[2], vec4(0.0))) ||
	       any(notEqual(m[3], vec4(0.0)));
}

// The shadow view of a point at view_z along the camera axis: one view, or the first
// cascade whose split lies beyond the point; -1 past the last cascade.
int light_shadow_view(uint light, float view_z)
{
	if ((lights[light].flags & LIGHT_FLAG_DIRECTIONAL) == 0u || !light_view_written(light, 1)) return 0;
	for (int v = 0; v < 4; ++v)
	{
		if (v > 0 && !light_view_written(light, v)) break;
		if (view_z <= lights[light].cascade_splits[v]) return v;
	}
	return -1;
}

// Share of the light that reaches the point, 1 lit .. 0 shadowed.
float light_visibility(uint light, vec3 world_position, float view_z, ivec2 pixel)
{
	uint flags = lights[light].flags;
	if ((flags & LIGHT_FLAG_SHADOWS) == 0u) return 1.0;
	if ((flags & LIGHT_FLAG_RAYTRACED) != 0u)
	{
		int slot = lights[light].shadow_view_slots[0];
		if (slot < 0 || slot >= LIGHT_SAMPLER_SLOTS) return 1.0;
		ivec2 size = textureSize(LightShadowmapSamplers[slot], 0);
		return 1.0 - texelFetch(LightShadowmapSamplers[slot], clamp(pixel, ivec2(0), size - 1), 0).r;
	}
	int chosen = light_shadow_view(light, view_z);
	if (chosen < 0) return 1.0;
	// The sampler is indexed by the loop's view, never by the pixel's choice, so the
	// index stays the same across the draw.
	for (int view = 0; view < 4; ++view)
	{
		if (view != chosen) continue;
		int slot = lights[light].shadow_view_slots[view];
		if (slot < 0 || slot >= LIGHT_SAMPLER_SLOTS) return 1.0;
		vec4 p = lights[light].view_projection[view] * vec4(world_position, 1.0);
		if (p.w <= 0.0) return 1.0;
		p.xyz /= p.w;
		vec2 uv = deferred_clip_to_uv(p.xy);
		// Outside the view nothing was drawn: lit.
		if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || p.z > 1.0) return 1.0;
		float shadowed = texture(LightShadowmapCmpSamplers[slot], vec3(uv, p.z - LIGHT_SHADOW_BIAS));
		return 1.0 - shadowed;
	}
	return 1.0;
}

// The direction towards the light from a point.
vec3 light_direction_to(uint light, vec3 world_position)
{
	if ((lights[light].flags & LIGHT_FLAG_DIRECTIONAL) != 0u) return -normalize(lights[light].direction);
	vec3 to_light = lights[light].position - world_position;
	float d = length(to_light);
	return d > 0.0 ? to_light / d : vec3(0.0, 0.0, 1.0);
}

// Share of the light that reaches a point of a surface with the world-space normal n,
// 1 lit .. 0 shadowed: the point is offset towards the light and the map filtered as
// the LIGHT_SHADOW_ constants say.
float light_surface_visibility(uint light, vec3 world_position, vec3 n, float view_z, ivec2 pixel)
{
	uint flags = lights[light].flags;
	if ((flags & LIGHT_FLAG_SHADOWS) == 0u) return 1.0;
	if ((flags & LIGHT_FLAG_RAYTRACED) != 0u) return light_visibility(light, world_position, view_z, pixel);
	int chosen = light_shadow_view(light, view_z);
	if (chosen < 0) return 1.0;
	for (int view = 0; view < 4; ++view)
	{
		if (view != chosen) continue;
		int slot = lights[light].shadow_view_slots[view];
		if (slot < 0 || slot >= LIGHT_SAMPLER_SLOTS) return 1.0;
		mat4 view_projection = lights[light].view_projection[view];
		vec4 centre = view_projection * vec4(world_position, 1.0);
		if (centre.w <= 0.0) return 1.0;
		// The world size of one texel at the point: clip w is the distance along the
		// light's axis for a perspective view and 1 for an orthographic one.
		vec2 size = vec2(textureSize(LightShadowmapCmpSamplers[slot], 0));
		mat4 projection = lights[light].projection[view];
		vec2 scale = abs(vec2(projection[0][0], projection[1][1])) * size;
		float texel = 2.0 * centre.w / max(min(scale.x, scale.y), 1e-6);

		vec3 l = light_direction_to(light, world_position);
		float cos_incidence = clamp(dot(n, l), 0.0, 1.0);
		float tan_incidence = sqrt(1.0 - cos_incidence * cos_incidence) / max(cos_incidence, 1e-4);
		float offset = LIGHT_SHADOW_OFFSET + LIGHT_SHADOW_SLOPE_OFFSET * min(tan_incidence, LIGHT_SHADOW_MAX_SLOPE);
		vec3 q = world_position + l * (offset * texel);
		vec4 p = view_projection * vec4(q, 1.0);
		if (p.w <= 0.0) return 1.0;
		p.xyz /= p.w;
		vec2 uv = deferred_clip_to_uv(p.xy);
		// Outside the view nothing was drawn: lit.
		if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || p.z > 1.0) return 1.0;
		// An offset larger than the point's distance from the near plane stops there.
		float depth = max(p.z, 0.0);
		vec2 spacing = LIGHT_SHADOW_FILTER_STEP / size;
		float shadowed = 0.0;
		for (int y = -1; y <= 1; ++y)
			for (int x = -1; x <= 1; ++x)
				shadowed += texture(LightShadowmapCmpSamplers[slot], vec3(uv + vec2(x, y) * spacing, depth));
		return 1.0 - shadowed / 9.0;
	}
	return 1.0;
}

LightArrival light_arrival(uint light, vec3 world_position)
{
	LightArrival a;
	uint flags = lights[light].flags;
	a.radiance = lights[light].color.rgb * lights[light].intensity;
	a.lit = true;
	if ((flags & LIGHT_FLAG_DIRECTIONAL) != 0u)
	{
		a.l = -normalize(lights[light].direction);
		return a;
	}
	vec3 to_light = lights[light].position - world_position;
	float d = length(to_light);
	a.l = d > 0.0 ? to_light / d : vec3(0.0, 0.0, 1.0);
	float range = lights[light].range;
	float t = range > 0.0 ? d / range : 0.0;
	if (t >= 1.0)
	{
		a.lit = false;
		a.radiance = vec3(0.0);
		return a;
	}
	int row = lights[light].falloff_gradient_row;
	if (row >= 0)
	{
		float rows = float(textureSize(s_Gradients, 0).y);
		a.radiance *= texture(s_Gradients, vec2(t, (float(row) + 0.5) / rows)).rgb;
	}
	else
	{
		a.radiance *= pow(1.0 - t, lights[light].falloff_power);
	}
	if ((flags & LIGHT_FLAG_SPOT) != 0u)
	{
		float c = dot(-a.l, normalize(lights[light].direction));
		float edge = lights[light].cone_cos;
		float cone = smoothstep(edge, edge + 0.1 * (1.0 - edge), c);
		if (c <= edge) a.lit = false;
		a.radiance *= cone;
		if ((flags & LIGHT_FLAG_PROJECTOR) != 0u)
		{
			int slot = lights[light].projector_slot;
			vec4 p = lights[light].view_projection[0] * vec4(world_position, 1.0);
			if (slot >= 0 && slot < LIGHT_SAMPLER_SLOTS && p.w > 0.0)
			{
				vec2 uv = deferred_clip_to_uv(p.xy / p.w);
				a.radiance *= texture(LightProjectorSamplers[slot], uv).rgb * lights[light].projected_image_intensity;
			}
		}
	}
	return a;
}

#endif

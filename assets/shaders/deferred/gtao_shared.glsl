// What the two ambient-occlusion passes agree on: the linear view depth both read, and
// the fixed constants of the occlusion radius and its falloff.
// No version line: the including file sets it.
#ifndef DEFERRED_GTAO_SHARED_GLSL
#define DEFERRED_GTAO_SHARED_GLSL

// The pyramid's reductions keep depths within this share of the radius of the farthest
// of each 2 x 2 block at full weight, fading to nothing over the falloff range: a
// foreground edge does not pull a background texel towards the camera.
#define GTAO_DEPTH_RANGE_SCALE 0.75

// Occluders farther than radius x GTAO_RADIUS_MULTIPLIER count for nothing; those
// nearer than (1 - GTAO_FALLOFF_RANGE) of that distance count in full.
#define GTAO_RADIUS_MULTIPLIER 1.457
#define GTAO_FALLOFF_RANGE 0.615

// Distance along the camera's forward axis of a depth value, from the camera's
// (0, far, near far, far - near) terms.
float gtao_view_z(float depth, vec4 near_far)
{
	return near_far.z / max(near_far.y - depth * near_far.w, 1e-20);
}

#endif

// What the depth generators (from_depth.comp, mask_from_depth.comp) share: how a depth
// value of the camera image becomes a view depth. The dispatch's DeferredParams carry
// the depth image's camera (the generators make it the layer camera around the pass).
// No version line: the including file sets it.
#ifndef POST_TEXTURE_GENERATOR_DEPTH_GLSL
#define POST_TEXTURE_GENERATOR_DEPTH_GLSL

#include <shaders/materials/commons_deferred.glsl>

// The view depth z (distance along the camera's forward axis, world units) of a depth d.
// With P the camera's projection (row r, column c as P[r][c]): clip z = P[2][2] z + P[2][3]
// and clip w = P[3][2] z + P[3][3], so
//   z = (P[2][3] - d P[3][3]) / (d P[3][2] - P[2][2]).
// This holds for perspective (near at d = 0, far at d = 1) and orthographic cameras.
// GLSL indexes matrices by column first: P[r][c] is m[c][r].
float texgen_view_depth(float d)
{
	mat4 m = deferred_params.mProjection;
	float denominator = d * m[2][3] - m[2][2];
	return (m[3][2] - d * m[3][3]) / (abs(denominator) > 1e-30 ? denominator : 1e-30);
}

// The camera's near and far planes from its (0, far, near far, far - near) terms.
float texgen_near_plane()
{
	return deferred_params.vNearFarParams.z / max(deferred_params.vNearFarParams.y, 1e-30);
}

#endif

// The camera records of the deferred renderer's passes, as the program fills them
// (src/engine/renderer/frame/deferred_params.h): byte for byte the same layouts, checked by
// the shader check test.
// - DeferredParams (472 bytes) comes with every compute pass dispatched through the
//   renderer's common dispatch; BasicDeferredParamsBuffer (304 bytes) with the
//   full-screen graphics passes.
// - Matrices are stored row by row and transform column vectors (row_major blocks).
// No version line: the including file sets it.
#ifndef MATERIALS_COMMONS_DEFERRED_GLSL
#define MATERIALS_COMMONS_DEFERRED_GLSL

layout(std140, row_major) uniform DeferredParams
{
	mat4 mProjection;          // without the sub-pixel offset (see vJitter)
	mat4 mProjectionPrev;
	mat4 mCameraWorld;
	mat4 mCameraWorldPrev;
	mat4 mViewInverse;
	mat4 mViewPrev;
	vec3 vCameraPosition;
	float _unused0;
	vec4 vProjectionParams;    // 2t a, 2t, t a, t with t = tan(fov / 2), a = width / height
	vec4 vProjectionParams2;   // the same again
	vec4 vNearFarParams;       // 0, far, near far, far - near
	vec2 vOutputSize;          // of the dispatch, in pixels
	vec2 vOutputInvSize;
	vec2 vJitter;              // the projection's sub-pixel offset
} deferred_params;

struct BasicDeferredParams
{
	mat4 mCamera;              // camera world matrix; identity without a camera
	mat4 mModelview;           // the full-screen plane at z = -1
	mat4 mCameraPrev;          // camera world matrix again
	mat4 mProjection;          // orthographic over the unit quad
	vec4 vProjectionParams;    // 2t a, 2t, t a, t over the render size; zero without a camera
	vec4 vNearFarParams;       // 0, far, near far, far - near; 0, 1, 0, 1 without a camera
	vec3 vCameraPosition;
	float fHasCamera;          // 1 with a camera
};

#endif

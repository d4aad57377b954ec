#pragma once
// The camera records of the deferred renderer's passes, filled on the stack for every use
// and bound by name as CPU data (copied into the frame's constant ring at bind time).
// - DeferredParams ("DeferredParams", 472 bytes): compute passes, through
//   deferredDispatch. BasicDeferredParams ("BasicDeferredParamsBuffer", 304 bytes):
//   full-screen graphics passes.
// - Their offsets are a shader interface: shaders/materials/commons_deferred.glsl
//   declares the same layouts, and a test compares the two.
// - Matrices are stored row by row (math.h). Pure functions, any thread.
#include <cstddef>
#include <cstdint>

#include "engine/core/math.h"

struct Camera;

struct DeferredParams {
  // The camera's projection without its sub-pixel offset (elements 2 and 6 zeroed).
  Matrix projection;
  Matrix previous_projection;  // as it was
  Matrix camera_world;
  Matrix previous_camera_world;
  Matrix inverse_view;  // matInverseAffine of the camera's view
  Matrix previous_view;
  float camera_position[3];
  float unused;
  // 2t a, 2t, t a, t, with t = tan(fov / 2) and a = width / height of the dispatch.
  float projection_terms[4];
  float projection_terms_again[4];
  float depth_terms[4];  // 0, far, near far, far - near
  float size[2];         // of the dispatch
  float inverse_size[2];
  float jitter[2];  // the projection's elements 2 and 6 before they were zeroed
};
static_assert(sizeof(DeferredParams) == 472);
static_assert(offsetof(DeferredParams, projection_terms) == 400);
static_assert(offsetof(DeferredParams, jitter) == 464);

struct BasicDeferredParams {
  Matrix camera_world;  // identity without a camera
  Matrix modelview;     // identity moved to z = -1: the full-screen plane
  Matrix camera_world_again;
  Matrix projection;  // orthographic over the unit quad (-0.5 to 0.5)
  // 2t a, 2t, t a, t with a = RenderSize width / height; zero without a camera.
  float projection_terms[4];
  float depth_terms[4];  // 0, far, near far, far - near; 0, 1, 0, 1 without a camera
  float camera_position[3];
  float has_camera;  // 1 with a camera, else 0
};
static_assert(sizeof(BasicDeferredParams) == 304);
static_assert(offsetof(BasicDeferredParams, has_camera) == 300);

// The record deferredDispatch binds for a dispatch of width x height with the camera and
// the layer's previous camera. The unused word is 0.
void deferredFillParams(DeferredParams& out, const Camera& camera, const Camera& previous, uint32_t width,
                        uint32_t height);
// Fills out for the camera, or for no camera (null); returns out.
BasicDeferredParams& deferredFillBasicParams(BasicDeferredParams& out, const Camera* camera);

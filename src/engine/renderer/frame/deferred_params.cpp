/*
 * Fills the two camera records that shaders read, one for compute dispatches and one for
 * full-screen graphics passes. Both start from zeroed memory and share the helpers for the
 * field-of-view and depth terms, so the two agree on what those terms mean.
 */
#include "engine/renderer/frame/deferred_params.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/core/entity.h"
#include "system/app_state.h"

namespace {

// tan of half the vertical field of view (degrees), in single precision.
float half_fov_tangent(float fov_degrees) {
  return std::tan(fov_degrees / 180.0f * std::numbers::pi_v<float> / 2.0f);
}

void projection_terms(float out[4], float t, float aspect) {
  out[0] = 2.0f * t * aspect;
  out[1] = 2.0f * t;
  out[2] = t * aspect;
  out[3] = t;
}

// For near 0.1 and far 1000 the terms are 0, 1000, 100 and 999.9.
void depth_terms(float out[4], const Camera& camera) {
  out[0] = 0.0f;
  out[1] = camera.far_plane;
  out[2] = camera.near_plane * camera.far_plane;
  out[3] = camera.far_plane - camera.near_plane;
}

}  // namespace

void deferredFillParams(DeferredParams& out, const Camera& camera, const Camera& previous, uint32_t width,
                        uint32_t height) {
  std::memset(&out, 0, sizeof(out));
  out.projection = camera.projection;
  // The temporal passes work on the unjittered projection and undo the offset themselves.
  out.jitter[0] = camera.projection[2];
  out.jitter[1] = camera.projection[6];
  out.projection[2] = 0.0f;
  out.projection[6] = 0.0f;
  // Unlike the current projection, this one keeps its sub-pixel offset.
  out.previous_projection = previous.projection;
  out.camera_world = camera.world;
  out.previous_camera_world = previous.world;
  matInverseAffine(camera.view, out.inverse_view);
  out.previous_view = previous.view;
  std::memcpy(out.camera_position, camera.position, sizeof(out.camera_position));

  // A zero width or height would put infinities or NaN into the record.
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  projection_terms(out.projection_terms, half_fov_tangent(camera.fov), aspect);
  std::memcpy(out.projection_terms_again, out.projection_terms, sizeof(out.projection_terms));
  depth_terms(out.depth_terms, camera);
  out.size[0] = static_cast<float>(width);
  out.size[1] = static_cast<float>(height);
  out.inverse_size[0] = 1.0f / static_cast<float>(width);
  out.inverse_size[1] = 1.0f / static_cast<float>(height);
}

BasicDeferredParams& deferredFillBasicParams(BasicDeferredParams& out, const Camera* camera) {
  std::memset(&out, 0, sizeof(out));
  matIdentity4x4(out.camera_world);
  matIdentity4x4(out.modelview);
  // Element 11 is the z translation, as matrices are stored row by row.
  out.modelview[11] = -1.0f;
  matIdentity4x4(out.camera_world_again);
  matOrtho(out.projection, -0.5f, 0.5f, 0.5f, -0.5f, 100.0f, -100.0f);
  if (!camera) {
    out.depth_terms[1] = 1.0f;
    out.depth_terms[3] = 1.0f;
    return out;
  }
  out.camera_world = camera->world;
  out.camera_world_again = camera->world;
  // Uses RenderSize, whereas deferredFillParams uses the size of the dispatch.
  const float aspect = static_cast<float>(RenderSize.width) / static_cast<float>(RenderSize.height);
  projection_terms(out.projection_terms, half_fov_tangent(camera->fov), aspect);
  depth_terms(out.depth_terms, *camera);
  std::memcpy(out.camera_position, camera->position, sizeof(out.camera_position));
  out.has_camera = 1.0f;
  return out;
}

#include "engine/core/import/gltf_animation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/core/skinned_mesh.h"

namespace {

// Time units per second of the callers' time, and how many durations one period lasts.
constexpr float kTimeScale = 0.01f;
constexpr float kPeriodDurations = 10.0f;

// T x R x S: the rotation's columns scaled, the translation in the last column.
void compose_trs(Matrix& out, const float translation[3], const Matrix& rotation, const float scale[3]) {
  out = matIdentity();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.at(r, c) = rotation.at(r, c) * scale[c];
    out.at(r, 3) = translation[r];
  }
}

// q / |q|, or the fallback when q has no usable length.
void normalise_or(float q[4], const float* fallback) {
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (length > 0.0f && std::isfinite(length)) {
    for (int i = 0; i < 4; ++i) q[i] /= length;
  } else {
    std::copy(fallback, fallback + 4, q);
  }
}

// Samples one channel into out (3 or 4 floats); false when its values cannot hold
// the keys found.
bool sample_channel(const GltfChannel& channel, float u, float out[4]) {
  const bool cubic = channel.interpolation == kGltfCubicSpline;
  const int32_t scale = cubic ? 3 : 1;
  const int32_t width = channel.path == kGltfRotation ? 4 : 3;
  const int32_t stride = channel.keys.floats_per_key;
  if (channel.keys.times.empty() || stride < width) return false;

  KeyframeInterval interval;
  keyframe_find_interval(interval, channel.keys, u, scale);
  // Keys at one time (or times the search cannot order) have no span to move over.
  float f = interval.fraction;
  if (!(interval.t1 > interval.t0) || !std::isfinite(f)) f = 0.0f;
  const size_t needed = static_cast<size_t>(stride) * static_cast<size_t>(scale);
  const size_t i0 = static_cast<size_t>(interval.offset0), i1 = static_cast<size_t>(interval.offset1);
  if (i0 + needed > channel.values.size() || i1 + needed > channel.values.size()) return false;
  const float* v = channel.values.data();

  if (channel.interpolation == kGltfStep) {
    std::copy(v + i0, v + i0 + width, out);
    return true;
  }
  if (!cubic) {
    if (width == 4) {
      quatSlerp(out, f, v + i0, v + i1);
      normalise_or(out, v + i0);
    } else {
      for (int k = 0; k < 3; ++k) out[k] = (1.0f - f) * v[i0 + k] + f * v[i1 + k];
    }
    return true;
  }
  // Cubic spline: in-tangent at i, value at i + stride, out-tangent at i + 2 stride;
  // tangents are per second of key time, so they scale with the interval.
  const float td = interval.t1 - interval.t0;
  const float* p0 = v + i0 + stride;
  const float* p1 = v + i1 + stride;
  float m0[4], m1[4];
  for (int k = 0; k < width; ++k) {
    m0[k] = td * v[i0 + 2 * stride + k];
    m1[k] = td * v[i1 + k];
  }
  if (width == 4) {
    hermite_vec4(out, f, p0, m0, p1, m1);
    normalise_or(out, p0);
  } else {
    hermite_vec3(out, f, p0, m0, p1, m1);
  }
  return true;
}

template <int N>
void hermite(float* out, float t, const float* p0, const float* m0, const float* p1, const float* m1) {
  const float t2 = t * t, t3 = t2 * t;
  const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
  const float h10 = t3 - 2.0f * t2 + t;
  const float h01 = -2.0f * t3 + 3.0f * t2;
  const float h11 = t3 - t2;
  for (int i = 0; i < N; ++i) out[i] = h00 * p0[i] + h10 * m0[i] + h01 * p1[i] + h11 * m1[i];
}

}  // namespace

void hermite_vec3(float out[3], float t, const float p0[3], const float m0[3], const float p1[3], const float m1[3]) {
  hermite<3>(out, t, p0, m0, p1, m1);
}

void hermite_vec4(float out[4], float t, const float p0[4], const float m0[4], const float p1[4], const float m1[4]) {
  hermite<4>(out, t, p0, m0, p1, m1);
}

float gltf_animation_local_time(const GltfAnimation& animation, float time) {
  const float period = animation.duration * kPeriodDurations;
  if (!(period > 0.0f) || !std::isfinite(period)) return 0.0f;
  const float u = std::fmod(time * kTimeScale, period);
  return std::isfinite(u) ? u : 0.0f;
}

void gltf_animation_evaluate(const GltfAnimation& animation, float time) {
  const float u = gltf_animation_local_time(animation, time);
  for (const GltfChannel& channel : animation.channels) {
    GltfNode* node = channel.target;
    if (!node) continue;
    float value[4];
    if (!sample_channel(channel, u, value)) continue;
    switch (channel.path) {
      case kGltfTranslation: std::copy(value, value + 3, node->translation); break;
      case kGltfScale: std::copy(value, value + 3, node->scale); break;
      case kGltfRotation: quatToMatrix(node->rotation, value); break;
      default: break;
    }
  }
  for (GltfNode* node : animation.targets) compose_trs(node->current, node->translation, node->rotation, node->scale);
}

void gltf_node_update_world(GltfNode& node) {
  // Depth first without a stack: down to a child, and back up through the parent to
  // the sibling after the node just finished.
  GltfNode* at = &node;
  size_t next = 0;
  for (;;) {
    if (next < at->children.size()) {
      GltfNode* child = at->children[next];
      matMul4x4Safe(child->current, at->current, child->current);
      at = child;
      next = 0;
      continue;
    }
    if (at == &node || !at->parent) break;
    GltfNode* parent = at->parent;
    const auto& siblings = parent->children;
    // The node's recorded place, when it is right, spares a search of every sibling: a
    // parent of n children would otherwise cost n searches of up to n each per pose. A
    // tree linked without gltf_node_add_child has no places recorded: they are recorded
    // here for all of the parent's children at once, so the walk stays linear.
    if (at->index_in_parent >= siblings.size() || siblings[at->index_in_parent] != at) {
      for (size_t i = 0; i < siblings.size(); ++i) siblings[i]->index_in_parent = i;
    }
    next = at->index_in_parent + 1;
    at = parent;
  }
}

uint32_t gltf_pose_first_skin(SkinnedMesh& mesh, float time, Matrix* joints, uint32_t max_joints) {
  if (mesh.skins.empty() || mesh.animations.empty()) return 0;
  for (const auto& node : mesh.nodes) node->current = node->rest;
  gltf_animation_evaluate(*mesh.animations.front(), time);
  for (GltfNode* root : mesh.roots) gltf_node_update_world(*root);

  const GltfSkin& skin = *mesh.skins.front();
  const uint32_t count = static_cast<uint32_t>(
      std::min<size_t>({skin.joints.size(), skin.inverse_bind_matrices.size(), static_cast<size_t>(max_joints)}));
  // All from the world matrices first: a joint node's own matrix changes only after.
  for (uint32_t j = 0; j < count; ++j) {
    const GltfNode* joint = skin.joints[j];
    joints[j] = joint ? joint->current : matIdentity();
    matMul4x4Safe(skin.inverse_bind_matrices[j], joints[j], joints[j]);
  }
  for (uint32_t j = 0; j < count; ++j)
    if (skin.joints[j]) skin.joints[j]->current = joints[j];
  return count;
}

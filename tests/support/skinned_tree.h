#pragma once
// Node trees, skins and animations built by hand, as the glTF importer leaves them in
// a SkinnedMesh (engine/core/skinned_mesh.h), for tests of posing and skinning; plus
// the translation and rotation matrices they are usually made of.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/skinned_mesh.h"

namespace testsupport {

inline Matrix translation_matrix(float x, float y, float z) {
  Matrix m = matIdentity();
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}

// The rotation about +z by the angle, and its quaternion (x, y, z, w).
inline void quat_z(float out[4], float degrees) {
  const float half = degrees * 0.5f * 3.14159265358979f / 180.0f;
  out[0] = out[1] = 0.0f;
  out[2] = std::sin(half);
  out[3] = std::cos(half);
}
inline Matrix rotation_z_matrix(float degrees) {
  float q[4];
  quat_z(q, degrees);
  Matrix m;
  quatToMatrix(m, q);
  return m;
}

// a x b (b applied first).
inline Matrix matrix_product(const Matrix& a, const Matrix& b) {
  Matrix out;
  matMul4x4Safe(b, a, out);
  return out;
}

struct SkinnedTree {
  SkinnedMesh mesh;

  // A node under the parent (a root for null) whose rest matrix is the given one; its
  // translation field is the rest matrix's.
  GltfNode* Node(GltfNode* parent, const Matrix& rest = matIdentity()) {
    auto node = std::make_unique<GltfNode>();
    node->rest = node->current = rest;
    for (int k = 0; k < 3; ++k) node->translation[k] = rest.at(k, 3);
    GltfNode* raw = node.get();
    if (parent) {
      gltf_node_add_child(*parent, *raw);
    } else {
      mesh.roots.push_back(raw);
    }
    mesh.nodes.push_back(std::move(node));
    return raw;
  }
  // The first animation, made on first use.
  GltfAnimation& Animation() {
    if (mesh.animations.empty()) mesh.animations.push_back(std::make_unique<GltfAnimation>());
    return *mesh.animations.front();
  }
  // A channel of the first animation; the duration grows to its last key.
  void Channel(GltfNode* target, int32_t path, int32_t interpolation, std::vector<float> times,
               std::vector<float> values) {
    GltfAnimation& animation = Animation();
    GltfChannel channel;
    channel.target = target;
    channel.path = path;
    channel.interpolation = interpolation;
    channel.keys.floats_per_key = path == kGltfRotation ? 4 : 3;
    for (float t : times) animation.duration = std::max(animation.duration, t);
    channel.keys.times = std::move(times);
    channel.values = std::move(values);
    animation.channels.push_back(std::move(channel));
    if (target && std::find(animation.targets.begin(), animation.targets.end(), target) == animation.targets.end())
      animation.targets.push_back(target);
  }
  GltfSkin& Skin(std::vector<GltfNode*> joints, std::vector<Matrix> inverse_binds) {
    auto skin = std::make_unique<GltfSkin>();
    skin->joints = std::move(joints);
    skin->inverse_bind_matrices = std::move(inverse_binds);
    mesh.skins.push_back(std::move(skin));
    return *mesh.skins.back();
  }
};

}  // namespace testsupport

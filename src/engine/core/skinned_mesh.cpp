/*
 * Turns a parsed glTF document into nodes, skins and animations that hold their own copies of its
 * data. Nodes are loaded first, because skins and channels find them by the file's node index and
 * keep raw pointers to them; entry i of the node list must therefore stay node i of the file.
 * gltf_build_skinned_mesh runs the three loaders in order, then ties skins to nodes and gathers
 * the roots.
 */
#include "engine/core/skinned_mesh.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/geometry/import/gltf_parser.h"
#include "system/log.h"

namespace {

// The result may point into name, so it is valid only while that string lives unchanged.
const char* name_or_unnamed(const std::string& name) { return name.empty() ? "<unnamed>" : name.c_str(); }

// The file writes matrices column by column; Matrix keeps rows.
Matrix from_column_major(const float m[16]) {
  Matrix out;
  for (int r = 0; r < 4; ++r) {
    // Column c starts at element c * 4: element 12, the x translation, lands in row 0, column 3.
    for (int c = 0; c < 4; ++c) out.at(r, c) = m[c * 4 + r];
  }
  return out;
}

// T x R x S: the rotation's columns scaled, the translation in the last column.
Matrix compose_trs(const float translation[3], const Matrix& rotation, const float scale[3]) {
  Matrix out = matIdentity();
  for (int r = 0; r < 3; ++r) {
    // Scaling the columns applies the scale before the rotation: a scale of (2, 1, 1) doubles
    // column 0 and leaves the others.
    for (int c = 0; c < 3; ++c) out.at(r, c) = rotation.at(r, c) * scale[c];
    out.at(r, 3) = translation[r];
  }
  return out;
}

int32_t interpolation_of(gltfp::Interpolation interpolation) {
  switch (interpolation) {
    case gltfp::Interpolation::kStep: return kGltfStep;
    case gltfp::Interpolation::kCubicSpline: return kGltfCubicSpline;
    // Also takes kUnknown, but cgltf_load_animations skips such channels before calling this.
    default: return kGltfLinear;
  }
}

int32_t path_of(gltfp::TargetPath path) {
  switch (path) {
    case gltfp::TargetPath::kRotation: return kGltfRotation;
    case gltfp::TargetPath::kScale: return kGltfScale;
    // Other paths would end up as translation, so the caller must let through only the three that
    // move a node.
    default: return kGltfTranslation;
  }
}

std::vector<float> unpack(const gltfp::Document& file, int32_t accessor) {
  // The first call, without a buffer, only yields the number of floats; the second fills the
  // vector sized by it.
  std::vector<float> out(file.unpack_floats(accessor, nullptr, 0));
  file.unpack_floats(accessor, out.data(), out.size());
  return out;
}

}  // namespace

void gltf_node_add_child(GltfNode& parent, GltfNode& child) {
  child.parent = &parent;
  // Read before the push, when the size is the new child's place: a third child gets 2.
  child.index_in_parent = parent.children.size();
  parent.children.push_back(&child);
}

std::vector<std::unique_ptr<GltfNode>> cgltf_load_nodes(const gltfp::Document& file) {
  std::vector<std::unique_ptr<GltfNode>> nodes;
  nodes.reserve(file.nodes.size());
  for (const gltfp::Node& source : file.nodes) {
    auto node = std::make_unique<GltfNode>();
    node->name = name_or_unnamed(source.name);
    if (source.has_matrix) {
      // A matrix node keeps the default translation, rotation and scale.
      node->rest = from_column_major(source.matrix);
    } else {
      if (source.has_translation) std::copy(source.translation, source.translation + 3, node->translation);
      if (source.has_scale) std::copy(source.scale, source.scale + 3, node->scale);
      // The rotation is kept as a matrix; a node without one keeps the identity.
      if (source.has_rotation) quatToMatrix(node->rotation, source.rotation);
      node->rest = compose_trs(node->translation, node->rotation, node->scale);
    }
    node->current = node->rest;
    nodes.push_back(std::move(node));
  }
  // A second pass, because a child may come later in the file than its parent and has to exist
  // before it is linked.
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (int32_t child : file.nodes[i].children) gltf_node_add_child(*nodes[i], *nodes[child]);
  }
  return nodes;
}

std::vector<std::unique_ptr<GltfSkin>> cgltf_load_skin(const gltfp::Document& file,
                                                        const std::vector<std::unique_ptr<GltfNode>>& nodes) {
  std::vector<std::unique_ptr<GltfSkin>> skins;
  skins.reserve(file.skins.size());
  for (const gltfp::Skin& source : file.skins) {
    auto skin = std::make_unique<GltfSkin>();
    skin->name = source.name.empty() ? " <unnamned>" : source.name;
    // Both lists get one entry per joint, so index j means the same joint in each.
    skin->inverse_bind_matrices.resize(source.joints.size());
    skin->joints.resize(source.joints.size());
    for (size_t j = 0; j < source.joints.size(); ++j) {
      const gltfp::Node& joint = file.nodes[source.joints[j]];
      LOG_INFO("  Loading joint:%s", name_or_unnamed(joint.name));
      Matrix matrix = matIdentity();
      float column_major[16];
      // The identity stays both when the skin names no accessor and when reading this joint's
      // matrix fails.
      if (source.inverse_bind_matrices >= 0 &&
          file.read_float(source.inverse_bind_matrices, j, column_major, 16)) {
        matrix = from_column_major(column_major);
      }
      // Times the Y mirror diag(1, -1, 1, 1): column 1 negated.
      for (int r = 0; r < 4; ++r) matrix.at(r, 1) = -matrix.at(r, 1);
      // With the mirror on the right, a column vector has its y flipped first and then goes
      // through the inverse bind matrix.
      skin->inverse_bind_matrices[j] = matrix;
      // The nodes are separate heap objects, so this pointer survives moving the vector that owns
      // them.
      skin->joints[j] = nodes[source.joints[j]].get();
    }
    skins.push_back(std::move(skin));
  }
  return skins;
}

std::vector<std::unique_ptr<GltfAnimation>> cgltf_load_animations(
    const gltfp::Document& file, const std::vector<std::unique_ptr<GltfNode>>& nodes) {
  std::vector<std::unique_ptr<GltfAnimation>> animations;
  animations.reserve(file.animations.size());
  for (const gltfp::Animation& source : file.animations) {
    auto animation = std::make_unique<GltfAnimation>();
    animation->name = name_or_unnamed(source.name);
    // The set only tells whether a node was seen; the order of first use is kept by the targets
    // vector.
    std::unordered_set<const GltfNode*> targeted;
    for (const gltfp::AnimationChannel& channel_source : source.channels) {
      const gltfp::AnimationSampler& sampler = source.samplers[channel_source.sampler];
      const bool moves_node = channel_source.path == gltfp::TargetPath::kTranslation ||
                              channel_source.path == gltfp::TargetPath::kRotation ||
                              channel_source.path == gltfp::TargetPath::kScale;
      if (!moves_node || sampler.interpolation == gltfp::Interpolation::kUnknown) continue;
      GltfChannel channel;
      // A channel without a target is kept and still counts towards the duration, but adds nothing
      // to targets.
      channel.target = channel_source.target_node >= 0 ? nodes[channel_source.target_node].get() : nullptr;
      channel.interpolation = interpolation_of(sampler.interpolation);
      channel.path = path_of(channel_source.path);
      channel.keys.times = unpack(file, sampler.input);
      // Floats per unpacked element: the unpacking has already removed any padding.
      channel.keys.floats_per_key =
          static_cast<int32_t>(gltfp::num_components(file.accessors[sampler.output].type));
      // A cubic spline stores three elements per key, so two rotation keys give 2 x 3 x 4 = 24
      // floats here while floats_per_key stays 4.
      channel.values = unpack(file, sampler.output);
      // The duration is the latest key time itself: the input's "max" is optional.
      for (float time : channel.keys.times) {
        // An infinite or NaN time is passed over. Channels ending at 1.25 and 2 give a duration of
        // 2.
        if (std::isfinite(time)) animation->duration = std::max(animation->duration, time);
      }
      // Saved first, because channel is moved from on the next line.
      GltfNode* target = channel.target;
      animation->channels.push_back(std::move(channel));
      if (target && targeted.insert(target).second) animation->targets.push_back(target);
    }
    animations.push_back(std::move(animation));
  }
  return animations;
}

std::unique_ptr<SkinnedMesh> gltf_build_skinned_mesh(const gltfp::Document& file) {
  auto mesh = std::make_unique<SkinnedMesh>();
  mesh->nodes = cgltf_load_nodes(file);
  mesh->skins = cgltf_load_skin(file, mesh->nodes);
  mesh->animations = cgltf_load_animations(file, mesh->nodes);
  // Needs the loaders' results: the skins must exist to be pointed at, and cgltf_load_nodes has
  // already set the parents that decide which nodes are roots.
  for (size_t i = 0; i < mesh->nodes.size(); ++i) {
    GltfNode* node = mesh->nodes[i].get();
    if (file.nodes[i].skin >= 0) node->skin = mesh->skins[file.nodes[i].skin].get();
    if (!node->parent) mesh->roots.push_back(node);
  }
  return mesh;
}

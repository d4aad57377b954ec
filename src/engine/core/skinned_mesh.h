#pragma once
// A glTF file's node tree, skins and animation channels, built from the parsed file
// when it is loaded so that they outlive it: skinning poses the tree whenever a skinned
// object of the file is drawn.
// - One GltfNode per node, one GltfSkin per skin and one GltfAnimation (with its
//   channels) per animation, all owned by the file's SkinnedMesh, which the importer
//   makes for every loaded file (also one without skins or animations) and keeps for
//   the rest of the run; the level-0 object of each of the file's meshes points to it.
// - Matrices are stored row by row (Matrix) and products are meant for column vectors.
// - Built on the loading thread; from then on main thread only: posing overwrites the
//   nodes' current matrices on every call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"

namespace gltfp {
struct Document;
}
struct Object;
struct Resource;
struct GltfSkin;

struct GltfNode {
  std::string name;  // the node's name, or "<unnamed>"
  std::vector<GltfNode*> children;  // in the file's order
  GltfNode* parent = nullptr;       // null for a root
  // The node's place in its parent's children (gltf_node_add_child sets it), so that a
  // walk of the tree goes on to the next sibling without searching a wide parent.
  size_t index_in_parent = 0;
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float translation[3] = {0.0f, 0.0f, 0.0f};
  Matrix rotation = matIdentity();  // of the node's quaternion
  // Equals the rest matrix after loading; posing overwrites it with the local, then the
  // world, then (for joints) the joint matrix.
  Matrix current = matIdentity();
  Matrix rest = matIdentity();  // the node's local matrix as the file gives it
  Resource* mesh = nullptr;     // the mesh Resource of the node's mesh (set by the importer)
  GltfSkin* skin = nullptr;
};

struct GltfSkin {
  std::string name;  // the skin's name, or " <unnamned>"
  // One per joint: the file's inverse bind matrix (identity when the skin has none)
  // times the Y mirror diag(1, -1, 1, 1).
  std::vector<Matrix> inverse_bind_matrices;
  std::vector<GltfNode*> joints;  // in the order the vertices' joint indices refer to
};

enum GltfInterpolation : int32_t { kGltfLinear = 0, kGltfStep = 1, kGltfCubicSpline = 2 };
enum GltfPath : int32_t { kGltfTranslation = 0, kGltfRotation = 1, kGltfScale = 2 };

struct GltfChannel {
  GltfNode* target = nullptr;  // null when the channel names no node
  // The key times, increasing, and the floats of one output element: 3 for translation
  // and scale, 4 for rotation (whatever the file's stride or component type).
  AnimationKeyTimes keys;
  // The output unpacked as floats (integers normalised), floats_per_key per element;
  // a cubic-spline key holds in-tangent, value and out-tangent, in that order.
  std::vector<float> values;
  int32_t interpolation = kGltfLinear;
  int32_t path = kGltfTranslation;
};

struct GltfAnimation {
  std::string name;                // the animation's name, or "<unnamed>"
  std::vector<GltfNode*> targets;  // every node a channel targets, once, in first-use order
  std::vector<GltfChannel> channels;
  float duration = 0.0f;  // the latest key time of any channel, at least 0
};

// Posed and skinned on the GPU by the renderer's skinning pass
// (engine/renderer/passes/apply_skinning), which records it with the renderer's binding
// chain: callers sit in the renderer or above. See that header for the rules.
struct SkinnedMesh {
  std::vector<GltfNode*> roots;  // the nodes without parent, in file order
  std::vector<std::unique_ptr<GltfNode>> nodes;  // every node, in file order
  std::vector<std::unique_ptr<GltfAnimation>> animations;
  std::vector<std::unique_ptr<GltfSkin>> skins;
};

// Appends the child to the parent's children and sets the child's parent and place.
void gltf_node_add_child(GltfNode& parent, GltfNode& child);

// Node i of the file is entry i. Names, transforms, parents and children are set.
std::vector<std::unique_ptr<GltfNode>> cgltf_load_nodes(const gltfp::Document& file);
// Skin i of the file is entry i; logs "  Loading joint:%s" for every joint.
std::vector<std::unique_ptr<GltfSkin>> cgltf_load_skin(const gltfp::Document& file,
                                                        const std::vector<std::unique_ptr<GltfNode>>& nodes);
// Channels that animate morph weights, or whose interpolation is none of linear, step
// and cubic spline, are left out (they must not move a node).
std::vector<std::unique_ptr<GltfAnimation>> cgltf_load_animations(
    const gltfp::Document& file, const std::vector<std::unique_ptr<GltfNode>>& nodes);

// The file's SkinnedMesh: the three above, each node's skin set and the roots gathered.
// The nodes' meshes are left for the importer to set.
std::unique_ptr<SkinnedMesh> gltf_build_skinned_mesh(const gltfp::Document& file);

#pragma once
// Posing a glTF file's node tree (SkinnedMesh) on the CPU: sampling an animation's
// channels at a time, turning local matrices into world matrices, and the joint
// matrices of a skin that skinning uploads.
// - Times are in the caller's units: the local time is fmod(time x 0.01, duration x 10)
//   (C fmod, so a negative time poses the first keys). Within one period the animation
//   plays over [0, duration) and then holds its last keys. A duration of 0 (or a time
//   that is not finite) gives local time 0.
// - No NaN reaches a matrix: two keys at the same time give fraction 0, and a slerp or
//   Hermite quaternion of length 0 keeps the key quaternion of the interval's start.
//   Step rotations stay unnormalised, as the file writes them; linear and cubic ones
//   are normalised.
// - Nothing here allocates: posing runs whenever a skinned object is drawn.
// - Main thread only: posing overwrites the nodes' translation, rotation, scale and
//   current matrices.
#include <cstdint>

#include "engine/core/math.h"

struct GltfAnimation;
struct GltfNode;
struct SkinnedMesh;

// The joint matrices one skinning call can carry (the parameter buffer's room).
inline constexpr uint32_t kMaxSkinningJoints = 1024;

// Cubic Hermite interpolation per component: h00 p0 + h10 m0 + h01 p1 + h11 m1 with
// h00 = 2t^3 - 3t^2 + 1, h10 = t^3 - 2t^2 + t, h01 = -2t^3 + 3t^2, h11 = t^3 - t^2.
void hermite_vec3(float out[3], float t, const float p0[3], const float m0[3], const float p1[3], const float m1[3]);
void hermite_vec4(float out[4], float t, const float p0[4], const float m0[4], const float p1[4], const float m1[4]);

// The local time the animation is sampled at for a caller's time (see above).
float gltf_animation_local_time(const GltfAnimation& animation, float time);

// Samples every channel that has a target node at the time and writes the result into
// the node's translation, rotation matrix or scale; then every targeted node's current
// matrix becomes T x R x S. Untargeted nodes keep their current matrix. A channel whose
// values are too short for its keys is skipped.
void gltf_animation_evaluate(const GltfAnimation& animation, float time);

// Depth first below the node, each child in order: child's current := node's current x
// child's current. Applied to a root it turns the local matrices of its tree into world
// matrices (the root's own matrix is its world matrix). Any depth: no recursion.
void gltf_node_update_world(GltfNode& node);

// The pose of the file's first skin at the time, with its first animation: every node
// back to its rest matrix, the animation sampled, world matrices for every root, then
// joint j's matrix := world matrix of joint node j x inverse bind matrix j, for the
// first min(joint count, max_joints) joints, written into joints[] and, once all are
// computed, into the joint nodes' current matrices (a node listed twice as a joint ends
// with the later of its matrices; the array keeps both). Returns the number written; 0
// (nothing touched) when the mesh has no skin or no animation.
uint32_t gltf_pose_first_skin(SkinnedMesh& mesh, float time, Matrix* joints, uint32_t max_joints);

// Posing a node tree on the CPU: the local time of a caller's time, step, linear and
// cubic-spline sampling of translation, rotation and scale (tangents scaled by the key
// interval, step rotations unnormalised), keys at one time and an animation of duration
// 0 without NaN, zero-length quaternions, world matrices of a node chain (and of a chain
// too deep for recursion), and the joint matrices of a skin (from final world matrices,
// a node listed twice, the joint clamp).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/import/gltf_animation.h"
#include "engine/core/math.h"
#include "engine/core/skinned_mesh.h"
#include "support/skinned_tree.h"

namespace {

using testsupport::SkinnedTree;

Matrix translation(float x, float y, float z) { return testsupport::translation_matrix(x, y, z); }
Matrix rotation_z(float degrees) { return testsupport::rotation_z_matrix(degrees); }
Matrix product(const Matrix& a, const Matrix& b) { return testsupport::matrix_product(a, b); }

// Checks all 16 elements, including those a row's expected values don't cover, so a NaN or
// infinity in the bottom row or the translation column fails a test that compares just the upper
// 3x3.
bool all_finite(const Matrix& m) {
  for (float v : m.m)
    if (!std::isfinite(v)) return false;
  return true;
}

// The tolerance is absolute, 1e-5 per element, which suits the small values used here. The failure
// text gives `what` and the flat index into `m`, not a row and column.
void expect_matrix_near(const Matrix& actual, const Matrix& expected, const std::string& what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << what << " element " << i;
}

// The caller's time is divided by 100 to get seconds, and starts over at 1000 x duration in the
// caller's units, which is ten durations. With a duration of 2 s, 1500 gives 15 s, well past the
// last key and not wrapped, while 2050 is 50 past the wrap at 2000 and gives 0.5 s. A duration of
// 0 and a time that isn't finite both give 0.
TEST(GltfAnimation, LocalTimeWrapsEveryTenDurations) {
  struct Row {
    const char* name;
    float duration;  // seconds
    float time;      // caller's units (hundredths of a second)
    float expected;
  } rows[] = {
      {"time 0", 2.0f, 0.0f, 0.0f},
      {"inside the keys", 2.0f, 150.0f, 1.5f},
      {"100 x duration: the last key time", 2.0f, 200.0f, 2.0f},
      {"between 100 x and 1000 x duration: past the keys", 2.0f, 1500.0f, 15.0f},
      {"1000 x duration starts over", 2.0f, 2000.0f, 0.0f},
      {"after starting over", 2.0f, 2050.0f, 0.5f},
      {"negative time stays negative", 2.0f, -50.0f, -0.5f},
      {"duration 0", 0.0f, 150.0f, 0.0f},
      {"infinite time", 2.0f, INFINITY, 0.0f},
      {"NaN time", 2.0f, NAN, 0.0f},
  };
  for (const Row& row : rows) {
    // The animation has no channels: the local time is worked out from the duration and the
    // caller's time alone.
    GltfAnimation animation;
    animation.duration = row.duration;
    EXPECT_NEAR(gltf_animation_local_time(animation, row.time), row.expected, 1e-5f) << row.name;
  }
}

// Fraction 0 must return p0 and fraction 1 must return p1 whatever the tangents are. That is why
// the tangents are large and nonzero here: a tangent weight that fails to vanish at an end shows
// up at once.
TEST(GltfAnimation, HermiteBasis) {
  // At the ends the values, in the middle the classic weights 1/2, 1/8, 1/2, -1/8.
  const float p0[4] = {1, 2, 3, 4}, m0[4] = {8, 0, 0, 8}, p1[4] = {5, 6, 7, 8}, m1[4] = {0, 8, 0, 8};
  float out[4];
  hermite_vec4(out, 0.0f, p0, m0, p1, m1);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], p0[i]);
  hermite_vec4(out, 1.0f, p0, m0, p1, m1);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], p1[i]);
  hermite_vec3(out, 0.5f, p0, m0, p1, m1);
  // Each component isolates a part of the formula: x has just the out-tangent (0.5 + 1 + 2.5 = 4),
  // y just the in-tangent (1 + 3 - 1 = 3), and z neither (1.5 + 3.5 = 5). Swapped tangents or a
  // wrong sign on the last weight would therefore change x or y.
  const float expected[3] = {0.5f * 1 + 0.125f * 8 + 0.5f * 5, 0.5f * 2 + 0.5f * 6 - 0.125f * 8, 0.5f * 3 + 0.5f * 7};
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

// One channel on one node, sampled at a time; the node's translation, scale or
// rotation matrix afterwards.
TEST(GltfAnimation, ChannelsSampleAsTheirInterpolationSays) {
  // A quaternion holds the sine and cosine of half its angle, so the 45 degree constants use pi/8
  // and the 90 degree ones pi/4. Halfway from no turn to 90 degrees is 45 degrees, whose matrix
  // entries follow from c45 and s45: c*c - s*s is cos 45 and 2*s*c is sin 45.
  const float s45 = std::sin(3.14159265f / 8.0f), c45 = std::cos(3.14159265f / 8.0f);
  const float s90 = std::sin(3.14159265f / 4.0f), c90 = std::cos(3.14159265f / 4.0f);
  struct Row {
    const char* name;
    int32_t path;
    int32_t interpolation;
    // Key times are in seconds, while `time` below is in the caller's hundredths, so 150 falls
    // halfway between the keys at 1 and 2.
    std::vector<float> times;
    // Three floats per key for translation and scale, four (x, y, z, w) for rotation. A
    // cubic-spline key holds three such groups in the order in-tangent, value, out-tangent. The 9s
    // in the cubic translation row are the first key's in-tangent and the last key's out-tangent,
    // which must not affect the result: x is 0.5 + 2/8 = 0.75 and y is -2/8 = -0.25.
    std::vector<float> values;
    float time;
    std::vector<float> expected;  // translation or scale; for rotation the matrix's row-major upper 3x3
  } rows[] = {
      {"step translation holds the earlier key", kGltfTranslation, kGltfStep, {0, 1, 2},
       {0, 0, 0, 1, 2, 3, 4, 5, 6}, 150.0f, {1, 2, 3}},
      {"linear translation", kGltfTranslation, kGltfLinear, {0, 1, 2}, {0, 0, 0, 1, 2, 3, 4, 5, 6}, 150.0f,
       {2.5f, 3.5f, 4.5f}},
      {"time 0: the first keys", kGltfTranslation, kGltfLinear, {0, 1, 2}, {7, 7, 7, 1, 2, 3, 4, 5, 6}, 0.0f,
       {7, 7, 7}},
      {"100 x duration: the last keys", kGltfTranslation, kGltfLinear, {0, 1, 2}, {7, 7, 7, 1, 2, 3, 4, 5, 6},
       200.0f, {4, 5, 6}},
      {"past the keys: the last keys held", kGltfTranslation, kGltfLinear, {0, 1, 2}, {7, 7, 7, 1, 2, 3, 4, 5, 6},
       1999.0f, {4, 5, 6}},
      {"1000 x duration: the first keys again", kGltfTranslation, kGltfLinear, {0, 1, 2},
       {7, 7, 7, 1, 2, 3, 4, 5, 6}, 2000.0f, {7, 7, 7}},
      {"negative time: the first keys", kGltfTranslation, kGltfLinear, {0, 1, 2}, {7, 7, 7, 1, 2, 3, 4, 5, 6},
       -50.0f, {7, 7, 7}},
      {"first key after 0: the first keys before it", kGltfTranslation, kGltfLinear, {1, 2},
       {7, 7, 7, 1, 2, 3}, 50.0f, {7, 7, 7}},
      // Keys at 0 and 2 s: out-tangent (1, 0, 0) and in-tangent (0, 1, 0) scaled by 2,
      // at the middle weights 1/8 and -1/8.
      {"cubic translation, tangents scaled by the interval", kGltfTranslation, kGltfCubicSpline, {0, 2},
       {9, 9, 9, 0, 0, 0, 1, 0, 0, /* key 1 */ 0, 1, 0, 1, 0, 0, 9, 9, 9}, 100.0f, {0.75f, -0.25f, 0.0f}},
      {"linear scale", kGltfScale, kGltfLinear, {0, 2}, {1, 1, 1, 3, 5, 7}, 100.0f, {2, 3, 4}},
      {"cubic scale at a key", kGltfScale, kGltfCubicSpline, {0, 2},
       {0, 0, 0, 2, 2, 2, 0, 0, 0, /* key 1 */ 0, 0, 0, 4, 4, 4, 0, 0, 0}, 200.0f, {4, 4, 4}},
      {"equal key times: fraction 0 at the shared time", kGltfTranslation, kGltfLinear, {0, 1, 1, 2},
       {0, 0, 0, 1, 1, 1, 5, 5, 5, 6, 6, 6}, 100.0f, {1, 1, 1}},
      {"duration 0: the first key", kGltfTranslation, kGltfLinear, {0, 0}, {3, 4, 5, 6, 7, 8}, 500.0f, {3, 4, 5}},
      // (0, 0, 2, 0) as written: 1 - 2(y^2 + z^2) = -7 on the diagonal's first element.
      {"step rotation stays unnormalised", kGltfRotation, kGltfStep, {0, 2}, {0, 0, 2, 0, 0, 0, 0, 1}, 100.0f,
       {-7, 0, 0, 0, -7, 0, 0, 0, 1}},
      {"linear rotation is normalised", kGltfRotation, kGltfLinear, {0, 2}, {0, 0, 2, 0, 0, 0, 2, 0}, 100.0f,
       {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
      {"linear rotation slerps", kGltfRotation, kGltfLinear, {0, 2}, {0, 0, 0, 1, 0, 0, s90, c90}, 100.0f,
       {c45 * c45 - s45 * s45, -2 * s45 * c45, 0, 2 * s45 * c45, c45 * c45 - s45 * s45, 0, 0, 0, 1}},
      {"cubic rotation is normalised", kGltfRotation, kGltfCubicSpline, {0, 2},
       {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, /* key 1 */ 0, 0, 0, 0, 0, 0, s90, c90, 0, 0, 0, 0}, 100.0f,
       {c45 * c45 - s45 * s45, -2 * s45 * c45, 0, 2 * s45 * c45, c45 * c45 - s45 * s45, 0, 0, 0, 1}},
      // Opposite keys and flat tangents meet at 0 in the middle: the first key stays.
      {"zero-length Hermite quaternion keeps the key", kGltfRotation, kGltfCubicSpline, {0, 2},
       {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, /* key 1 */ 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0}, 100.0f,
       {-1, 0, 0, 0, -1, 0, 0, 0, 1}},
      {"zero-length slerp keeps the key", kGltfRotation, kGltfLinear, {0, 2}, {0, 0, 0, 0, 0, 0, 0, 0}, 100.0f,
       {1, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh tree for each row, so that no channel or sampled value carries over from the row
    // before.
    SkinnedTree tree;
    GltfNode* node = tree.Node(nullptr);
    tree.Channel(node, row.path, row.interpolation, row.times, row.values);
    gltf_animation_evaluate(tree.Animation(), row.time);
    // Tested apart from the sampled value, because `current` is the matrix built from translation,
    // rotation and scale together, and the rows with zero-length quaternions or equal key times
    // could bring a NaN into it.
    EXPECT_TRUE(all_finite(node->current));
    // Rotation is kept as a matrix on the node, so it is compared row by row with the nine
    // expected numbers. Translation and scale are plain arrays of three floats.
    if (row.path == kGltfRotation) {
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(node->rotation.at(r, c), row.expected[r * 3 + c], 1e-5f) << r << c;
    } else {
      const float* got = row.path == kGltfScale ? node->scale : node->translation;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], row.expected[k], 1e-5f) << k;
    }
  }
}

// Evaluating rebuilds `current` as translation x rotation x scale for a node that a channel
// targets, and leaves the `current` of an untargeted node as it was.
TEST(GltfAnimation, TargetsBecomeTrsAndOthersKeepTheirMatrix) {
  SkinnedTree tree;
  GltfNode* moved = tree.Node(nullptr, translation(1, 2, 3));
  moved->scale[0] = moved->scale[1] = moved->scale[2] = 2.0f;  // the file's scale, kept
  GltfNode* still = tree.Node(nullptr, translation(4, 5, 6));
  // Differs from the matrix the node was made with, so that resetting an untargeted node to (4, 5,
  // 6) would be noticed.
  still->current = translation(9, 9, 9);
  // Only the rotation is animated: translation and scale stay the node's own.
  const float s = std::sin(3.14159265f / 4.0f), c = std::cos(3.14159265f / 4.0f);
  // A single step key at 0 s, a quarter turn about z, is enough to make the node a target.
  tree.Channel(moved, kGltfRotation, kGltfStep, {0}, {0, 0, s, c});
  gltf_animation_evaluate(tree.Animation(), 0.0f);
  Matrix expected = product(product(translation(1, 2, 3), rotation_z(90)), matIdentity());
  // Doubling the upper 3x3 is the same as multiplying by a scale of 2 on the right. The
  // translation column stays (1, 2, 3), because scale is applied before translation.
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) expected.at(r, k) *= 2.0f;
  expect_matrix_near(moved->current, expected, "animated node");
  expect_matrix_near(still->current, translation(9, 9, 9), "untargeted node");
}

// A cubic-spline channel needs keys x 3 groups x 3 floats, here 2 x 3 x 3 = 18, and this one has
// 6. The six would do for a linear channel, so the length has to be checked against the
// interpolation. The node then keeps its own translation.
TEST(GltfAnimation, ShortValuesSkipTheChannel) {
  SkinnedTree tree;
  GltfNode* node = tree.Node(nullptr, translation(1, 2, 3));
  tree.Channel(node, kGltfTranslation, kGltfCubicSpline, {0, 1}, {0, 0, 0, 5, 5, 5});  // needs 18 floats
  gltf_animation_evaluate(tree.Animation(), 50.0f);
  EXPECT_FLOAT_EQ(node->translation[0], 1.0f);
  EXPECT_TRUE(all_finite(node->current));
}

TEST(GltfAnimation, WorldMatricesOfANodeChain) {
  SkinnedTree tree;
  GltfNode* root = tree.Node(nullptr, translation(1, 0, 0));
  GltfNode* arm = tree.Node(root, product(translation(0, 1, 0), rotation_z(90)));
  // The arm stands at (1, 1, 0) turned by 90 degrees, which turns the hand's offset (1, 0, 0) into
  // (0, 1, 0), so the hand ends at (1, 2, 0). Multiplying parent and child in the wrong order
  // would give another place.
  GltfNode* hand = tree.Node(arm, translation(1, 0, 0));
  GltfNode* sibling = tree.Node(root, translation(0, 0, 5));
  GltfNode* other_root = tree.Node(nullptr, translation(0, 0, 7));
  // An update covers one root and what hangs below it, so a mesh with several roots needs a call
  // for each.
  for (GltfNode* r : tree.mesh.roots) gltf_node_update_world(*r);

  struct Row {
    const char* name;
    const GltfNode* node;
    Matrix expected;
  } rows[] = {
      {"root keeps its local matrix", root, translation(1, 0, 0)},
      {"child", arm, product(translation(1, 1, 0), rotation_z(90))},
      {"grandchild turned by its parent", hand, product(translation(1, 2, 0), rotation_z(90))},
      {"sibling does not see its brother", sibling, translation(1, 0, 5)},
      {"second root", other_root, translation(0, 0, 7)},
  };
  for (const Row& row : rows) expect_matrix_near(row.node->current, row.expected, row.name);
}

// One stack frame per level could overflow the stack at this depth, so the walk down the tree must
// not recurse. Each level adds 1 to z, and the deepest node must reach 150000, a whole number that
// a float holds exactly.
TEST(GltfAnimation, WorldMatricesOfAChainTooDeepForRecursion) {
  SkinnedTree tree;
  constexpr int kDepth = 150000;
  GltfNode* node = tree.Node(nullptr, translation(0, 0, 1));
  for (int i = 1; i < kDepth; ++i) node = tree.Node(node, translation(0, 0, 1));
  gltf_node_update_world(*tree.mesh.roots.front());
  EXPECT_FLOAT_EQ(node->current.at(2, 3), static_cast<float>(kDepth));
}

// A hub of many children (each child once, after the hub), as loading links them and
// as a tree linked by hand, with no places recorded, is linked.
TEST(GltfAnimation, WorldMatricesOfAHubOfManyChildren) {
  constexpr int kChildren = 100000;
  for (bool by_hand : {false, true}) {
    SCOPED_TRACE(by_hand ? "linked by hand" : "linked as loading links");
    SkinnedTree tree;
    GltfNode* hub = tree.Node(nullptr, translation(0, 3, 0));
    std::vector<GltfNode*> children;
    for (int i = 0; i < kChildren; ++i) {
      GltfNode* child = tree.Node(by_hand ? nullptr : hub, translation(float(i), 0, 0));
      if (by_hand) {
        // A node made without a parent is added at the end of the roots. It is taken out again
        // before being linked to the hub, or it would be both a root and a child.
        tree.mesh.roots.pop_back();
        hub->children.push_back(child);
        child->parent = hub;
      }
      children.push_back(child);
    }
    // Hangs below the last child, so it comes out right just when that child's world matrix is
    // finished before its own children are visited.
    GltfNode* grandchild = tree.Node(children.back(), translation(0, 0, 2));
    gltf_node_update_world(*hub);
    // Mismatches are counted and checked once, so a failure prints one line and not up to 100000.
    int wrong = 0;
    for (int i = 0; i < kChildren; ++i) {
      // Exact comparison is fine, since whole numbers of this size fit a float without rounding. A
      // y of 3 means the hub's matrix went in exactly once.
      if (children[i]->current.at(0, 3) != float(i) || children[i]->current.at(1, 3) != 3.0f) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    expect_matrix_near(grandchild->current, translation(float(kChildren - 1), 3, 2), "grandchild");
    expect_matrix_near(hub->current, translation(0, 3, 0), "the hub itself");
  }
}

// A joint matrix is the node's world matrix times its bind matrix, and it also replaces the node's
// `current`. All world matrices must therefore be finished first: a knee computed from the hip's
// joint matrix would stand at x = -1, not at x = -2.
TEST(GltfAnimation, JointMatricesComeFromFinalWorldMatrices) {
  SkinnedTree tree;
  GltfNode* hip = tree.Node(nullptr, translation(0, 1, 0));
  GltfNode* knee = tree.Node(hip, translation(0, 2, 0));
  // The hip turns 90 degrees about z over the first second.
  const float s = std::sin(3.14159265f / 4.0f), c = std::cos(3.14159265f / 4.0f);
  tree.Channel(hip, kGltfRotation, kGltfLinear, {0, 1}, {0, 0, 0, 1, 0, 0, s, c});
  // Hip, knee, and the hip again: a node listed twice gets its matrix twice.
  const Matrix hip_bind = translation(0, -1, 0), knee_bind = translation(0, -3, 0);
  // Each bind matrix undoes the rest position: the hip rests at y = 1 and the knee at y = 1 + 2 =
  // 3. Were the hip's second entry computed from its already replaced matrix, the bind would be
  // applied twice.
  tree.Skin({hip, knee, hip}, {hip_bind, knee_bind, hip_bind});

  Matrix joints[4];
  // A marker in the fourth slot. The array has room for four joints and the skin has three, so the
  // call must return 3 and leave this slot alone.
  joints[3] = translation(42, 42, 42);
  ASSERT_EQ(gltf_pose_first_skin(tree.mesh, 100.0f, joints, 4), 3u);
  const Matrix hip_world = product(translation(0, 1, 0), rotation_z(90));
  const Matrix knee_world = product(hip_world, translation(0, 2, 0));
  expect_matrix_near(joints[0], product(hip_world, hip_bind), "hip joint");
  expect_matrix_near(joints[1], product(knee_world, knee_bind), "knee joint (from the hip's world matrix)");
  expect_matrix_near(joints[2], joints[0], "hip listed again");
  expect_matrix_near(joints[3], translation(42, 42, 42), "past the skin: untouched");
  expect_matrix_near(hip->current, joints[0], "hip node holds its joint matrix");
  expect_matrix_near(knee->current, joints[1], "knee node holds its joint matrix");

  // Every call starts from the rest matrices: the same time gives the same pose.
  Matrix again[3];
  gltf_pose_first_skin(tree.mesh, 100.0f, again, 3);
  for (int j = 0; j < 3; ++j) expect_matrix_near(again[j], joints[j], "second call, joint " + std::to_string(j));
  // The rest pose (time 0) maps each joint's bind position back onto itself.
  gltf_pose_first_skin(tree.mesh, 0.0f, again, 3);
  // At time 0 the hip isn't turned, so world and bind cancel out: y = 1 - 1 for the hip and 3 - 3
  // for the knee.
  expect_matrix_near(again[0], matIdentity(), "rest hip");
  expect_matrix_near(again[1], matIdentity(), "rest knee");
}

// Without a skin or without an animation the call returns 0 and writes neither the joints nor, in
// the first case, the node's matrix.
TEST(GltfAnimation, PoseNeedsASkinAndAnAnimation) {
  Matrix joints[2] = {translation(5, 5, 5), translation(5, 5, 5)};
  {
    SkinnedTree tree;  // a skin, no animation
    GltfNode* node = tree.Node(nullptr, translation(1, 0, 0));
    // Set apart from the rest matrix (1, 0, 0), so that even a reset to rest would be seen.
    node->current = translation(2, 0, 0);
    tree.Skin({node}, {matIdentity()});
    EXPECT_EQ(gltf_pose_first_skin(tree.mesh, 10.0f, joints, 2), 0u);
    expect_matrix_near(node->current, translation(2, 0, 0), "node left alone");
  }
  {
    SkinnedTree tree;  // an animation, no skin
    GltfNode* node = tree.Node(nullptr);
    tree.Channel(node, kGltfTranslation, kGltfLinear, {0, 1}, {0, 0, 0, 1, 1, 1});
    EXPECT_EQ(gltf_pose_first_skin(tree.mesh, 10.0f, joints, 2), 0u);
  }
  expect_matrix_near(joints[0], translation(5, 5, 5), "joints untouched");
}

TEST(GltfAnimation, JointsPastTheLimitAreLeftOut) {
  SkinnedTree tree;
  GltfNode* root = tree.Node(nullptr);
  // Moves the root to z = 1 at 1 s, so the last joint can show that it was posed and not just
  // copied from rest.
  tree.Channel(root, kGltfTranslation, kGltfLinear, {0, 1}, {0, 0, 0, 0, 0, 1});
  std::vector<GltfNode*> joint_nodes;
  std::vector<Matrix> binds;
  for (uint32_t j = 0; j < kMaxSkinningJoints + 1; ++j) {
    joint_nodes.push_back(tree.Node(root, translation(static_cast<float>(j), 0, 0)));
    binds.push_back(matIdentity());
  }
  tree.Skin(joint_nodes, binds);
  // One slot more than the capacity passed below. A write past the limit then lands inside the
  // vector and changes the marker, where the last check finds it.
  std::vector<Matrix> joints(kMaxSkinningJoints + 1, translation(-1, -1, -1));
  ASSERT_EQ(gltf_pose_first_skin(tree.mesh, 100.0f, joints.data(), kMaxSkinningJoints), kMaxSkinningJoints);
  expect_matrix_near(joints[kMaxSkinningJoints - 1], translation(kMaxSkinningJoints - 1.0f, 0, 1), "last joint");
  expect_matrix_near(joints[kMaxSkinningJoints], translation(-1, -1, -1), "joint 1024 not written");
}

}  // namespace

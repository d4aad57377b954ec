// Keyframes: the store and its edits, the evaluation of a track in every mode, the
// Euler angles of rotation matrices, and ApplyKeyframes writing animated values into
// the variables of every project.
#include "timeline/keyframes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/cvar/cvar_file.h"
#include "engine/core/math.h"
#include "timeline/timeline_fixture.h"

namespace {

// Components left out of v are zero, so {200, {10}} is the value (10, 0, 0, 0) at frame 200 with
// both ease flags off.
struct Key {
  int frame;
  float v[4];
  bool ease_in = false;
  bool ease_out = false;
};

// Track() copies these flags onto the track. With neither interpolated nor linear set, the track
// steps: it holds a keyframe's value until the next one.
struct Mode {
  bool interpolated;
  bool linear;
  bool spherical = false;
};
constexpr Mode kStep{false, false};
constexpr Mode kSpline{true, false};
constexpr Mode kLinear{false, true};
constexpr Mode kSphericalLinear{false, true, true};
constexpr Mode kSphericalSpline{true, false, true};
constexpr Mode kSphericalStep{false, false, true};

class KeyframesTest : public TimelineTest {
 protected:
  // A track on a fresh variable whose own value is (-1, -2, -3, -4).
  static std::unique_ptr<Cvar> Track(const std::vector<Key>& keys, Mode mode) {
    auto variable = std::make_unique<Cvar>();
    const float own[4] = {-1, -2, -3, -4};
    std::copy(own, own + 4, variable->value);
    for (const Key& key : keys) {
      Sequencer::SetKeyframe(nullptr, variable.get(), key.frame, key.v);
      Sequencer::SetKeyframeEaseIn(variable.get(), key.frame, key.ease_in);
      Sequencer::SetKeyframeEaseOut(variable.get(), key.frame, key.ease_out);
    }
    // Without keys SetKeyframe never ran, so there is no track to set flags on and the lookup
    // returns null. A new track starts out interpolated, so the linear and step modes have to
    // clear that flag as well.
    if (KeyframeTrack* track = Sequencer::FindTrack(variable.get())) {
      track->interpolated = mode.interpolated;
      track->linear = mode.linear;
      track->spherical = mode.spherical;
    }
    return variable;
  }
  static std::vector<float> Value(const Cvar& variable) {
    return {variable.value[0], variable.value[1], variable.value[2], variable.value[3]};
  }
};

TEST_F(KeyframesTest, EvaluationInEveryMode) {
  const std::vector<Key> ramp = {{100, {0}}, {200, {10}}};
  // Easing bends the fraction t of the way through the segment and is read from the keyframe that
  // starts it. At frame 150 t is 0.5: ease-out gives 1 - 0.5 * 0.5 = 0.75, so 7.5, and ease-in
  // gives 0.25, so 2.5. With both, frame 125 gives 2 * 0.25 * 0.25 = 0.125, so 1.25.
  const std::vector<Key> ease_out = {{100, {0}, false, true}, {200, {10}}};
  const std::vector<Key> ease_in = {{100, {0}, true, false}, {200, {10}}};
  const std::vector<Key> ease_both = {{100, {0}, true, true}, {200, {10}}};
  const std::vector<Key> ease_on_end = {{100, {0}}, {200, {10}, true, true}};
  // A spline needs at least three keyframes; with two the track is evaluated as linear. The hill
  // is symmetric, but its curve is not: halfway through the first segment it reads 7.5 and halfway
  // through the last 6.25. The two ends are handled differently, and evening them out would break
  // these rows.
  const std::vector<Key> hill = {{0, {0}}, {100, {10}}, {200, {0}}};
  const std::vector<Key> eased_hill = {{0, {0}, true, true}, {100, {10}}, {200, {0}}};
  // The 7 in the fourth component shows which path was taken. Before the first key, after the last
  // and in step mode the stored keyframe comes back whole, 7 included. Between keys the value is
  // rebuilt from a rotation, which has only three angles, and the fourth component is 0.
  const std::vector<Key> turn = {{0, {0, 0, 0, 7}}, {100, {0, 90, 0, 7}}};
  const std::vector<Key> turns = {{0, {0, 0, 0, 7}}, {100, {0, 40, 0, 7}}, {200, {0, 80, 0, 7}}};
  struct Row {
    const char* label;
    std::vector<Key> keys;
    Mode mode;
    float t;
    std::vector<float> expected;
    float tolerance = 1e-5f;
  } rows[] = {
      {"no keyframes: the variable's own value", {}, kSpline, 50, {-1, -2, -3, -4}},
      {"one keyframe", {{100, {3, 4, 5, 6}}}, kStep, 0, {3, 4, 5, 6}},
      {"linear, inside", ramp, kLinear, 150, {5, 0, 0, 0}},
      {"linear, before the first", ramp, kLinear, 99, {0, 0, 0, 0}},
      {"linear, after the last", ramp, kLinear, 250, {10, 0, 0, 0}},
      {"linear, on the first", ramp, kLinear, 100, {0, 0, 0, 0}},
      {"linear, every component", {{0, {0, 0, 0, 0}}, {100, {10, 20, -40, 1}}}, kLinear, 25, {2.5f, 5, -10, 0.25f}},
      {"spline flags with two keyframes: linear", ramp, kSpline, 150, {5, 0, 0, 0}},
      {"step, just before the second", ramp, kStep, 199.9f, {0, 0, 0, 0}},
      {"step, on the second", ramp, kStep, 200, {10, 0, 0, 0}},
      {"ease-out", ease_out, kLinear, 150, {7.5f, 0, 0, 0}},
      {"ease-in", ease_in, kLinear, 150, {2.5f, 0, 0, 0}},
      {"ease-in and out, middle", ease_both, kLinear, 150, {5, 0, 0, 0}},
      {"ease-in and out, first quarter", ease_both, kLinear, 125, {1.25f, 0, 0, 0}},
      {"ease-in and out, third quarter", ease_both, kLinear, 175, {8.75f, 0, 0, 0}},
      {"ease-out with two keyframes in spline mode", ease_out, kSpline, 150, {7.5f, 0, 0, 0}},
      {"easing of the segment's end is not used", ease_on_end, kLinear, 150, {5, 0, 0, 0}},
      {"spline, first segment", hill, kSpline, 50, {7.5f, 0, 0, 0}},
      {"spline, last segment", hill, kSpline, 150, {6.25f, 0, 0, 0}},
      {"spline ignores easing", eased_hill, kSpline, 50, {7.5f, 0, 0, 0}},
      {"three keyframes, linear", hill, kLinear, 50, {5, 0, 0, 0}},
      {"three keyframes, step", hill, kStep, 150, {10, 0, 0, 0}},
      {"linear, a segment in the middle of many", {{0, {0}}, {10, {1}}, {20, {2}}, {30, {3}}, {40, {4}}, {50, {5}},
                                                   {60, {6}}, {70, {7}}, {80, {8}}},
       kLinear, 45, {4.5f, 0, 0, 0}},
      {"step, on a keyframe in the middle of many", {{0, {0}}, {10, {1}}, {20, {2}}, {30, {3}}, {40, {4}}},
       kStep, 30, {3, 0, 0, 0}},
      {"a time that is not a number: the first keyframe", ramp, kLinear, std::nanf(""), {0, 0, 0, 0}},
      {"spherical, linear", turn, kSphericalLinear, 50, {0, 45, 0, 0}, 1e-3f},
      {"spherical, before the first", turn, kSphericalLinear, -5, {0, 0, 0, 7}},
      {"spherical, after the last", turn, kSphericalLinear, 150, {0, 90, 0, 7}},
      {"spherical, step", turn, kSphericalStep, 50, {0, 0, 0, 7}},
      {"spherical spline, first segment", turns, kSphericalSpline, 50, {0, 17.5937f, 0, 0}, 2e-3f},
      {"spherical spline, last segment", turns, kSphericalSpline, 150, {0, 62.4063f, 0, 0}, 2e-3f},
  };
  for (const Row& row : rows) {
    std::unique_ptr<Cvar> variable = Track(row.keys, row.mode);
    // The 99s make a component that the evaluation leaves unwritten stand out, since no row
    // expects that value.
    float out[4] = {99, 99, 99, 99};
    EvaluateKeyframes(out, variable.get(), row.t);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(out[i], row.expected[static_cast<size_t>(i)], row.tolerance) << row.label << ", component " << i;
    }
    // Evaluation only computes. The variable keeps its own value, and writing the result into it
    // is left to ApplyKeyframes.
    EXPECT_EQ(Value(*variable), (std::vector<float>{-1, -2, -3, -4})) << row.label << ": nothing written";
  }
}

TEST_F(KeyframesTest, EulerAnglesComeBackFromRotationMatrices) {
  // The x angle stays strictly between -90 and 90, because only there does a rotation have a
  // single set of angles in this order. The y and z angles range over the full turn, so the signs
  // of the terms they are computed from matter.
  const float angles[][3] = {{0, 0, 0}, {30, 45, 60}, {-20, 170, -135}, {89, -10, 5}, {-60, -179, 90}};
  for (const auto& a : angles) {
    Matrix rotation;
    matFromEulerDegrees(rotation, a[0], a[1], a[2]);
    float q[4];
    quatFromEulerDegrees(q, a[0], a[1], a[2]);
    Matrix from_quaternion;
    quatToMatrix(from_quaternion, q);
    // Scaled axes do not change the angles.
    Matrix scaled = rotation;
    // One factor per column changes the length of an axis but not its direction. MatrixToEuler
    // therefore has to allow for the axis lengths before it takes angles from the elements.
    for (int r = 0; r < 3; ++r) {
      scaled.at(r, 0) *= 2.0f;
      scaled.at(r, 1) *= 0.5f;
      scaled.at(r, 2) *= 3.0f;
    }
    for (const Matrix* m : {&rotation, &from_quaternion, &scaled}) {
      const std::array<float, 3> back = Sequencer::MatrixToEuler(*m);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(back[static_cast<size_t>(i)], a[i], 2e-3f) << a[0] << " " << a[1] << " " << a[2] << ", angle " << i;
      }
    }
  }

  // The pole: the sine term exactly 1 gives x = -90 and z = 0, y from the remaining terms.
  Matrix pole = matIdentity();
  pole.at(1, 1) = 0.0f;
  pole.at(1, 2) = 1.0f;
  pole.at(2, 1) = -1.0f;
  pole.at(2, 2) = 0.0f;
  testing::internal::CaptureStdout();
  const std::array<float, 3> at_pole = Sequencer::MatrixToEuler(pole);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "1 is not past the pole";
  EXPECT_FLOAT_EQ(at_pole[0], -90.0f);
  EXPECT_FLOAT_EQ(at_pole[1], 0.0f);
  EXPECT_FLOAT_EQ(at_pole[2], 0.0f);

  // At either pole y and z turn about one axis: the angles differ, the rotation does not.
  const float poles[][3] = {{90, 30, 20}, {-90, -40, 15}, {90, -120, 45}, {-90, 170, -60}};
  // At the pole z is returned as exactly 0 and y takes up the whole turn, so comparing angle with
  // angle would fail even for a correct answer. The matrix is rebuilt from the returned angles and
  // compared element by element instead.
  for (const auto& a : poles) {
    Matrix rotation, back;
    matFromEulerDegrees(rotation, a[0], a[1], a[2]);
    const std::array<float, 3> angles = Sequencer::MatrixToEuler(rotation);
    EXPECT_EQ(angles[2], 0.0f);
    matFromEulerDegrees(back, angles[0], angles[1], angles[2]);
    for (int i = 0; i < 16; ++i) {
      EXPECT_NEAR(back.m[i], rotation.m[i], 1e-5f) << a[0] << " " << a[1] << " " << a[2] << ", element " << i;
    }
  }
}

TEST_F(KeyframesTest, SphericalTracksRoundTripThroughTheirAngles) {
  // On a keyframe the slerp gives the keyframe's own rotation back, as angles.
  const std::vector<Key> keys = {{0, {30, 45, 60, 0}}, {100, {-20, 120, 10, 0}}};
  std::unique_ptr<Cvar> variable = Track(keys, kSphericalLinear);
  float out[4];
  EvaluateKeyframes(out, variable.get(), 0.0f);
  EXPECT_NEAR(out[0], 30, 2e-3f);
  EXPECT_NEAR(out[1], 45, 2e-3f);
  EXPECT_NEAR(out[2], 60, 2e-3f);
  // This is just short of the last keyframe, so the value still comes from the interpolation and
  // not from the stored key. A millionth of the arc remains, and the tolerance is wider than at
  // frame 0.
  EvaluateKeyframes(out, variable.get(), 99.9999f);
  EXPECT_NEAR(out[0], -20, 0.05f);
  EXPECT_NEAR(out[1], 120, 0.05f);
  EXPECT_NEAR(out[2], 10, 0.05f);
  // Halfway the rotation is the midpoint of the arc: the same angle away from both ends.
  EvaluateKeyframes(out, variable.get(), 50.0f);
  float q_mid[4], q_a[4], q_b[4];
  quatFromEulerDegrees(q_mid, out[0], out[1], out[2]);
  quatFromEulerDegrees(q_a, 30, 45, 60);
  quatFromEulerDegrees(q_b, -20, 120, 10);
  // A quaternion and its negative describe the same rotation, so the sign is dropped. A larger
  // result means a smaller angle between the two rotations.
  auto dot = [](const float* x, const float* y) { return std::fabs(x[0] * y[0] + x[1] * y[1] + x[2] * y[2] + x[3] * y[3]); };
  EXPECT_NEAR(dot(q_mid, q_a), dot(q_mid, q_b), 1e-4f);
  // The midpoint of the long way round would also be equally far from both ends. Being closer to
  // an end than the ends are to each other rules it out.
  EXPECT_GT(dot(q_mid, q_a), dot(q_a, q_b)) << "between the two, not beyond";
}

TEST_F(KeyframesTest, SettingAKeyframeMakesATrackOnceAndReplacesTheFramesValue) {
  ProjectContext* p = AddProject("p");
  ProjectContext* q = AddProject("q");
  AnimatedComponent* component = AddComponent(p, "c");
  ProjectContext::MakeCurrent(p);
  SetKey(component, &component->position, 200, 2, 2, 2);
  SetKey(component, &component->position, 100, 1, 1, 1);
  KeyframeTrack* track = Sequencer::FindTrack(&component->position);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->ownerUuid, component->uuid);
  EXPECT_EQ(track->project, p);
  EXPECT_TRUE(track->shown && track->active && track->interpolated);
  EXPECT_FALSE(track->linear || track->spherical);
  ASSERT_EQ(track->keyframes.size(), 2u);
  EXPECT_EQ(track->keyframes[0].frame, 100) << "sorted by frame";

  // A keyframe at an existing frame takes the value and keeps its id and easing.
  track->keyframes[1].id = 7;
  Sequencer::SetKeyframeEaseIn(&component->position, 200, true);
  track->linear = true;
  ProjectContext::MakeCurrent(q);
  // The value is changed on the variable itself, because SetKeyframeToCurrentValue takes it from
  // there. By now q is the current project, so a track that picked up the current project on every
  // edit would show it below.
  component->position.value[0] = 9;
  Sequencer::SetKeyframeToCurrentValue(component, &component->position, 200);
  ASSERT_EQ(track->keyframes.size(), 2u);
  EXPECT_EQ(track->keyframes[1].value[0], 9);
  EXPECT_EQ(track->keyframes[1].id, 7);
  EXPECT_TRUE(track->keyframes[1].easeIn);
  EXPECT_EQ(track->project, p) << "an existing track keeps its project";
  EXPECT_TRUE(track->linear) << "and its flags";
  EXPECT_EQ(Sequencer::FindTrack(&component->position), track);

  // Edits addressed to nothing do nothing.
  Sequencer::SetKeyframeEaseOut(&component->position, 150, true);
  Sequencer::SetKeyframeEaseOut(&component->level, 100, true);
  Sequencer::SortKeyframes(&component->level);
  EXPECT_FALSE(track->keyframes[0].easeOut || track->keyframes[1].easeOut);
  EXPECT_EQ(Sequencer::FindTrack(&component->level), nullptr);

  // Tracks keep their addresses while the store grows.
  std::vector<std::unique_ptr<Cvar>> many;
  // These tracks are made while q is current, though their owner sits in p. The collection goes by
  // the project and owner recorded on the track, so the component is reported for both projects:
  // for p through its position track, for q through these.
  for (int i = 0; i < 500; ++i) {
    many.push_back(std::make_unique<Cvar>());
    Sequencer::SetKeyframeToCurrentValue(component, many.back().get(), i);
  }
  EXPECT_EQ(Sequencer::FindTrack(&component->position), track);

  EXPECT_EQ(Sequencer::CollectKeyframedComponents(p), (std::unordered_set<uint64_t>{component->uuid}));
  AnimatedComponent* other = AddComponent(q, "other");
  SetKey(other, &other->level, 0, 1);  // q is current
  EXPECT_EQ(Sequencer::CollectKeyframedComponents(q), (std::unordered_set<uint64_t>{component->uuid, other->uuid}))
      << "the 500 tracks made with q current belong to q";
  many.clear();
  EXPECT_EQ(Sequencer::CollectKeyframedComponents(q), (std::unordered_set<uint64_t>{other->uuid}))
      << "destroyed variables took their tracks along";
}

// The loader hands a variable's stored keys over at once: the track must come out as
// setting them one by one (value, then both ease flags) leaves it, held keyframes and
// their ids included.
TEST_F(KeyframesTest, KeysSetAtOnceMakeTheTrackThatSettingThemOneByOneMakes) {
  // A keyframe the track already has before the keys arrive. The id is part of it because setting
  // a key on a held frame must not change the id.
  struct Held {
    int frame;
    float v;
    int id;
    bool ease_in = false;
  };
  // Frames in a shuffled order with repeats, so that a frame's later keys must win.
  std::vector<Key> shuffled;
  // A small generator with a fixed seed, so every run gets the same keys; its unsigned arithmetic
  // wraps by definition. Frames run from -100 to 599, so 3000 keys must repeat frames, while the
  // keyframe held at 600 is never hit. The value is the key's index, which shows which of several
  // keys for a frame won.
  uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1664525u + 1013904223u;
    const int frame = static_cast<int>((state >> 8) % 700) - 100;
    shuffled.push_back({frame, {static_cast<float>(i), 0, 0, 1}, (state & 1) != 0, (state & 2) != 0});
  }
  // Each key replaces the value and both ease flags of its frame. In the row with frame 10 three
  // times, the last key has value 3 and no easing, so the flags of the earlier two are gone as
  // well. In the held track, frame 0 loses its ease-in for the same reason, while frame 40, which
  // no key names, keeps it.
  struct Row {
    const char* label;
    std::vector<Held> held;  // the track before, made by SetKeyframe
    std::vector<Key> keys;
  } rows[] = {
      {"in frame order", {}, {{0, {1}}, {10, {2}, true}, {20, {3}, false, true}}},
      {"in reverse order", {}, {{30, {4}}, {20, {3}}, {10, {2}, true, true}, {0, {1}}}},
      {"one frame three times: the last value and easing",
       {},
       {{10, {1}, true}, {5, {7}}, {10, {2}, false, true}, {10, {3}}}},
      {"into a held track: held frames keep their ids, a missing ease is cleared",
       {{0, 1, 3, true}, {20, 2, 4}, {40, 3, 5, true}},
       {{20, {9}, false, true}, {30, {8}}, {0, {7}}, {-10, {6}, true}}},
      {"no keys: nothing changes", {{0, 1, 3, true}}, {}},
      {"no keys and no track: none is made", {}, {}},
      {"thousands of keys shuffled with repeats, into a held track", {{-50, 1, 1}, {0, 2, 2, true}, {600, 3, 3}},
       shuffled},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ProjectContext* project = AddProject(row.label);
    AnimatedComponent* one_by_one = AddComponent(project, "one_by_one");
    AnimatedComponent* at_once = AddComponent(project, "at_once");
    for (AnimatedComponent* component : {one_by_one, at_once}) {
      for (const Held& held : row.held) {
        SetKey(component, &component->position, held.frame, held.v);
        Sequencer::SetKeyframeEaseIn(&component->position, held.frame, held.ease_in);
      }
      // Ids are filled in by frame once the keyframes exist, as SetKeyframe takes none. In a row
      // that holds nothing this loop does not run, so the missing track is not dereferenced.
      for (const Held& held : row.held) {
        for (Keyframe& keyframe : Sequencer::FindTrack(&component->position)->keyframes) {
          if (keyframe.frame == held.frame) keyframe.id = held.id;
        }
      }
    }
    std::vector<Keyframe> keys;
    for (const Key& key : row.keys) {
      SetKey(one_by_one, &one_by_one->position, key.frame, key.v[0], key.v[1], key.v[2], key.v[3]);
      Sequencer::SetKeyframeEaseIn(&one_by_one->position, key.frame, key.ease_in);
      Sequencer::SetKeyframeEaseOut(&one_by_one->position, key.frame, key.ease_out);
      Keyframe keyframe;
      std::copy(key.v, key.v + 4, keyframe.value);
      keyframe.frame = key.frame;
      // A marker: had SetKeyframes copied it, the id comparison below would find 77 where setting
      // the keys one by one leaves another id.
      keyframe.id = 77;  // not read
      keyframe.easeIn = key.ease_in;
      keyframe.easeOut = key.ease_out;
      keys.push_back(keyframe);
    }
    Sequencer::SetKeyframes(at_once, &at_once->position, keys);

    const KeyframeTrack* expected = Sequencer::FindTrack(&one_by_one->position);
    const KeyframeTrack* track = Sequencer::FindTrack(&at_once->position);
    // Either both components have a track or neither has one. The row with no keys and nothing
    // held ends here, with no track to compare.
    ASSERT_EQ(track == nullptr, expected == nullptr);
    if (!track) continue;
    EXPECT_EQ(track->ownerUuid, at_once->uuid);
    EXPECT_EQ(track->project, project);
    ASSERT_EQ(track->keyframes.size(), expected->keyframes.size());
    for (size_t i = 0; i < track->keyframes.size(); ++i) {
      const Keyframe& got = track->keyframes[i];
      const Keyframe& want = expected->keyframes[i];
      ASSERT_EQ(got.frame, want.frame) << "keyframe " << i;
      EXPECT_TRUE(std::equal(got.value, got.value + 4, want.value)) << "keyframe " << i << " at " << got.frame;
      EXPECT_EQ(got.id, want.id) << "keyframe " << i << " at " << got.frame;
      EXPECT_EQ(got.easeIn, want.easeIn) << "keyframe " << i << " at " << got.frame;
      EXPECT_EQ(got.easeOut, want.easeOut) << "keyframe " << i << " at " << got.frame;
    }
  }
}

TEST_F(KeyframesTest, AKeyframedVariableWithoutUuidGetsOne) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  ASSERT_EQ(component->level.uuid, 0u);
  ASSERT_EQ(component->position.uuid, 0u);
  component->rotation.uuid = 1234;
  SetKey(component, &component->level, 0, 1);
  SetKey(component, &component->position, 0, 1);
  SetKey(component, &component->rotation, 0, 1);
  EXPECT_NE(component->level.uuid, 0u);
  EXPECT_NE(component->position.uuid, 0u);
  EXPECT_NE(component->level.uuid, component->position.uuid);
  EXPECT_EQ(component->rotation.uuid, 1234u) << "a uuid it has stays";
  // The track a file reader looks up for writing gives one as well.
  Sequencer::GetTrack(&component->tint);
  EXPECT_NE(component->tint.uuid, 0u);
  // The new uuid also has to work as a key: looking it up in the component's variable tree leads
  // back to the same variable.
  EXPECT_EQ(CvarTreeFindByUuid(component->level.uuid, component->GetVariablesNode()), &component->level);
}

TEST_F(KeyframesTest, ADestroyedVariablesTrackGoesWithIt) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  // Raw storage lets a second variable be built at exactly the address of the first. Tracks are
  // looked up by the variable's address, so a track that outlived its variable would hand its
  // keyframe, with value 5, to the newcomer. The array runs no destructors, so both variables are
  // destroyed by hand.
  alignas(Cvar) unsigned char storage[sizeof(Cvar)];
  Cvar* first = new (storage) Cvar();
  SetKey(component, first, 10, 5);
  Sequence& sequence = Sequencer::GetSequence();
  // The selection holds pairs of a variable and a keyframe id. Destroying the first variable must
  // remove its pair and leave the other one alone.
  sequence.selectedKeyframes = {{first, 1}, {&component->level, 1}};
  first->~Cvar();

  Cvar* second = new (storage) Cvar();  // the same address
  second->value[0] = 3;
  EXPECT_FALSE(Sequencer::HasKeyframes(second));
  EXPECT_EQ(Sequencer::FindTrack(second), nullptr);
  float out[4];
  EvaluateKeyframes(out, second, 10);
  EXPECT_EQ(out[0], 3) << "its own value, not the old keyframe";
  EXPECT_EQ(sequence.selectedKeyframes, (std::vector<std::pair<Cvar*, int>>{{&component->level, 1}}))
      << "the selection forgets it too";
  second->~Cvar();
}

// A component that registers one variable more only when told to, as a mesh renderer
// registers the slots it grows.
class LateComponent : public AnimatedComponent {
 public:
  using AnimatedComponent::AnimatedComponent;
  // Registers under "Gain", while the stored variable is called "gain". The two still meet, and
  // the test finds the member by the stored spelling afterwards.
  void RegisterGain() {
    CvarTreeRegisterFloat(&gain, "Gain", 0.0f, 0.0f, 1.0f, CvarTreeTargetNode, GetVariablesNode());
  }
  Cvar gain;
};

// The project file held "gain" before the component registered it, and the timeline
// keyed the variable the file reader made. The registration that takes that variable
// over hands its track to the component's own: keys, flags, the uuid the timeline file
// names it by and the editor's selection of its keys, and the keys play on the new
// variable. A variable keyframed already keeps its own keys.
TEST_F(KeyframesTest, ARegistrationThatTakesAStoredVariableOverTakesItsTrack) {
  // The same number stands in the JSON text below, and the two must stay equal. It does not fit in
  // 32 bits, so a uuid cut short while loading would not be found.
  constexpr uint64_t kStoredUuid = 7340032001ull;
  struct Row {
    const char* label;
    bool own_keys;  // the component's variable has a keyframe of its own before it registers
  } rows[] = {{"the stored variable's keys move", false}, {"the variable's own keys stay", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Empties the store between rows, because the count of tracks is compared with exactly one.
    keyframes_reset_for_tests();
    ProjectContext* p = AddProject(row.label);
    auto* component = new LateComponent("c");
    p->root->AddComponent(component);
    ASSERT_NE(CvarTreeLoadFromString(R"({"branch_name": "c", "variables": [
        {"name": "gain", "type": 0, "uuid": 7340032001, "value": {"v": 0.5}}]})",
                                     CvarTreeTargetNode, component->GetVariablesNode()),
              nullptr);
    Cvar* stored = CvarTreeFindByUuid(kStoredUuid, component->GetVariablesNode());
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(stored->heap_owned);
    SetKey(component, stored, 0, 0.25f);
    SetKey(component, stored, 100, 0.75f);
    Sequencer::FindTrack(stored)->linear = true;
    // With a key of its own, the member keeps its track and the stored variable's track is
    // dropped. The selected keyframe of the dropped track leaves the selection too, since there is
    // nothing left for it to point at.
    if (row.own_keys) SetKey(component, &component->gain, 10, 0.125f);
    Sequence& sequence = Sequencer::GetSequence();
    sequence.selectedKeyframes = {{stored, 2}, {&component->level, 1}};

    component->RegisterGain();
    ASSERT_EQ(CvarTreeFindVariable("gain", component->GetVariablesNode()), &component->gain);
    EXPECT_EQ(Sequencer::Keyframes().size(), 1u) << "one track, the variable's";
    const KeyframeTrack* track = Sequencer::FindTrack(&component->gain);
    ASSERT_NE(track, nullptr);
    std::vector<int> frames;
    for (const Keyframe& key : track->keyframes) frames.push_back(key.frame);
    const std::vector<int> expected_frames = row.own_keys ? std::vector<int>{10} : std::vector<int>{0, 100};
    EXPECT_EQ(frames, expected_frames);
    // When the track moves, the selection entry keeps its place and its keyframe id, and only its
    // variable changes. The entry for the level is untouched in both rows.
    const std::vector<std::pair<Cvar*, int>> selected =
        row.own_keys ? std::vector<std::pair<Cvar*, int>>{{&component->level, 1}}
                     : std::vector<std::pair<Cvar*, int>>{{&component->gain, 2}, {&component->level, 1}};
    EXPECT_EQ(sequence.selectedKeyframes, selected);
    if (row.own_keys) continue;
    EXPECT_TRUE(track->linear);
    EXPECT_EQ(track->ownerUuid, component->uuid);
    EXPECT_EQ(component->gain.uuid, kStoredUuid);
    Sequencer::ExportVariables = true;
    // A quarter of the way from 0.25 to 0.75 is 0.375. Reaching it takes both moved keys and the
    // moved linear flag, and the component hears of the change to its own member, not to the
    // stored variable.
    ApplyKeyframes(25);
    EXPECT_FLOAT_EQ(component->gain.value[0], 0.375f);
    ASSERT_EQ(component->changes.size(), 1u);
    EXPECT_EQ(component->changes[0].first, &component->gain);
  }
}

TEST_F(KeyframesTest, AKeyframeNotFoundByIdIsAFreshDetachedPlaceholder) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  SetKey(component, &component->level, 10, 1);
  SetKey(component, &component->level, 20, 2);
  KeyframeTrack* track = Sequencer::FindTrack(&component->level);
  track->keyframes[0].id = 1;
  track->keyframes[1].id = 2;
  EXPECT_EQ(&Sequencer::FindKeyframeById(&component->level, 2), &track->keyframes[1]);

  // A lookup that misses still returns a reference, so callers may write through it without a null
  // check, but the write reaches no track. The next miss, here on a variable without a track,
  // comes back with default values again.
  Keyframe& missing = Sequencer::FindKeyframeById(&component->level, 5);
  missing.frame = 40;
  missing.value[0] = 8;
  missing.easeIn = true;
  Keyframe& again = Sequencer::FindKeyframeById(&component->tint, 1);  // no track at all
  EXPECT_EQ(again.frame, 0);
  EXPECT_EQ(again.value[0], 0);
  EXPECT_FALSE(again.easeIn) << "what was written through the placeholder is gone";
  EXPECT_EQ(track->keyframes.size(), 2u);
  EXPECT_EQ(track->keyframes[1].frame, 20);
}

TEST_F(KeyframesTest, ApplyKeyframesWritesChangedValuesOnlyWhileExportingVariables) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  SetKey(component, &component->level, 100, 0);
  SetKey(component, &component->level, 200, 10);
  Sequencer::FindTrack(&component->level)->interpolated = false;
  Sequencer::FindTrack(&component->level)->linear = true;  // linear, whole frames
  SetKey(component, &component->position, 100, 0, 0, 0);
  SetKey(component, &component->position, 200, 10, 20, 30);  // interpolated
  SetKey(component, &component->rotation, 100, 5, 5, 5);
  Sequencer::FindTrack(&component->rotation)->active = false;
  SetKey(component, &component->tint, 100, 1, 1, 1, 1);  // the value it already has
  // This component has a track but was never added to a project's graph. Its owner uuid therefore
  // leads to no component, and its value must stay as it was.
  AnimatedComponent outside("not in the graph");
  SetKey(&outside, &outside.level, 100, 4);

  ApplyKeyframes(150.7);
  EXPECT_EQ(Value(component->level), (std::vector<float>{0, 0, 0, 0})) << "Export Variables is off";
  EXPECT_TRUE(component->changes.empty());

  Sequencer::ExportVariables = true;
  // The interpolated position uses the fraction of the frame: 50.7 of 100 frames gives 0.507 * 10
  // = 5.07. The linear level drops it and is evaluated at frame 150, which gives exactly 5.
  ApplyKeyframes(150.7);
  EXPECT_EQ(Value(component->level), (std::vector<float>{5, 0, 0, 0})) << "evaluated at frame 150";
  EXPECT_NEAR(component->position.value[0], 5.07f, 1e-4f);
  EXPECT_NEAR(component->position.value[1], 10.14f, 1e-4f);
  EXPECT_NEAR(component->position.value[2], 15.21f, 1e-4f);
  EXPECT_EQ(Value(component->rotation), (std::vector<float>{0, 0, 0, 0})) << "inactive track";
  EXPECT_EQ(outside.level.value[0], 0) << "a component missing from the graph is skipped";
  using Change = std::pair<Cvar*, ProjectContext*>;
  EXPECT_EQ(component->changes, (std::vector<Change>{{&component->level, p}, {&component->position, p}}))
      << "the tint already had its value";

  component->changes.clear();
  ApplyKeyframes(150.7);
  EXPECT_TRUE(component->changes.empty()) << "nothing changed, nobody is told";
  // Moving from 150.7 to 150.2 stays within frame 150, so the level is still 5 and is not
  // reported. The position drops to 5.02 and is.
  ApplyKeyframes(150.2);
  EXPECT_EQ(component->changes, (std::vector<Change>{{&component->position, p}})) << "the level stays at frame 150";

  // Tracks made or removed between calls count from the next call on.
  AnimatedComponent* later = AddComponent(p, "later");
  SetKey(later, &later->level, 0, 3);
  component->changes.clear();
  ApplyKeyframes(150.2);
  EXPECT_EQ(later->level.value[0], 3);
  EXPECT_EQ(later->changes, (std::vector<Change>{{&later->level, p}}));
  EXPECT_TRUE(component->changes.empty());
  // The component leaves the graph before it is deleted, so that the graph never holds a dangling
  // pointer. Its tracks go with its variables, and the next ApplyKeyframes must no longer reach
  // it.
  p->root->components.erase(p->root->components.begin());  // the first component goes
  delete component;
  later->changes.clear();
  // Without a new key value the level would stay at 3 and nobody would be told. Changing it to 4
  // makes the call below prove that the remaining component is still found after the removal.
  SetKey(later, &later->level, 0, 4);
  ApplyKeyframes(150.2);
  EXPECT_EQ(later->changes, (std::vector<Change>{{&later->level, p}}));
}

TEST_F(KeyframesTest, EveryProjectsComponentsAreToldOncePerChangeWithTheirProjectCurrent) {
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  AnimatedComponent* in_a = AddComponent(a, "in A");
  // This component sits in a group below the root, so finding it by uuid means searching deeper
  // than the root's own components.
  AnimatedComponent* in_b = AddComponent(b, "in B", b->root->AddGroup("group"));
  for (auto [project, component] : {std::pair{a, in_a}, std::pair{b, in_b}}) {
    // A new track records the project that is current when it is made, so each component is keyed
    // with its own project current.
    ProjectContext::MakeCurrent(project);
    SetKey(component, &component->level, 0, 0);
    SetKey(component, &component->level, 100, 10);
  }
  Sequencer::ExportVariables = true;
  using Change = std::pair<Cvar*, ProjectContext*>;
  // The frame driver renders A then B, each current for its own call.
  for (int frame : {50, 60}) {
    in_a->changes.clear();
    in_b->changes.clear();
    ProjectContext::MakeCurrent(a);
    ApplyKeyframes(frame);
    EXPECT_EQ(CurrentProject, a);
    ProjectContext::MakeCurrent(b);
    ApplyKeyframes(frame);
    EXPECT_EQ(CurrentProject, b);
    EXPECT_FLOAT_EQ(in_a->level.value[0], frame / 10.0f);
    EXPECT_FLOAT_EQ(in_b->level.value[0], frame / 10.0f);
    // ApplyKeyframes ran twice for this frame, yet each component has a single entry. A value that
    // one call has written counts as unchanged for the other. The recorded project must be the
    // component's own, whichever project was current around the call.
    EXPECT_EQ(in_a->changes, (std::vector<Change>{{&in_a->level, a}})) << "frame " << frame;
    EXPECT_EQ(in_b->changes, (std::vector<Change>{{&in_b->level, b}})) << "frame " << frame;
  }
}

}  // namespace

#include "timeline/keyframes.h"

#include <tsl/robin_map.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"
#include "engine/core/project_context.h"
#include "timeline/sequence.h"

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;

void forget_variable(Cvar* variable);
void evaluate_track(float out[4], const Cvar* variable, const KeyframeTrack* track, float t);

// Variable addresses spread over the whole table (identity would leave the low bits,
// shared by aligned objects, to pick the slot).
struct AddressHash {
  size_t operator()(const Cvar* variable) const {
    uint64_t x = reinterpret_cast<uintptr_t>(variable);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<size_t>(x);
  }
};

// The tracks; an index of them whose keys sit side by side, since every animated
// component asks for the track of each of its variables every frame; and a count
// that changes whenever a track is made or removed (what ApplyKeyframes caches
// depends on nothing else).
struct StoreState {
  KeyframeStore tracks;
  tsl::robin_map<const Cvar*, KeyframeTrack*, AddressHash> index;
  uint64_t generation = 0;
  uint64_t owner_passes = 0;  // CollectKeyframedComponents' passes over every track
};

StoreState& store_state() {
  // Never destroyed: variables that outlive static destruction may still report
  // themselves through the core's cvar_destroyed hook.
  static StoreState* state = new StoreState();
  return *state;
}

// A variable's track and the editor's selection entries name it by address: both go
// when the variable is destroyed.
void forget_variable(Cvar* variable) {
  StoreState& store = store_state();
  if (store.index.erase(variable)) {
    store.tracks.erase(variable);
    ++store.generation;
  }
  if (Sequence* sequence = Sequencer::TheSequence) {
    auto& selected = sequence->selectedKeyframes;
    selected.erase(std::remove_if(selected.begin(), selected.end(),
                                  [variable](const std::pair<Cvar*, int>& entry) { return entry.first == variable; }),
                   selected.end());
  }
}

// A registration took `from` over with `to`: the track, still at its address, is
// `to`'s from now on, and so are the selection entries that named `from`. A variable
// that has keyframes of its own keeps them; `from`'s then go with it.
void move_variable(Cvar* from, Cvar* to) {
  StoreState& store = store_state();
  if (from == to || !store.index.count(from) || Sequencer::HasKeyframes(to)) return;
  // An empty track of `to` (made for writing) gives way.
  if (store.index.erase(to)) store.tracks.erase(to);
  auto node = store.tracks.extract(from);
  node.key() = to;
  auto moved = store.tracks.insert(std::move(node));
  store.index.erase(from);
  store.index[to] = &moved.position->second;
  ++store.generation;
  // The timeline file names the variable by uuid: the one it was loaded under.
  if (to->uuid == 0) to->uuid = from->uuid;
  if (Sequence* sequence = Sequencer::TheSequence) {
    for (auto& entry : sequence->selectedKeyframes)
      if (entry.first == from) entry.first = to;
  }
}

KeyframeTrack& make_track(Cvar* variable) {
  // The timeline file names variables by uuid: one without a uuid would be lost.
  if (variable->uuid == 0) variable->uuid = uuid_generate();
  StoreState& store = store_state();
  ++store.generation;
  KeyframeTrack& track = store.tracks[variable];
  store.index[variable] = &track;
  return track;
}

Keyframe* keyframe_at(const Cvar* variable, int frame) {
  KeyframeTrack* track = Sequencer::FindTrack(variable);
  if (!track) return nullptr;
  for (Keyframe& keyframe : track->keyframes) {
    if (keyframe.frame == frame) return &keyframe;
  }
  return nullptr;
}

void copy4(float out[4], const float in[4]) { std::copy(in, in + 4, out); }

void normalize4(float q[4]) {
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (length > 0.0f) {
    for (int i = 0; i < 4; ++i) q[i] /= length;
  }
}

void quat_of(float out[4], const Keyframe& keyframe) {
  quatFromEulerDegrees(out, keyframe.value[0], keyframe.value[1], keyframe.value[2]);
}

void slerp_normalized(float out[4], float u, const float a[4], const float b[4]) {
  quatSlerp(out, u, a, b);
  normalize4(out);
}

// Angles of the rotation in the first three components, 0 in the fourth.
void euler_of(float out[4], const float q[4]) {
  Matrix rotation;
  quatToMatrix(rotation, q);
  const std::array<float, 3> angles = Sequencer::MatrixToEuler(rotation);
  out[0] = angles[0];
  out[1] = angles[1];
  out[2] = angles[2];
  out[3] = 0.0f;
}

// Easing with the flags of the keyframe that starts the segment.
float ease(float u, const Keyframe& start) {
  if (start.easeOut && !start.easeIn) return 1.0f - (1.0f - u) * (1.0f - u);
  if (start.easeOut && start.easeIn) {
    if (u < 0.5f) return 2.0f * u * u;
    return 1.0f - (2.0f - 2.0f * u) * (2.0f - 2.0f * u) / 2.0f;
  }
  if (start.easeIn) return u * u;
  return u;
}

// The segment a -> a + 1 of a spline track at u; p0 and p3 are the neighbours.
void evaluate_cubic(float out[4], const KeyframeTrack& track, size_t a, float u) {
  const std::vector<Keyframe>& keys = track.keyframes;
  const size_t b = a + 1;
  const size_t after = a + 2 < keys.size() ? a + 2 : b;
  if (track.spherical) {
    float q_before[4], qa[4], qb[4], q_after[4];
    quat_of(q_before, keys[a == 0 ? a : a - 1]);
    quat_of(qa, keys[a]);
    quat_of(qb, keys[b]);
    quat_of(q_after, keys[after]);
    float c1[4], c2[4];
    for (int i = 0; i < 4; ++i) {
      c1[i] = qa[i] + (qb[i] - q_before[i]) / 6.0f;
      c2[i] = qb[i] - (q_after[i] - qa[i]) / 6.0f;
    }
    normalize4(c1);
    normalize4(c2);
    float r01[4], r12[4], r23[4], r012[4], r123[4], r[4];
    slerp_normalized(r01, u, qa, c1);
    slerp_normalized(r12, u, c1, c2);
    slerp_normalized(r23, u, c2, qb);
    quatSlerp(r012, u, r01, r12);
    quatSlerp(r123, u, r12, r23);
    slerp_normalized(r, u, r012, r123);
    euler_of(out, r);
    return;
  }
  const float* p1 = keys[a].value;
  const float* p2 = keys[b].value;
  const float* p3 = keys[after].value;
  for (int i = 0; i < 4; ++i) {
    // Before the first keyframe the curve continues the first segment's direction.
    const float p0 = a == 0 ? 2.0f * p1[i] - p2[i] : keys[a - 1].value[i];
    const float ca = p3[i] - p2[i] - p0 + p1[i];
    const float cb = p0 - p1[i] - ca;
    const float cc = p2[i] - p0;
    out[i] = ca * u * u * u + cb * u * u + cc * u + p1[i];
  }
}

// Every variable of the branch, then of each branch below it in order, depth first.
template <typename Visit>
void for_each_variable(CvarTreeNode* node, const Visit& visit) {
  for (Cvar* variable : node->variables) visit(variable);
  for (CvarTreeNode* child : node->children) for_each_variable(child, visit);
}

}  // namespace

void keyframes_forget_variable(Cvar* variable) { forget_variable(variable); }

void keyframes_move_variable(Cvar* old_variable, Cvar* new_variable) { move_variable(old_variable, new_variable); }

namespace Sequencer {

const KeyframeStore& Keyframes() { return store_state().tracks; }

KeyframeTrack* FindTrack(const Cvar* variable) {
  const auto& index = store_state().index;
  auto found = index.find(variable);
  return found == index.end() ? nullptr : found->second;
}

KeyframeTrack& GetTrack(Cvar* variable) {
  if (KeyframeTrack* track = FindTrack(variable)) return *track;
  return make_track(variable);
}

bool HasKeyframes(const Cvar* variable) {
  const KeyframeTrack* track = FindTrack(variable);
  return track && !track->keyframes.empty();
}

void SetKeyframeToCurrentValue(EngineComponent* component, Cvar* variable, int frame) {
  const float value[4] = {variable->value[0], variable->value[1], variable->value[2], variable->value[3]};
  SetKeyframe(component, variable, frame, value);
}

void SetKeyframe(EngineComponent* component, Cvar* variable, int frame, const float value[4]) {
  KeyframeTrack* track = FindTrack(variable);
  if (!track) {
    track = &make_track(variable);
    track->ownerUuid = component ? component->uuid : 0;
    track->project = CurrentProject;
  }
  if (Keyframe* existing = keyframe_at(variable, frame)) {
    copy4(existing->value, value);
  } else {
    Keyframe added;
    copy4(added.value, value);
    added.frame = frame;
    track->keyframes.push_back(added);
  }
  SortKeyframes(variable);
}

void SetKeyframes(EngineComponent* component, Cvar* variable, std::vector<Keyframe> keys) {
  if (keys.empty()) return;
  KeyframeTrack* track = FindTrack(variable);
  if (!track) {
    track = &make_track(variable);
    track->ownerUuid = component ? component->uuid : 0;
    track->project = CurrentProject;
  }
  auto by_frame = [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; };
  // Stable: of the keys on one frame the last in the given order is the one that stays.
  if (!std::is_sorted(keys.begin(), keys.end(), by_frame)) std::stable_sort(keys.begin(), keys.end(), by_frame);
  size_t kept = 0;
  for (const Keyframe& key : keys) {
    if (kept > 0 && keys[kept - 1].frame == key.frame) {
      Keyframe& same = keys[kept - 1];
      copy4(same.value, key.value);
      same.easeIn = key.easeIn;
      same.easeOut = key.easeOut;
      continue;
    }
    Keyframe& added = keys[kept++];
    added = key;
    added.id = 0;
  }
  keys.resize(kept);

  std::vector<Keyframe>& held = track->keyframes;
  if (held.empty()) {
    held = std::move(keys);
    return;
  }
  if (!std::is_sorted(held.begin(), held.end(), by_frame)) std::sort(held.begin(), held.end(), by_frame);
  // One pass over both: a key on a held frame updates the first keyframe there (the one
  // SetKeyframe finds); keyframes that share a frame keep their order.
  std::vector<Keyframe> merged;
  merged.reserve(held.size() + keys.size());
  size_t h = 0, k = 0;
  while (h < held.size() && k < keys.size()) {
    if (held[h].frame < keys[k].frame) {
      merged.push_back(held[h++]);
    } else if (keys[k].frame < held[h].frame) {
      merged.push_back(keys[k++]);
    } else {
      Keyframe updated = held[h++];
      copy4(updated.value, keys[k].value);
      updated.easeIn = keys[k].easeIn;
      updated.easeOut = keys[k].easeOut;
      ++k;
      merged.push_back(updated);
    }
  }
  merged.insert(merged.end(), held.begin() + static_cast<std::ptrdiff_t>(h), held.end());
  merged.insert(merged.end(), keys.begin() + static_cast<std::ptrdiff_t>(k), keys.end());
  held = std::move(merged);
}

void SetKeyframeEaseIn(const Cvar* variable, int frame, bool ease_in) {
  if (Keyframe* keyframe = keyframe_at(variable, frame)) keyframe->easeIn = ease_in;
}

void SetKeyframeEaseOut(const Cvar* variable, int frame, bool ease_out) {
  if (Keyframe* keyframe = keyframe_at(variable, frame)) keyframe->easeOut = ease_out;
}

void SortKeyframes(const Cvar* variable) {
  KeyframeTrack* track = FindTrack(variable);
  if (!track) return;
  std::sort(track->keyframes.begin(), track->keyframes.end(),
            [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; });
}

Keyframe& FindKeyframeById(const Cvar* variable, int id) {
  static Keyframe placeholder;
  if (KeyframeTrack* track = FindTrack(variable)) {
    for (Keyframe& keyframe : track->keyframes) {
      if (keyframe.id == id) return keyframe;
    }
  }
  // Whatever a caller wrote into it last time must not show.
  placeholder = Keyframe{};
  return placeholder;
}

std::unordered_set<uint64_t> CollectKeyframedComponents(ProjectContext* project) {
  // Every project's owners from one pass over the store, kept until a track is made or
  // removed (a track's owner and project are set when it is made): the rows are
  // rebuilt for each project in turn by the saves of an exit or a backup, and a pass
  // over every project's tracks for each would grow with the square of their count.
  struct OwnersByProject {
    uint64_t generation = UINT64_MAX;
    std::unordered_map<const ProjectContext*, std::unordered_set<uint64_t>> owners;
  };
  static OwnersByProject* cache = new OwnersByProject();  // outlives static destruction, as the store does
  StoreState& store = store_state();
  if (cache->generation != store.generation) {
    ++store.owner_passes;
    cache->owners.clear();
    for (const auto& [variable, track] : store.tracks) cache->owners[track.project].insert(track.ownerUuid);
    cache->generation = store.generation;
  }
  auto found = cache->owners.find(project);
  return found != cache->owners.end() ? found->second : std::unordered_set<uint64_t>{};
}

std::array<float, 3> MatrixToEuler(const Matrix& m) {
  auto column_length = [&m](int c) {
    const double x = m.at(0, c), y = m.at(1, c), z = m.at(2, c);
    return std::sqrt(x * x + y * y + z * z);
  };
  const double l0 = column_length(0), l1 = column_length(1), l2 = column_length(2);
  double s = m.at(1, 2) / l2;
  if (s > 1.0) std::printf("error pos\n");
  if (s < -1.0) std::printf("error neg\n");
  // Rounding may push the sine just past 1; the angle is then the pole's.
  s = std::clamp(s, -1.0, 1.0);
  const double x = std::asin(-s) * kRadiansToDegrees;
  double y, z;
  if (std::fabs(s) < 0.99999) {
    y = std::atan2(m.at(0, 2) / l2, m.at(2, 2) / l2) * kRadiansToDegrees;
    z = std::atan2(m.at(1, 0) / l0, m.at(1, 1) / l1) * kRadiansToDegrees;
  } else {
    // With z = 0 the first column is (cos y, 0, -sin y) at either pole.
    y = std::atan2(-m.at(2, 0) / l0, m.at(0, 0) / l0) * kRadiansToDegrees;
    z = 0.0;
  }
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

}  // namespace Sequencer

void EvaluateKeyframes(float out[4], const Cvar* variable, float t) {
  evaluate_track(out, variable, Sequencer::FindTrack(variable), t);
}

namespace {
void evaluate_track(float out[4], const Cvar* variable, const KeyframeTrack* track, float t) {
  if (!track || track->keyframes.empty()) {
    copy4(out, variable->value);
    return;
  }
  const std::vector<Keyframe>& keys = track->keyframes;
  if (keys.size() == 1) {
    copy4(out, keys[0].value);
    return;
  }
  // The last keyframe at or before t: a search of the sorted track, since the path
  // overlays sample a long track at every few frames. Before the first (or t not a
  // number): the first.
  if (!(static_cast<float>(keys[0].frame) <= t)) {
    copy4(out, keys[0].value);
    return;
  }
  const auto after = std::upper_bound(keys.begin(), keys.end(), t, [](float at, const Keyframe& keyframe) {
    return at < static_cast<float>(keyframe.frame);
  });
  const size_t a = static_cast<size_t>(after - keys.begin()) - 1;
  if ((!track->interpolated && !track->linear) || a + 1 == keys.size()) {
    copy4(out, keys[a].value);
    return;
  }
  const Keyframe& start = keys[a];
  const Keyframe& end = keys[a + 1];
  float u = (t - static_cast<float>(start.frame)) / (static_cast<float>(end.frame) - static_cast<float>(start.frame));
  if (keys.size() > 2 && !track->linear) {
    evaluate_cubic(out, *track, a, u);
    return;
  }
  u = ease(u, start);
  if (track->spherical) {
    float qa[4], qb[4], r[4];
    quat_of(qa, start);
    quat_of(qb, end);
    slerp_normalized(r, u, qa, qb);
    euler_of(out, r);
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = start.value[i] + (end.value[i] - start.value[i]) * u;
}
}  // namespace

namespace {

// What ApplyKeyframes walks, kept from call to call while no track is made or removed:
// per project, the uuids of the components that own its tracks, each with the number
// of the last call that handled it (a uuid names the first component that carries it).
// A bit per hashed variable address says whether the variable may have a track, so
// the variables without one (most of a component's) are passed over without a probe
// of the store's index.
struct ApplyCache {
  uint64_t generation = UINT64_MAX;
  tsl::robin_map<ProjectContext*, tsl::robin_map<uint64_t, uint64_t>> owners;
  std::vector<uint64_t> may_have_track;
  size_t bit_mask = 0;
  uint64_t call = 0;

  void Rebuild(const StoreState& store) {
    owners.clear();
    size_t bits = 4096;
    while (bits < 16 * store.tracks.size()) bits *= 2;
    bit_mask = bits - 1;
    may_have_track.assign(bits / 64, 0);
    for (const auto& [variable, track] : store.tracks) {
      owners[track.project].emplace(track.ownerUuid, 0);
      const size_t bit = AddressHash()(variable) & bit_mask;
      may_have_track[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    generation = store.generation;
  }
  bool MayHaveTrack(const Cvar* variable) const {
    const size_t bit = AddressHash()(variable) & bit_mask;
    return (may_have_track[bit / 64] >> (bit % 64)) & 1;
  }
};

ApplyCache& apply_cache() {
  static ApplyCache* cache = new ApplyCache();
  return *cache;
}

}  // namespace

void ApplyKeyframes(double t) {
  // A component that answered a change by asking for the keyframes again would walk
  // what this call is walking.
  static bool applying = false;
  if (!Sequencer::ExportVariables || applying) return;
  applying = true;
  struct Done {
    ~Done() { applying = false; }
  } done;
  const float at_fraction = static_cast<float>(t);
  const float at_whole_frame = static_cast<float>(std::trunc(t));

  ApplyCache& cache = apply_cache();
  const StoreState& store = store_state();
  if (cache.generation != store.generation) cache.Rebuild(store);
  const uint64_t call = ++cache.call;

  ScopedCurrentProject restore(CurrentProject);
  const std::vector<ProjectContext*> projects = ProjectList;
  for (ProjectContext* project : projects) {
    auto owners = cache.owners.find(project);
    if (owners == cache.owners.end() || !project->root) continue;
    tsl::robin_map<uint64_t, uint64_t>& handled = owners.value();
    size_t left = handled.size();
    // Components are told with their own project current.
    ProjectContext::MakeCurrent(project);
    // One walk of the graph, until every owner was found.
    for (auto it = ComponentTreeIterator::begin(project->root.get()); it.valid() && left > 0; ++it) {
      EngineComponent* component = *it;
      auto owner_entry = handled.find(component->uuid);
      if (owner_entry == handled.end() || owner_entry->second == call) continue;
      owner_entry.value() = call;
      --left;
      CvarTreeNode* node = component->GetVariablesNode();
      if (!node) continue;
      EngineComponent* owner = CvarTreeFindOwner(node);
      if (!owner) owner = component;
      for_each_variable(node, [&](Cvar* variable) {
        if (!cache.MayHaveTrack(variable)) return;
        const KeyframeTrack* track = Sequencer::FindTrack(variable);
        if (!track || track->keyframes.empty() || !track->active) return;
        float value[4];
        evaluate_track(value, variable, track, track->interpolated ? at_fraction : at_whole_frame);
        if (std::equal(value, value + 4, variable->value)) return;
        copy4(variable->value, value);
        owner->VariableChanged(variable);
      });
    }
  }
}

uint64_t keyframes_owner_passes_for_tests() { return store_state().owner_passes; }

void keyframes_reset_for_tests() {
  StoreState& store = store_state();
  store.tracks.clear();
  store.index.clear();
  ++store.generation;
}

#pragma once
// Keyframed variables: any variable (Cvar) of any component can be animated over the
// timeline. Time is in frames (hundredths of a second).
// - The store maps a variable's address to its track and lives for the whole process.
//   Tracks keep their addresses while the store grows (a node-based map) and are never
//   removed while their variable lives; a destroyed variable's track goes with it, so a
//   new variable that happens to get the same address starts without keyframes. A
//   variable a registration takes over (the file reader's, replaced by the component's
//   own of that name) hands its track to the one that replaces it instead.
// - Readers ask HasKeyframes first: a track without keyframes behaves like no track.
// - A variable that gets a track while it has no uuid gets one from the uuid counter,
//   so the timeline file can name it.
// - Modes of a track: step (interpolated and linear clear), spline (interpolated set,
//   linear clear; linear when the track has only two keyframes) and linear (linear
//   set). Easing applies in linear mode only, with the flags of the keyframe that
//   starts the segment. Spherical tracks interpolate the first three components as
//   Euler angles in degrees through quaternions.
// Main thread only.
#include <array>
#include <cstdint>
#include <unordered_set>
#include <unordered_map>
#include <vector>

class EngineComponent;
class ProjectContext;
struct Cvar;
struct Matrix;

struct Keyframe {
  float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // the variable's four components
  int32_t frame = 0;
  // 0 when made; the editor renumbers a track's keyframes 1, 2, 3 ... when it selects
  // some of them, and its selection refers to keyframes by (variable, id).
  int32_t id = 0;
  bool easeIn = false;
  bool easeOut = false;
};

struct KeyframeTrack {
  // Sorted by frame after every edit (a range drag's shift keeps the order; the
  // editor's keyframe drags sort again), which evaluation relies on.
  std::vector<Keyframe> keyframes;
  uint64_t ownerUuid = 0;             // the component given when the track was made
  ProjectContext* project = nullptr;  // current when the track was made
  bool shown = true;                  // only dims the variable's label in the timeline
  bool active = true;                 // clear: ApplyKeyframes leaves the variable alone
  bool interpolated = true;
  bool linear = false;
  bool spherical = false;
};

using KeyframeStore = std::unordered_map<const Cvar*, KeyframeTrack>;

namespace Sequencer {
// The process-wide store. Tracks are made only through GetTrack and the keyframe
// operations below.
const KeyframeStore& Keyframes();
// The variable's track, or null.
KeyframeTrack* FindTrack(const Cvar* variable);
// The variable's track for writing: one with the initial flags, no keyframes, owner 0
// and no project is made when there is none.
KeyframeTrack& GetTrack(Cvar* variable);

bool HasKeyframes(const Cvar* variable);
// Keyframes the variable's current value at the frame.
void SetKeyframeToCurrentValue(EngineComponent* component, Cvar* variable, int frame);
// A variable without a track gets one owned by the component and the current project.
// A keyframe at that frame takes the value (keeping its id and easing); otherwise one
// is added. The track is sorted afterwards.
void SetKeyframe(EngineComponent* component, Cvar* variable, int frame, const float value[4]);
// The keys in their order, as SetKeyframe, SetKeyframeEaseIn and SetKeyframeEaseOut with
// each key's frame, value and flags would take them one after another: a later key on
// a frame already held (by the track or by an earlier key) replaces that keyframe's
// value and easing and keeps its id; a new frame comes in with id 0. Nothing without
// keys. Time grows with the track and the keys (one sort of the keys when they are out
// of order), not with their product. The keys' ids are not read.
void SetKeyframes(EngineComponent* component, Cvar* variable, std::vector<Keyframe> keys);
// Nothing without a track or without a keyframe at the frame.
void SetKeyframeEaseIn(const Cvar* variable, int frame, bool ease_in);
void SetKeyframeEaseOut(const Cvar* variable, int frame, bool ease_out);
void SortKeyframes(const Cvar* variable);
// The first keyframe with that id; otherwise a zeroed placeholder that belongs to no
// track, so changes made through it have no effect (it is zeroed again by every call).
Keyframe& FindKeyframeById(const Cvar* variable, int id);
// The owner uuids of every track made while the project was current. One pass over
// the store answers every project until a track is made or removed.
std::unordered_set<uint64_t> CollectKeyframedComponents(ProjectContext* project);
// Euler angles in degrees (x, y, z, as matFromEulerDegrees takes them) of a rotation
// matrix whose columns may be scaled. Near x = +-90 degrees z is 0. A sine term that
// rounding pushed past 1 prints "error pos" (or "error neg") and is taken as +-1.
std::array<float, 3> MatrixToEuler(const Matrix& m);
}  // namespace Sequencer

// The variable's animated value at frame t; its current value when it has no keyframes.
// Ignores the active flag and changes nothing.
void EvaluateKeyframes(float out[4], const Cvar* variable, float t);

// While "Export Variables" is on, writes the value at frame t (whole frames unless the
// track is interpolated) into every active animated variable of every project whose
// value differs, and tells the variable's component (VariableChanged) with the
// variable's project current. Leaves the same project current as on entry. A call
// made from inside one of those VariableChanged calls does nothing.
void ApplyKeyframes(double t);

// Drops the variable's track and the editor's selection entries that name it: the
// core's cvar_destroyed hook (start-up fills it), called as the variable is destroyed.
void keyframes_forget_variable(Cvar* variable);
// Hands the old variable's track, at the same address, and the editor's selection
// entries that name it to the new variable, which takes the old one's uuid when it has
// none (the timeline file names the track by it): the core's cvar_replaced hook (start-up
// fills it), called as a registration takes a variable over. Nothing when the old one
// has no track; a new variable with keyframes of its own keeps them, and the old
// variable's then go with it when it is destroyed.
void keyframes_move_variable(Cvar* old_variable, Cvar* new_variable);

// Test hook: no tracks.
void keyframes_reset_for_tests();
// Test hook: the passes CollectKeyframedComponents has made over every track.
uint64_t keyframes_owner_passes_for_tests();

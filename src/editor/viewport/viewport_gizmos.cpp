/*
 * Draws gizmos for the highlighted items of the current project, at the playhead and at keyed
 * frames, and writes drags back into the component's variables. For each gizmo, position, rotation
 * and scale build a local matrix, the parent frame carries it into the world, gizmo_manipulate
 * changes it there, and the way back splits it again so that only the dragged part is stored. Keys
 * belong to Sequencer; a variable with an active track takes its value from them, both when it is
 * read and after it is written.
 */
#include "editor/viewport/viewport_gizmos.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "components/scene/camera_component.h"
#include "editor/ui_items.h"
#include "editor/viewport/gizmo.h"
#include "editor/viewport/renderer_window.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/timer.h"
#include "timeline/sequencer.h"

namespace {

// Lower bound for a scale read back from a matrix, so that a drag cannot store 0 and lose the
// axis's direction.
constexpr float kMinScale = 1e-6f;

// The gizmo's drag key: instance id, item index and frame, hashed (FNV-1a); never 0.
uint32_t gizmo_id(int32_t instance_id, int32_t item_index, int frame) {
  const int32_t parts[3] = {instance_id, item_index, frame};
  unsigned char bytes[sizeof(parts)];
  std::memcpy(bytes, parts, sizeof(parts));
  uint32_t hash = 2166136261u;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 16777619u;
  return hash != 0 ? hash : 1u;
}

const Keyframe* key_at(const Cvar* variable, int frame) {
  const KeyframeTrack* track = Sequencer::FindTrack(variable);
  if (!track) return nullptr;
  for (const Keyframe& key : track->keyframes) {
    if (key.frame == frame) return &key;
  }
  return nullptr;
}

// Having keys is not enough: while its track is switched off, a variable is read as a plain value.
bool animated(const Cvar* variable) {
  if (!variable || !Sequencer::HasKeyframes(variable)) return false;
  const KeyframeTrack* track = Sequencer::FindTrack(variable);
  return track && track->active;
}

// A variable's value at frame f: from its keys while its track is active, else as it is;
// a missing variable gives the fallback.
void value_at(float out[3], const Cvar* variable, int f, const float fallback[3]) {
  if (!variable) {
    std::memcpy(out, fallback, 3 * sizeof(float));
  } else if (animated(variable)) {
    float value[4];
    EvaluateKeyframes(value, variable, static_cast<float>(f));
    std::memcpy(out, value, 3 * sizeof(float));
  } else {
    std::memcpy(out, variable->value, 3 * sizeof(float));
  }
}

// The camera an item is seen through: the one it was drawn with, else its project's.
Camera* item_camera(const FrameItem& item) {
  if (item.owner) return static_cast<Camera*>(item.owner);
  const ProjectContext* project = item.project ? item.project : CurrentProject;
  return project && project->render_targets ? &project->render_targets->camera : nullptr;
}

// Writes a dragged value back into the variable of the operation used, with its keys
// when "Auto Keyframes" is on while the timer is held; then tells the variables' owner.
void write_back(EngineComponent* component, Cvar* variable, uint32_t used, int frame, int current_frame,
                const float value[3], bool shift) {
  const bool paused = System::Timer::timerState().hold != 0;
  // A key is set only on a variable that has some already; dragging does not make the first one.
  if (Sequencer::AutoKeyframes && paused && variable->keyframeable && Sequencer::HasKeyframes(variable)) {
    if (variable->uuid == 0) variable->uuid = uuid_generate();
    const float key[4] = {value[0], value[1], value[2], 0.0f};
    if (used == kGizmoTranslate) {
      float offset[3] = {0.0f, 0.0f, 0.0f};
      // Read before SetKeyframe replaces the key. If the key at this frame moves from 2 to 5, the
      // offset is 3, and Shift takes a key of 7 elsewhere to 10. Without a key here the offset
      // stays 0 and the others keep their values.
      if (const Keyframe* old = key_at(variable, frame)) {
        for (int i = 0; i < 3; ++i) offset[i] = value[i] - old->value[i];
      }
      Sequencer::SetKeyframe(component, variable, frame, key);
      if (shift) {
        // The keys as they are now: writing them may reorder the track.
        const std::vector<Keyframe> keys = Sequencer::FindTrack(variable)->keyframes;
        for (const Keyframe& other : keys) {
          if (other.frame == frame) continue;
          const float moved[4] = {other.value[0] + offset[0], other.value[1] + offset[1], other.value[2] + offset[2],
                                  0.0f};
          Sequencer::SetKeyframe(component, variable, other.frame, moved);
        }
      }
    } else {
      Sequencer::SetKeyframe(component, variable, frame, key);
    }
  }
  std::memcpy(variable->value, value, 3 * sizeof(float));
  // A keyed variable follows its keys: the edit lives in them alone.
  if (animated(variable)) {
    float keyed[4];
    // Evaluated at the playhead, not at the dragged key's frame, because the variable holds the
    // current frame's value. When no key was written above, this puts the keyed value back over
    // the dragged one.
    EvaluateKeyframes(keyed, variable, static_cast<float>(current_frame));
    std::memcpy(variable->value, keyed, 3 * sizeof(float));
  }
  // Told last, once keys and value are final. The owner is looked up through the variables' tree
  // and need not be the component itself.
  if (EngineComponent* owner = CvarTreeFindOwner(component->GetVariablesNode())) owner->VariableChanged(variable);
}

void draw_label(const GizmoCamera& camera, const Matrix& gizmo, const std::string& name, const std::string& record) {
  const float origin[3] = {gizmo.at(0, 3), gizmo.at(1, 3), gizmo.at(2, 3)};
  ImVec2 at;
  if (!gizmo_world_to_screen(camera, origin, &at)) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(ImVec2(camera.rect.x, camera.rect.y),
                     ImVec2(camera.rect.x + camera.rect.width, camera.rect.y + camera.rect.height), true);
  list->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, IM_COL32_WHITE, name.c_str());
  list->PopClipRect();
  if (UiItemRecorder* recorder = ui_item_recorder()) {
    const ImVec2 size = ImGui::CalcTextSize(name.c_str());
    recorder->RecordRect(record + "/label", at, ImVec2(at.x + size.x, at.y + size.y), false, false);
  }
}

}  // namespace

std::string gizmo_record_name(int32_t instance_id, int32_t item_index, int frame) {
  return "gizmo " + std::to_string(instance_id) + "/" + std::to_string(item_index) + "/" + std::to_string(frame);
}

std::set<int> ui_collect_gizmo_keyframe_frames(EngineComponent* component) {
  std::set<int> frames;
  Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
  if (!component || !component->GetTransformVariables(&position, &rotation, &scale)) return frames;
  // The set merges the three tracks: position keys at 10 and 30 and a rotation key at 10 give 10
  // and 30.
  for (const Cvar* variable : {position, rotation, scale}) {
    if (!variable || !Sequencer::HasKeyframes(variable)) continue;
    for (const Keyframe& key : Sequencer::FindTrack(variable)->keyframes) frames.insert(key.frame);
  }
  return frames;
}

Matrix gizmo_local_matrix(const GizmoTransformValues& values) {
  Matrix m;
  matFromEulerDegrees(m, values.rotation[0], values.rotation[1], values.rotation[2]);
  for (int row = 0; row < 3; ++row) {
    // Scaling the columns applies the scale before the rotation, along the object's own axes;
    // gizmo_decompose_local relies on this when it takes column lengths as scales.
    for (int c = 0; c < 3; ++c) m.at(row, c) *= values.scale[c];
    m.at(row, 3) = values.position[row];
  }
  m.at(3, 0) = m.at(3, 1) = m.at(3, 2) = 0.0f;
  m.at(3, 3) = 1.0f;
  return m;
}

// Undoes gizmo_local_matrix column by column: a first column of (0, 2, 0) gives scale 2 and
// direction (0, 1, 0). A column of length 0, or one that is not finite, takes a unit axis so that
// nothing is divided by 0.
GizmoTransformValues gizmo_decompose_local(const Matrix& local) {
  GizmoTransformValues values;
  Matrix rotation = matIdentity();
  bool empty[3];
  for (int c = 0; c < 3; ++c) {
    values.position[c] = local.at(c, 3);
    const float x = local.at(0, c), y = local.at(1, c), z = local.at(2, c);
    const float l = std::sqrt(x * x + y * y + z * z);
    values.scale[c] = std::isfinite(l) ? std::max(l, kMinScale) : 1.0f;
    empty[c] = !(l > 0.0f) || !std::isfinite(l);
    for (int r = 0; r < 3; ++r) rotation.at(r, c) = empty[c] ? (r == c ? 1.0f : 0.0f) : local.at(r, c) / l;
  }
  // An axis scaled to nothing has no direction: the other two give it one.
  for (int c = 0; c < 3; ++c) {
    const int a = (c + 1) % 3, b = (c + 2) % 3;
    if (!empty[c] || empty[a] || empty[b]) continue;
    // The cross product of the next two axes in cyclic order, which keeps the frame right-handed:
    // a lost y comes from z and x. With two or more axes lost, the unit axes set above remain.
    rotation.at(0, c) = rotation.at(1, a) * rotation.at(2, b) - rotation.at(2, a) * rotation.at(1, b);
    rotation.at(1, c) = rotation.at(2, a) * rotation.at(0, b) - rotation.at(0, a) * rotation.at(2, b);
    rotation.at(2, c) = rotation.at(0, a) * rotation.at(1, b) - rotation.at(1, a) * rotation.at(0, b);
  }
  const std::array<float, 3> angles = Sequencer::MatrixToEuler(rotation);
  for (int i = 0; i < 3; ++i) values.rotation[i] = angles[static_cast<size_t>(i)];
  return values;
}

Matrix gizmo_parent_frame(const EngineComponent& component, const FrameItem& item, const Cvar* position,
                          const Cvar* rotation) {
  Matrix world = item.world;
  // A camera component's world matrix is rebuilt from its variables as they are now, without
  // scale, instead of being taken from the item.
  if (component.type_index == camerafx::kTypeIndex) {
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    const float* r = rotation ? rotation->value : zero;
    const float* p = position ? position->value : zero;
    matFromEulerDegrees(world, r[0], r[1], r[2]);
    for (int row = 0; row < 3; ++row) world.at(row, 3) = p[row];
  }
  Matrix inverse_local;
  // Takes the item's local transform off its world transform, which leaves the parent's part.
  // Gizmos at other frames are placed under this same parent.
  matInverseAffine(item.local, inverse_local);
  Matrix parent;
  matMul4x4Safe(inverse_local, world, parent);
  return parent;
}

// Works in double because the cofactors are differences of products, which lose digits in float.
// The last row is not read but taken as 0, 0, 0, 1.
Matrix gizmo_affine_inverse(const Matrix& m) {
  const double a = m.at(0, 0), b = m.at(0, 1), c = m.at(0, 2);
  const double d = m.at(1, 0), e = m.at(1, 1), f = m.at(1, 2);
  const double g = m.at(2, 0), h = m.at(2, 1), k = m.at(2, 2);
  const double cofactor[3][3] = {{e * k - f * h, c * h - b * k, b * f - c * e},
                                 {f * g - d * k, a * k - c * g, c * d - a * f},
                                 {d * h - e * g, b * g - a * h, a * e - b * d}};
  const double det = a * cofactor[0][0] + b * cofactor[1][0] + c * cofactor[2][0];
  // Three axes of length 1e-6 give a determinant of 1e-18 and still invert; a flattened matrix
  // falls back to the identity.
  if (!(std::fabs(det) > 1e-30) || !std::isfinite(det)) return matIdentity();
  Matrix out = matIdentity();
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 3; ++col) out.at(r, col) = static_cast<float>(cofactor[r][col] / det);
  }
  for (int r = 0; r < 3; ++r) {
    double t = 0.0;
    // The translation is carried back through the inverse: a scale of 2 with an offset of 6
    // becomes 0.5 and -3.
    for (int col = 0; col < 3; ++col) t -= static_cast<double>(out.at(r, col)) * m.at(col, 3);
    out.at(r, 3) = static_cast<float>(t);
  }
  return out;
}

bool ui_draw_viewport_gizmos(const ViewportRect& rect, RendererWindowState* state) {
  // Runs ahead of the checks, so the gizmo code starts a new frame even when nothing is drawn.
  gizmo_begin_frame();
  if (!state || !(rect.width > 0.0f) || !(rect.height > 0.0f) || !CurrentRoot) return false;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const int current = Sequencer::GetSequence().currentFrame;
  const bool shift = ImGui::GetIO().KeyShift;
  const bool recording = ui_item_recorder() != nullptr;
  bool grid_drawn = false;
  bool in_use = false;

  // By index, each item copied: a variable change may make components push items.
  for (size_t n = 0; n < FrameItemList.size(); ++n) {
    {
      // The reference lives only in this block, ahead of anything that could grow the list and
      // move its elements.
      const FrameItem& listed = FrameItemList[n];
      if (!listed.pushed || !listed.highlighted || listed.project != CurrentProject) continue;
    }
    const FrameItem item = FrameItemList[n];
    EngineComponent* component = find_component_by_id(CurrentRoot, item.component);
    if (!component) continue;
    const Camera* camera = item_camera(item);
    if (!camera) continue;
    GizmoCamera view;
    view.view = camera->view;
    view.projection = camera->projection;
    view.rect = rect;

    std::set<int> frames = ui_collect_gizmo_keyframe_frames(component);
    // c is the frame whose gizmo offers more than moving: the playhead for a component with keys,
    // a marker for one without. Keys at 10 and 30 with the playhead at 20 give gizmos at 10, 20
    // and 30.
    int c = kGizmoFrameMarker;
    if (frames.empty()) {
      frames.insert(kGizmoFrameMarker);
    } else {
      frames.insert(current);
      c = current;
    }
    for (int f : frames) {
      const uint32_t id = gizmo_id(component->instance_id, item.index, f);
      Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
      const bool has_transform = item.index == -1
                                     ? component->GetTransformVariables(&position, &rotation, &scale)
                                     : component->GetItemTransformVariables(item.index, &position, &rotation, &scale);
      if (!has_transform) continue;
      uint32_t operations = 0;
      // Away from c only the position can be dragged, and only where it has a key. Scale is
      // offered on local axes alone.
      if (position && (f == c || key_at(position, f))) operations |= kGizmoTranslate;
      if (rotation && f == c) operations |= kGizmoRotate;
      if (scale && f == c && !state->transform_world_space) operations |= kGizmoScale;
      if (operations == 0) continue;

      if (state->grid && !grid_drawn) {
        gizmo_draw_grid(list, view);
        grid_drawn = true;
      }
      GizmoTransformValues values;
      const float zero[3] = {0.0f, 0.0f, 0.0f}, one[3] = {1.0f, 1.0f, 1.0f};
      value_at(values.position, position, f, zero);
      value_at(values.rotation, rotation, f, zero);
      value_at(values.scale, scale, f, one);
      const Matrix local = gizmo_local_matrix(values);
      const Matrix parent = gizmo_parent_frame(*component, item, position, rotation);
      Matrix gizmo;
      // Local comes first and parent second, as in gizmo_parent_frame; the step back below undoes
      // exactly this product. With another order in one place, an untouched gizmo would not return
      // its own values.
      matMul4x4Safe(local, parent, gizmo);
      const GizmoMode mode = state->transform_world_space && !(operations & kGizmoScale) ? GizmoMode::World
                                                                                          : GizmoMode::Local;
      const std::string record = recording ? gizmo_record_name(component->instance_id, item.index, f) : std::string();
      const GizmoResult result =
          gizmo_manipulate(id, view, operations, mode, &gizmo, recording ? record.c_str() : nullptr);
      if (f == c && !item.name.empty()) draw_label(view, gizmo, item.name, record);
      if (!result.in_use) continue;
      in_use = true;
      // A gizmo can be held without having changed anything: nothing is written then, but the
      // caller still learns that the mouse is taken.
      if (result.used == 0) continue;

      Matrix edited_local;
      matMul4x4Safe(gizmo, gizmo_affine_inverse(parent), edited_local);
      const GizmoTransformValues edited = gizmo_decompose_local(edited_local);
      // Only the dragged part is stored, so the rounding of the split does not creep into the
      // other two.
      Cvar* variable = result.used == kGizmoTranslate ? position : result.used == kGizmoRotate ? rotation : scale;
      const float* value = result.used == kGizmoTranslate ? edited.position
                           : result.used == kGizmoRotate  ? edited.rotation
                                                          : edited.scale;
      if (variable) write_back(component, variable, result.used, f, current, value, shift);
    }
  }
  return in_use;
}

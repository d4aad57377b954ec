#include "timeline/sequence.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/log.h"
#include "timeline/hooks.h"
#include "timeline/keyframes.h"

namespace Sequencer {
Sequence* TheSequence = nullptr;
bool ExportVariables = false;
bool PreviewSelectedProject = false;
bool AutoKeyframes = true;
int DisplayFrame = 0;

Sequence& GetSequence() {
  if (!TheSequence) TheSequence = new Sequence();
  return *TheSequence;
}
}  // namespace Sequencer

namespace {

// A new row covers the first three seconds, whatever the timeline's length.
constexpr FrameRange kNewRowRange{0, 300};
// One line of the expanded row per keyframed variable.
constexpr int kKeyframeLineHeight = 15;
// The widget lists nine row types.
constexpr int kTypeCount = 9;

constexpr std::array<float, 4> kProjectRowColor = {0.8f, 0.6f, 0.45f, 1.0f};

// Packed RGBA with red in the low byte, each channel rounded to 8 bits.
uint32_t pack_color(const std::array<float, 4>& rgba) {
  uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) {
    const float channel = std::clamp(rgba[static_cast<size_t>(i)], 0.0f, 1.0f);
    packed |= static_cast<uint32_t>(channel * 255.0f + 0.5f) << (8 * i);
  }
  return packed;
}

uint32_t row_color(const SequenceRow& row, float brightness) {
  if (!row.component) return pack_color(kProjectRowColor);
  const int32_t type = row.component->type_index;
  if (type < 0 || type >= kComponentTypeCount) return pack_color(kProjectRowColor);
  return pack_color(ComponentTypeRegistry[type].GetColor(brightness));
}

SequenceRow new_project_row(ProjectContext* project) {
  SequenceRow row;
  row.ranges.push_back(kNewRowRange);
  row.project = project;
  return row;
}

// The project's row for reading, made when missing (with the warning when asked); its
// index of ranges is kept. The fetches for writing go through GetProjectRow and its
// kin, which make the index forget.
SequenceRow* row_of_project(ProjectContext* project, bool warn) {
  auto& rows = Sequencer::GetSequence().projectRows;
  auto found = rows.find(project);
  if (found != rows.end()) return &found->second;
  if (warn) LOG_WARNING("New project added to sequencer <%s>", project ? project->name.c_str() : "");
  return &rows.emplace(project, new_project_row(project)).first->second;
}

// The row whose ranges a row shows: its project's for a component row with a project.
const SequenceRow* ranges_row_of(const SequenceRow* row) {
  return row->component && row->project ? row_of_project(row->project, false) : row;
}

}  // namespace

int Sequence::FirstFrame() { return 0; }
int Sequence::LastFrame() { return frameCount; }
int Sequence::RowCount() { return static_cast<int>(rows.size()); }
void Sequence::BeginRangeEdit(int, int) {}
void Sequence::EndRangeEdit() {}
int Sequence::TypeCount() { return kTypeCount; }
int Sequence::RowIndent(int) { return 0; }
void Sequence::AddRow(int) {}
void Sequence::DeleteRow(int) {}
void Sequence::DuplicateRow(int) {}
void Sequence::CopyRows() {}
void Sequence::PasteRows() {}

SequenceRow* Sequence::RowAt(int row) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
  return rows[static_cast<size_t>(row)];
}

void Sequence::ShiftKeyframesWithRange(int row, int, int delta) {
  if (!TimelineHooks().shift_held || !TimelineHooks().shift_held()) return;
  SequenceRow* dragged = RowAt(row);
  if (!dragged || dragged->component) return;
  for (SequenceRow* listed : rows) {
    if (!listed->component) continue;
    for (Cvar* variable : Sequencer::KeyframedVariables(listed->component)) {
      for (Keyframe& keyframe : Sequencer::FindTrack(variable)->keyframes) {
        const int64_t moved = static_cast<int64_t>(keyframe.frame) + delta;
        keyframe.frame = moved < 1 ? 0 : static_cast<int32_t>(std::min<int64_t>(moved, INT32_MAX));
      }
    }
  }
}

// A component row shows its project's ranges and edits none: a drag of its bar moves
// nothing (as when it showed a copy of them, taken again before every read).
void Sequence::SetRangeStart(int row, int range, int frame) {
  SequenceRow* target = RowAt(row);
  if (!target || ranges_row_of(target) != target) return;
  if (range >= 0 && range < static_cast<int>(target->ranges.size())) {
    target->ranges[static_cast<size_t>(range)].first = frame;
    target->rangeIndex.Changed(target->ranges, static_cast<size_t>(range));
  }
}

void Sequence::SetRangeEnd(int row, int range, int frame) {
  SequenceRow* target = RowAt(row);
  if (!target || ranges_row_of(target) != target) return;
  if (range >= 0 && range < static_cast<int>(target->ranges.size())) {
    target->ranges[static_cast<size_t>(range)].last = frame;
    target->rangeIndex.Changed(target->ranges, static_cast<size_t>(range));
  }
}

const char* Sequence::TypeName(int type_index) {
  if (type_index < 0 || type_index >= kComponentTypeCount) return "";
  return ComponentTypeRegistry[type_index].type_name.c_str();
}

const char* Sequence::RowLabel(int row) {
  static char label[512];
  label[0] = '\0';
  const SequenceRow* target = RowAt(row);
  if (!target) return label;
  const char* name = target->component ? target->component->name.c_str()
                     : target->project  ? target->project->name.c_str()
                                        : "";
  // snprintf stops at the buffer's end: a long name is cut, never written past it.
  std::snprintf(label, sizeof(label), "[%02d] %s", row, name);
  return label;
}

int Sequence::RangeCount(int row) {
  SequenceRow* target = RowAt(row);
  return target ? static_cast<int>(Sequencer::ShownRanges(target).size()) : 0;
}

uint32_t Sequence::RowColor(int row) {
  const SequenceRow* target = RowAt(row);
  return target ? row_color(*target, 1.0f) : 0;
}

void Sequence::GetRange(int row, int range, int* first, int* last, int* type_index, uint32_t* color) {
  SequenceRow* target = RowAt(row);
  if (!target) return;
  // A component row always shows its project's ranges: read where they are, never
  // copied (the widget asks once per range it draws).
  const std::vector<FrameRange>& shown = Sequencer::ShownRanges(target);
  if (range >= 0 && range < static_cast<int>(shown.size())) {
    if (first) *first = shown[static_cast<size_t>(range)].first;
    if (last) *last = shown[static_cast<size_t>(range)].last;
  }
  if (type_index) *type_index = target->typeIndex;
  if (color) *color = row_color(*target, 0.5f);
}

void Sequence::RangesMeeting(int row, int first, int last, std::vector<int>& out) {
  SequenceRow* target = RowAt(row);
  if (!target) return;
  const SequenceRow* shown = ranges_row_of(target);
  shown->rangeIndex.Refresh(shown->ranges);
  shown->rangeIndex.Meeting(first, last, out);
}

int Sequence::RowExtraHeight(int row) {
  const SequenceRow* target = RowAt(row);
  if (!target || !target->component || !target->expanded) return 0;
  return kKeyframeLineHeight * static_cast<int>(Sequencer::KeyframedVariables(target->component).size());
}

bool Sequence::ToggleRowExpanded(int row) {
  SequenceRow* target = RowAt(row);
  if (!target) return false;
  target->expanded = !target->expanded;
  return target->expanded;
}

void Sequence::RebuildRows(ProjectContext* project) {
  rows.clear();
  ScopedCurrentProject current(project);
  // A copy: the list is only read, but rows must not depend on it staying put. The
  // project rows are only read here, so their range indexes stay.
  const std::vector<ProjectContext*> projects = ProjectList;
  for (ProjectContext* listed : projects) {
    rows.push_back(row_of_project(listed, false));
    if (listed != project || !listed->root) continue;
    const std::unordered_set<uint64_t> keyframed = Sequencer::CollectKeyframedComponents(listed);
    if (keyframed.empty()) continue;
    for (auto it = ComponentTreeIterator::begin(listed->root.get()); it != ComponentTreeIterator::end(); ++it) {
      EngineComponent* component = *it;
      if (!keyframed.count(component->uuid)) continue;
      SequenceRow* row = Sequencer::GetComponentRow(component);
      row->project = listed;
      row->component = component;
      rows.push_back(row);
    }
  }
}

namespace Sequencer {

// The callers may write the ranges of the rows handed out here: each fetch makes the
// row's index forget them.
SequenceRow* GetProjectRow(ProjectContext* project) {
  SequenceRow* row = row_of_project(project, false);
  row->rangeIndex.Forget();
  return row;
}

SequenceRow* GetSequenceItemForProject(ProjectContext* project) {
  SequenceRow* row = row_of_project(project, true);
  row->rangeIndex.Forget();
  return row;
}

std::vector<FrameRange> ProjectRanges(ProjectContext* project) {
  const auto& rows = GetSequence().projectRows;
  auto found = rows.find(project);
  return found != rows.end() ? found->second.ranges : new_project_row(project).ranges;
}

const SequenceRow* ReadProjectRow(ProjectContext* project) { return row_of_project(project, false); }

const std::vector<FrameRange>& ShownRanges(const SequenceRow* row) { return ranges_row_of(row)->ranges; }

bool ShownRangesHold(const SequenceRow* row, int frame) {
  const SequenceRow* shown = ranges_row_of(row);
  shown->rangeIndex.Refresh(shown->ranges);
  return shown->rangeIndex.Holds(frame);
}

SequenceRow* GetComponentRow(EngineComponent* component) {
  auto& rows = GetSequence().componentRows;
  auto found = rows.find(component);
  if (found != rows.end()) {
    found->second.rangeIndex.Forget();
    return &found->second;
  }
  SequenceRow row;
  row.typeIndex = component ? component->type_index : 0;
  row.ranges.push_back(kNewRowRange);
  row.component = component;
  return &rows.emplace(component, std::move(row)).first->second;
}

std::vector<Cvar*> KeyframedVariables(EngineComponent* component) {
  std::vector<Cvar*> found;
  CvarTreeNode* node = component ? component->GetVariablesNode() : nullptr;
  if (!node) return found;
  CvarTreeAnyVariable(node, [&](Cvar* variable) {
    if (HasKeyframes(variable)) found.push_back(variable);
    return false;
  });
  return found;
}

SequenceRow* GetSequenceItemForComponent(EngineComponent* component) {
  auto& rows = GetSequence().componentRows;
  auto found = rows.find(component);
  if (found != rows.end()) return &found->second;
  LOG_WARNING("Adding new component to the sequencer:%s", component ? component->name.c_str() : "");
  return &rows.emplace(component, SequenceRow{}).first->second;
}

std::vector<ProjectContext*> GetProjectsAtFrame(int frame) {
  std::vector<ProjectContext*> active;
  for (ProjectContext* project : ProjectList) {
    if (ShownRangesHold(row_of_project(project, true), frame)) active.push_back(project);
  }
  if (active.empty() && !ProjectList.empty()) active.push_back(ProjectList.front());
  return active;
}

namespace {
ProjectContext* last_active_at_current_frame() {
  const std::vector<ProjectContext*> active = GetProjectsAtFrame(GetSequence().currentFrame);
  return active.empty() ? nullptr : active.back();
}
}  // namespace

ProjectContext* GetCurrentProject() {
  Sequence& sequence = GetSequence();
  if (PreviewSelectedProject) {
    if (SequenceRow* selected = sequence.RowAt(sequence.selectedRow)) return selected->project;
  }
  return last_active_at_current_frame();
}

ProjectContext* GetSelectedProject() {
  Sequence& sequence = GetSequence();
  if (SequenceRow* selected = sequence.RowAt(sequence.selectedRow)) return selected->project;
  return last_active_at_current_frame();
}

}  // namespace Sequencer

#include "timeline/sequencer_window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/engine_component.h"
#include "engine/core/project/exit_save_guard.h"
#include "engine/core/project_context.h"
#include "system/event_log.h"
#include "system/timer.h"
#include "timeline/hooks.h"
#include "timeline/keyframes.h"
#include "timeline/music.h"
#include "timeline/sequence.h"
#include "timeline/sequencer_file.h"
#include "timeline/timeline_widget.h"
#include "timeline/toolbar_row.h"

namespace {
// The timeline module compiles in batches: its file-local names live in a namespace of
// their own.
namespace window_parts {

constexpr float kFirstUseWidth = 500.0f;
constexpr float kFirstUseHeight = 400.0f;
// A new range without a selected one to follow covers the first thirty seconds.
constexpr FrameRange kAddedRange{0, 3000};
// A range added after the selected one starts this many frames after its end.
constexpr int64_t kAddedRangeGap = 100;

void note_item(const char* label) {
  if (TimelineHooks().item_drawn) TimelineHooks().item_drawn(label);
}

// The controls of a line of the window: each takes its place in the line's row (on the
// line of the one before when it fits, else on the next line), then is told to the
// editor's item recorder.
bool button(ToolbarRow& row, const char* label, float width = 0.0f) {
  row.Next(ToolbarRow::ButtonWidth(label, width));
  const bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
  note_item(label);
  return pressed;
}

bool checkbox(ToolbarRow& row, const char* label, bool* value) {
  row.Next(ToolbarRow::CheckboxWidth(label));
  const bool changed = ImGui::Checkbox(label, value);
  note_item(label);
  return changed;
}

void input_int(ToolbarRow& row, const char* label, int* value, float width) {
  row.Next(ToolbarRow::LabelledWidth(width, label));
  ImGui::PushItemWidth(width);
  ImGui::InputInt(label, value, 1, 100);
  ImGui::PopItemWidth();
  note_item(label);
}

// A text of the line, recorded under `label`.
void text(ToolbarRow& row, const char* shown, const char* label) {
  row.Next(ToolbarRow::TextWidth(shown));
  ImGui::TextUnformatted(shown);
  note_item(label);
}

// A text that changes as the timeline plays (a time, a frame number), placed as the
// widest text it can show (`widest`): the line wraps the same way and what follows it
// stays put whatever the digits or the pause mark, so no control moves under the mouse.
void steady_text(ToolbarRow& row, const char* shown, const char* label, const std::string& widest) {
  const float width = std::max(ToolbarRow::TextWidth(shown), ToolbarRow::TextWidth(widest.c_str()));
  row.Next(width);
  ImGui::TextUnformatted(shown);
  note_item(label);
  const float rest = width - ImGui::GetItemRectSize().x;
  if (rest > 0.0f) {
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::Dummy(ImVec2(rest, 0.0f));
  }
}

// `count` of the font's widest digit: the widest number of that many digits.
std::string widest_digits(int count) {
  char widest = '0';
  float widest_width = 0.0f;
  for (char digit = '0'; digit <= '9'; ++digit) {
    const char text[2] = {digit, '\0'};
    const float width = ImGui::CalcTextSize(text).x;
    if (width > widest_width) {
      widest_width = width;
      widest = digit;
    }
  }
  return std::string(static_cast<size_t>(count), widest);
}

// The most digits the playing texts can show: frames up to the int's end (2147483647,
// ten digits), so at 100 frames a second up to 21474836 seconds (eight) or 357913
// minutes (six). A time read off the clock or the music reaches no further than a
// frame the timeline can seek to.
constexpr int kFrameDigits = 10;
constexpr int kSecondDigits = 8;
constexpr int kMinuteDigits = 6;

bool begin_window(const char* title, bool* open) {
  if (TimelineHooks().begin_window) return TimelineHooks().begin_window(title, open, 0);
  return ImGui::Begin(title, open, 0);
}

int32_t clamp_to_int32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Every project's file, each with its own project current and the rows rebuilt for it,
// to where the exit save and loading go. The editor's explicit save refuses a file that
// did not load whole (its edits go beside it); without the editor the exit save's rule
// leaves such a file alone.
void save_every_project(Sequence& sequence) {
  ProjectContext* before = CurrentProject;
  const std::vector<ProjectContext*> projects = ProjectList;
  for (ProjectContext* project : projects) {
    ProjectContext::MakeCurrent(project);
    sequence.RebuildRows(project);
    const std::string full_path = SequencerManager::SavePath(project);
    bool saved = true;
    if (TimelineHooks().save_text) {
      saved = TimelineHooks().save_text(project->SequencerPath(), SequencerManager::Text());
    } else if (exit_save_allowed("sequencer.json")) {
      saved = SequencerManager::Save(full_path);
    }
    if (!saved) EventLog::AddLine("Failed to save sequencer file <%s>", full_path.c_str());
  }
  ProjectContext::MakeCurrent(before);
  sequence.RebuildRows(before);
}

// "Add Range": after the selected range of the selected row, as long as it and 100
// frames after its end; 0 to 3000 when no range of that row is selected (also when the
// index was kept from another row).
FrameRange added_range(const std::vector<FrameRange>& selected, int selected_range) {
  if (selected_range < 0 || selected_range >= static_cast<int>(selected.size())) return kAddedRange;
  const FrameRange& range = selected[static_cast<size_t>(selected_range)];
  const int64_t s = range.first;
  const int64_t e = range.last;
  return {clamp_to_int32(e + kAddedRangeGap), clamp_to_int32(2 * e - s + kAddedRangeGap)};
}

// First line: the settings, "ResetTime" and the global time.
void settings_line(Sequence& sequence) {
  ToolbarRow row;
  if (button(row, "Save")) save_every_project(sequence);
  input_int(row, "Frame Count", &sequence.frameCount, 100.0f);
  row.Gap(50.0f);
  checkbox(row, "Export Time To Global", &sequence.exportTimeToGlobal);
  checkbox(row, "Export Variables", &Sequencer::ExportVariables);
  row.Gap(50.0f);
  checkbox(row, "Print Debug Variables", &sequence.printDebugVariables);
  row.Gap(50.0f);
  checkbox(row, "Auto Keyframes", &Sequencer::AutoKeyframes);
  // Restarted here; the settle at the end of this call then brings a timeline that
  // follows the timer to frame 0.
  if (button(row, "ResetTime")) System::Timer::timerInit();
  row.Gap(50.0f);
  const bool paused = System::Timer::timerState().hold != 0;
  char shown[64];
  std::snprintf(shown, sizeof(shown), "Global Time:%.3f %s", static_cast<double>(System::Timer::timerGetElapsed(1.0f)),
                paused ? "[Paused]" : "");
  steady_text(row, shown, "Global Time",
              "Global Time:" + widest_digits(kSecondDigits) + "." + widest_digits(3) + " [Paused]");
}

// The selected row's project with "Add Range" and "Delete Range" (only when a row with a
// project is selected). Without them the row keeps their place's height (the current
// project's name standing in for the one a selection would show), so the timeline below
// does not move when a row is selected.
void range_controls(ToolbarRow& row, Sequence& sequence) {
  SequenceRow* selected = sequence.RowAt(sequence.selectedRow);
  ProjectContext* shown = selected && selected->project ? selected->project : CurrentProject;
  const std::string project = "[" + (shown ? shown->name : std::string()) + "]";
  if (!selected || !selected->project) {
    row.Absent(ToolbarRow::TextWidth(project.c_str()));
    row.Gap(50.0f);
    row.Absent(ToolbarRow::ButtonWidth("Add Range"));
    row.Absent(ToolbarRow::ButtonWidth("Delete Range"));
    return;
  }
  text(row, project.c_str(), "Selected Project");
  row.Gap(50.0f);
  // The project's ranges, as the selected row shows them; fetched for writing only on a
  // press (a fetch for writing makes their index rebuild).
  const std::vector<FrameRange>& ranges = Sequencer::ShownRanges(selected);
  if (button(row, "Add Range")) {
    const FrameRange added = added_range(ranges, sequence.selectedRange);
    Sequencer::GetProjectRow(selected->project)->ranges.push_back(added);
  }
  const int range = sequence.selectedRange;
  if (range >= 0 && range < static_cast<int>(ranges.size()) && ranges.size() >= 2) {
    if (button(row, "Delete Range")) {
      std::vector<FrameRange>& edited = Sequencer::GetProjectRow(selected->project)->ranges;
      edited.erase(edited.begin() + range);
      sequence.selectedRange = 0;
    }
  } else {
    row.Absent(ToolbarRow::ButtonWidth("Delete Range"));
  }
}

// The current frame, its buttons and the current project's range ends.
void frame_controls(ToolbarRow& row, Sequence& sequence) {
  int& frame = sequence.currentFrame;
  row.Gap(50.0f);
  const int seconds = sequence.framesPerSecond > 0 ? frame / sequence.framesPerSecond : 0;
  char shown[64];
  std::snprintf(shown, sizeof(shown), "Current Frame:%d [%d:%02d]", frame, seconds / 60, seconds % 60);
  steady_text(row, shown, "Current Frame",
              "Current Frame:" + widest_digits(kFrameDigits) + " [" + widest_digits(kMinuteDigits) + ":" +
                  widest_digits(2) + "]");
  if (button(row, "<")) frame = std::max(frame - 1, 0);
  // No upper bound: the frame may pass the frame count (but not the int's end).
  if (button(row, ">") && frame < INT_MAX) frame = frame + 1;
  if (!sequence.selectedKeyframes.empty()) {
    if (button(row, "SnapToSeleced")) {
      const auto& [variable, id] = sequence.selectedKeyframes.front();
      frame = Sequencer::FindKeyframeById(variable, id).frame;
    }
  } else {
    row.Absent(ToolbarRow::ButtonWidth("SnapToSeleced"));
  }
  const SequenceRow* current_row = CurrentProject ? Sequencer::ReadProjectRow(CurrentProject) : nullptr;
  const int range = sequence.selectedRange;
  const bool names_range = current_row && range >= 0 && range < static_cast<int>(current_row->ranges.size());
  if (button(row, "Set Range Start") && names_range) {
    Sequencer::GetProjectRow(CurrentProject)->ranges[static_cast<size_t>(range)].first = frame;
  }
  if (button(row, "Set Range End") && names_range) {
    Sequencer::GetProjectRow(CurrentProject)->ranges[static_cast<size_t>(range)].last = frame;
  }
}

void loop_controls(ToolbarRow& row, Sequence& sequence) {
  row.Gap(50.0f);
  if (button(row, "Set##LoopStart", 100.0f)) sequence.loopStart = sequence.currentFrame;
  input_int(row, "Loop Start", &sequence.loopStart, 100.0f);
  row.Gap(25.0f);
  if (button(row, "Set##LoopEnd", 100.0f)) sequence.loopEnd = sequence.currentFrame;
  input_int(row, "Loop End", &sequence.loopEnd, 100.0f);
  row.Gap(25.0f);
  checkbox(row, "Loop", &sequence.loopEnabled);
  row.Gap(50.0f);
}

// "Start" until music is loaded; then "Pause/Resume", which holds the music alone (the
// application timer runs on, unlike the Space key), "Sync To Audio" and the position.
void music_controls(ToolbarRow& row) {
  if (!Sequencer::AudioLoaded) {
    if (button(row, "Start")) InitAudioTrack();
  }
  constexpr float kAudioTrackWidth = 200.0f;
  row.Next(ToolbarRow::LabelledWidth(kAudioTrackWidth, "Audio Track"));
  ImGui::PushItemWidth(kAudioTrackWidth);
  ImGui::InputText("Audio Track", &Sequencer::AudioTrackName);
  ImGui::PopItemWidth();
  note_item("Audio Track");
  if (!Sequencer::AudioLoaded) return;
  if (button(row, "Pause/Resume")) {
    Sequencer::AudioPaused = !Sequencer::AudioPaused;
    if (Sequencer::AudioPaused) {
      audioPause(Sequencer::AudioStream);
    } else {
      audioPlay(Sequencer::AudioStream);
    }
  }
  checkbox(row, "Sync To Audio", &Sequencer::SyncToAudio);
  row.Gap(50.0f);
  const double position = MusicPositionSeconds() + 0.005;
  char shown[64];
  std::snprintf(shown, sizeof(shown), "Audio Position: %d : %02.03f", static_cast<int>(position) / 60,
                std::fmod(position, 60.0));
  steady_text(row, shown, "Audio Position",
              "Audio Position: " + widest_digits(kMinuteDigits) + " : " + widest_digits(2) + "." + widest_digits(3));
}

// The project that owns a row, for the selection follow-up; null for no row.
ProjectContext* project_of(Sequence& sequence, int row) {
  SequenceRow* found = sequence.RowAt(row);
  return found ? found->project : nullptr;
}

// Choosing another project's row lists that project's keyframed components under it and
// selects the project's own row.
void follow_selection(Sequence& sequence, int before) {
  const int after = sequence.selectedRow;
  ProjectContext* chosen = project_of(sequence, after);
  if (!chosen) return;
  const bool was_row = sequence.RowAt(before) != nullptr;
  if (was_row && (before == after || project_of(sequence, before) == chosen)) return;
  sequence.RebuildRows(chosen);
  for (size_t i = 0; i < sequence.rows.size(); ++i) {
    if (sequence.rows[i]->project == chosen) {
      sequence.selectedRow = static_cast<int>(i);
      return;
    }
  }
}

// The first project, in list order, with a range holding the frame becomes current.
void follow_frame(int frame) {
  for (ProjectContext* project : ProjectList) {
    if (!Sequencer::ShownRangesHold(Sequencer::ReadProjectRow(project), frame)) continue;
    if (CurrentProject != project) ProjectContext::MakeCurrent(project);
    return;
  }
}

// The selected row's component when it is a component row, else every component of
// the current project's graph that passes `wanted`.
template <typename Wanted>
std::vector<EngineComponent*> keyed_components(Sequence& sequence, bool only_selected_row, const Wanted& wanted) {
  std::vector<EngineComponent*> found;
  SequenceRow* selected = sequence.RowAt(sequence.selectedRow);
  if (only_selected_row && selected && selected->component) {
    found.push_back(selected->component);
    return found;
  }
  if (!CurrentProject || !CurrentProject->root) return found;
  for (auto it = ComponentTreeIterator::begin(CurrentProject->root.get()); it.valid(); ++it) {
    if (wanted(*it)) found.push_back(*it);
  }
  return found;
}

// Ctrl+Right / Ctrl+Left: the nearest keyframe frame (0 or later) after / before the
// current frame among the components searched.
void keyframe_jump(Sequence& sequence, bool right, bool left) {
  const auto has_active_track = [](EngineComponent* component) {
    for (Cvar* variable : Sequencer::KeyframedVariables(component)) {
      if (Sequencer::FindTrack(variable)->active) return true;
    }
    return false;
  };
  const std::vector<EngineComponent*> components = keyed_components(sequence, true, has_active_track);
  const auto jump = [&](bool forward) {
    const int from = sequence.currentFrame;
    bool found = false;
    int best = 0;
    for (EngineComponent* component : components) {
      for (Cvar* variable : Sequencer::KeyframedVariables(component)) {
        for (const Keyframe& keyframe : Sequencer::FindTrack(variable)->keyframes) {
          const int f = keyframe.frame;
          if (f < 0 || (forward ? f <= from : f >= from)) continue;
          if (!found || (forward ? f < best : f > best)) best = f;
          found = true;
        }
      }
    }
    if (found) sequence.SetFrame(best);
  };
  if (right) jump(true);
  if (left) jump(false);
}

struct SelectionKey {
  const Cvar* variable;
  int id;
  bool operator==(const SelectionKey&) const = default;
};
struct SelectionKeyHash {
  size_t operator()(const SelectionKey& key) const {
    return std::hash<const void*>()(key.variable) ^ (std::hash<int>()(key.id) * 0x9E3779B97F4A7C15ull);
  }
};

// "]" / "[": the keyframes at the displayed frame; when every one of those is selected
// already, every keyframe from there to the end ("]") or the start ("[", which wins when
// both are pressed). Ids are renumbered per track first, as a click on a keyframe does.
void bracket_selection(Sequence& sequence, bool before, bool shift) {
  const int d = Sequencer::DisplayFrame;
  const std::vector<EngineComponent*> components =
      keyed_components(sequence, !shift, [](EngineComponent*) { return true; });
  std::unordered_set<SelectionKey, SelectionKeyHash> selected;
  selected.reserve(sequence.selectedKeyframes.size());
  for (const auto& [variable, id] : sequence.selectedKeyframes) selected.insert({variable, id});

  std::vector<Cvar*> variables;
  bool all_at_d_selected = true;
  for (EngineComponent* component : components) {
    for (Cvar* variable : Sequencer::KeyframedVariables(component)) {
      variables.push_back(variable);
      std::vector<Keyframe>& keyframes = Sequencer::FindTrack(variable)->keyframes;
      for (size_t i = 0; i < keyframes.size(); ++i) {
        keyframes[i].id = static_cast<int32_t>(i + 1);
        if (keyframes[i].frame == d && !selected.count({variable, keyframes[i].id})) all_at_d_selected = false;
      }
    }
  }
  sequence.selectedKeyframes.clear();
  sequence.clickClearsSelection = false;
  for (Cvar* variable : variables) {
    for (const Keyframe& keyframe : Sequencer::FindTrack(variable)->keyframes) {
      bool take = keyframe.frame == d;
      if (all_at_d_selected) take = before ? keyframe.frame <= d : keyframe.frame >= d;
      if (take) sequence.selectedKeyframes.emplace_back(variable, keyframe.id);
    }
  }
}

// The timeline's work that needs no drawing: the keyframes applied at the current frame
// and the first project whose range holds it made current. It runs in every editor frame,
// so that a closed or collapsed window still plays the animation.
void play_current_frame(Sequence& sequence) {
  ApplyKeyframes(sequence.currentFrame + 0.5);
  follow_frame(sequence.currentFrame);
}

// The window's body: the controls, the keyframes applied, the widget and what follows it.
void window_contents(Sequence& sequence) {
  const int frame_before = sequence.currentFrame;
  settings_line(sequence);

  ToolbarRow transport;
  checkbox(transport, "Preview Selected Project", &Sequencer::PreviewSelectedProject);
  range_controls(transport, sequence);
  frame_controls(transport, sequence);
  loop_controls(transport, sequence);
  music_controls(transport);
  transport.End();

  ApplyKeyframes(sequence.currentFrame + 0.5);

  const int row_before = sequence.selectedRow;
  sequence.RebuildRows(CurrentProject);
  ImSequencer::DrawTimeline(&sequence, &sequence.currentFrame, &sequence.expanded, &sequence.selectedRow,
                            &sequence.selectedRange, &sequence.viewFirstFrame, &sequence.viewZoom);
  // The widget is one group: its rectangle is the timeline's area.
  const ImVec2 timeline_min = ImGui::GetItemRectMin();
  const ImVec2 timeline_max = ImGui::GetItemRectMax();
  note_item("##timeline");
  follow_selection(sequence, row_before);

  if (sequence.currentFrame != frame_before) sequence.SetFrame(sequence.currentFrame);
  follow_frame(sequence.currentFrame);

  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput) return;  // keys typed into a field are text, not commands
  const bool over_timeline = !sequence.rows.empty() &&
                             ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                             ImGui::IsMouseHoveringRect(timeline_min, timeline_max, false);
  if (sequence.selectedRange >= 0 && over_timeline && io.KeyCtrl) {
    ImGui::CaptureKeyboardFromApp(true);
    keyframe_jump(sequence, ImGui::IsKeyPressed(GLFW_KEY_RIGHT, true), ImGui::IsKeyPressed(GLFW_KEY_LEFT, true));
  }
  const bool after = ImGui::IsKeyPressed(GLFW_KEY_RIGHT_BRACKET, true);
  const bool before = ImGui::IsKeyPressed(GLFW_KEY_LEFT_BRACKET, true);
  if (after || before) bracket_selection(sequence, before, io.KeyShift);
}

}  // namespace window_parts
}  // namespace

void SequencerWindow(Sequence* sequence, const char* title, bool* open) {
  Sequence& shown = sequence ? *sequence : Sequencer::GetSequence();
  shown.RebuildRows(CurrentProject);
  bool drawn = false;
  if (!open || *open) {
    ImGui::SetNextWindowSize(ImVec2(window_parts::kFirstUseWidth, window_parts::kFirstUseHeight),
                             ImGuiCond_FirstUseEver);
    if (window_parts::begin_window(title, open)) {
      window_parts::window_contents(shown);
      drawn = true;
    }
    ImGui::End();
  }
  // Closed or collapsed, the window has no controls to change the frame: only the
  // keyframes and the project follow it.
  if (!drawn) window_parts::play_current_frame(shown);
  Sequencer::SyncFrame();
}

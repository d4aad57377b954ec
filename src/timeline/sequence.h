#pragma once
// The timeline: which projects play at which frame (100 frames a second), and the rows
// the sequencer window shows (one per project with its frame ranges, one per component
// that owns keyframed variables).
// - One Sequence per process, reached through Sequencer::TheSequence. The first
//   sequencer file load makes it; anything that asks earlier (Sequencer::GetSequence)
//   gets it made then, with its initial values. It lives until the process ends.
// - Rows are owned by the two row maps and keep their addresses for the life of the
//   process (node-based maps; entries are never removed), because the display list
//   `rows` and the widget point into them. `rows` is rebuilt by RebuildRows.
// - A project is active at frame f when one of its ranges has first <= f <= last.
//   Ranges may overlap, touch or lie in any order; nothing sorts or merges them.
// - A component row shows its project's ranges: it reads them, it holds no copy.
// - A row's ranges are written through the row GetProjectRow, GetSequenceItemForProject
//   or GetComponentRow hands out for the write (fetched anew: each fetch tells the row's
//   index of ranges that they may change), or through the Sequence's SetRangeStart and
//   SetRangeEnd. The index answers the questions asked every frame (the active
//   projects, the ranges in the widget's view) without walking every range.
// - "List order" is the order of ProjectList (the "-project" arguments).
// Main thread only.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "timeline/range_index.h"
#include "timeline/sequence_interface.h"

class EngineComponent;
class ProjectContext;
struct Cvar;

struct SequenceRow {
  // The component's registry type index for rows made by GetComponentRow; 0 otherwise.
  int32_t typeIndex = 0;
  std::vector<FrameRange> ranges;
  // A component row shows one line per keyframed variable while set.
  bool expanded = true;
  EngineComponent* component = nullptr;  // null for project rows
  // The row's project; for component rows set by RebuildRows.
  ProjectContext* project = nullptr;
  // `ranges` by frame; told to forget them by every fetch of the row for writing. A
  // cache, refreshed by readers of a const row.
  mutable RangeIndex rangeIndex;
};

class Sequence : public ImSequencer::SequenceInterface {
 public:
  int FirstFrame() override;
  int LastFrame() override;
  int RowCount() override;
  void BeginRangeEdit(int row, int range) override;
  // With Shift held and a project row dragged: every keyframe of the component rows in
  // `rows` moves by delta; a frame that would fall below 1 becomes 0. Tracks are not
  // re-sorted.
  void ShiftKeyframesWithRange(int row, int range, int delta) override;
  void SetRangeStart(int row, int range, int frame) override;
  void SetRangeEnd(int row, int range, int frame) override;
  void EndRangeEdit() override;
  int TypeCount() override;
  const char* TypeName(int type_index) override;
  // "[%02d] %s" with the component's or project's name, truncated to one shared
  // 512-byte buffer that the next call overwrites.
  const char* RowLabel(int row) override;
  int RangeCount(int row) override;
  int RowIndent(int row) override;
  uint32_t RowColor(int row) override;
  // A component row that has a project shows that project's ranges: it answers with
  // them (RangeCount and RangesMeeting too), and SetRangeStart and SetRangeEnd leave
  // them alone.
  void GetRange(int row, int range, int* first, int* last, int* type_index, uint32_t* color) override;
  void AddRow(int type_index) override;
  void DeleteRow(int row) override;
  void DuplicateRow(int row) override;
  void CopyRows() override;
  void PasteRows() override;
  // 15 pixels per keyframed variable of an expanded component row.
  int RowExtraHeight(int row) override;
  bool ToggleRowExpanded(int row) override;
  // The keyframe lines of component rows and their editing (keyframe_rows.cpp).
  void DrawKeyframePopup(ImDrawList* draw_list, ImSequencer::Area timeline, bool hovered) override;
  void DrawExpandedRow(int row, ImDrawList* draw_list, ImSequencer::Area row_area, ImSequencer::Area legend_area,
                       ImSequencer::Area clip_area, ImSequencer::Area legend_clip_area, bool hovered) override;
  void DrawCompactRow(int row, ImDrawList* draw_list, ImSequencer::Area row_area, ImSequencer::Area clip_area,
                      bool hovered) override;
  void FinishKeyframeClicks(ImDrawList* draw_list, ImSequencer::Area timeline, bool hovered) override;
  // Through the index of the shown ranges: what the frames hold, not every range.
  void RangesMeeting(int row, int first, int last, std::vector<int>& out) override;

  // Every project's row in list order, the given project's keyframed components right
  // after its own row (in component tree order). The given project is current during
  // the call; the one current before is current again afterwards.
  void RebuildRows(ProjectContext* project);

  // The row at a display index, or null.
  SequenceRow* RowAt(int row);

  // Moves the timeline to a frame (a negative one is 0) and its clock with it: the music
  // is sought to where the frame starts, or, without music, the application timer is
  // set to read the middle of the frame, so the next settle lands on it (music.cpp).
  void SetFrame(int frame);

  int frameCount = 300;  // the last frame: the timeline runs from 0 to frameCount
  int framesPerSecond = 100;
  std::vector<SequenceRow*> rows;  // the display list, pointing into the maps below
  std::unordered_map<EngineComponent*, SequenceRow> componentRows;
  std::unordered_map<ProjectContext*, SequenceRow> projectRows;
  // The editor's keyframe selection: {variable, keyframe id}.
  std::vector<std::pair<Cvar*, int>> selectedKeyframes;
  // The editor's keyframe drag.
  float dragAnchor[2] = {0.0f, 0.0f};
  uint64_t dragComponentUuid = UINT64_MAX;
  uint64_t dragCvarUuid = UINT64_MAX;
  int dragKeyframeId = -1;
  int dragFrame = -1;
  int dragStartFrame = -1;
  bool dragging = false;
  bool clickClearsSelection = false;
  int selectedRow = -1;    // index into rows; -1: none
  int selectedRange = -1;  // index into the selected row's ranges; -1: none
  int currentFrame = 0;
  int viewFirstFrame = 0;   // the widget's first visible frame
  float viewZoom = 0.3f;    // the widget's target width of one frame, in pixels
  int loopStart = 0;
  int loopEnd = 0;
  bool expanded = true;     // the widget shows its rows; clear: a collapsed bar
  bool exportTimeToGlobal = false;  // the frame time comes from the timeline
  bool loopEnabled = false;
  bool printDebugVariables = false;
};

namespace Sequencer {
// The one Sequence; null until made.
extern Sequence* TheSequence;
// TheSequence, made with its initial values when there is none yet.
Sequence& GetSequence();

// Keyframed values are written into their variables only while set ("Export
// Variables").
extern bool ExportVariables;
// The current project is the selected row's ("Preview Selected Project").
extern bool PreviewSelectedProject;
// The editor's gizmo keyframes the transforms it edits at DisplayFrame while set ("Auto
// Keyframes"); nothing in the timeline acts on it.
extern bool AutoKeyframes;
// The frame the sequencer window last settled on: the frame driver shows it in editor
// mode while the time does not come from the timeline.
extern int DisplayFrame;

// The project's row, made silently when missing: one range 0 to 300 (whatever
// frameCount is), expanded. Never null.
SequenceRow* GetProjectRow(ProjectContext* project);
// The same; a row made here logs "New project added to sequencer <name>".
SequenceRow* GetSequenceItemForProject(ProjectContext* project);
// The project's ranges: its row's, or those a row made now would get. Makes nothing.
std::vector<FrameRange> ProjectRanges(ProjectContext* project);
// The project's row for reading: made silently when missing, as GetProjectRow makes it,
// but not fetched for writing (its index of ranges is kept). Never null.
const SequenceRow* ReadProjectRow(ProjectContext* project);
// The ranges a row shows: its project's for a component row with a project, else its
// own. Valid until that list changes.
const std::vector<FrameRange>& ShownRanges(const SequenceRow* row);
// Whether one of the ranges the row shows holds the frame, through their index.
bool ShownRangesHold(const SequenceRow* row, int frame);
// The component's row, made silently when missing: its type index, one range 0 to 300,
// expanded, no project until RebuildRows. Never null.
SequenceRow* GetComponentRow(EngineComponent* component);
// The variables of the component's tree (own branch first, then the branches below in
// order) that have keyframes.
std::vector<Cvar*> KeyframedVariables(EngineComponent* component);
// For saving: a component without a row gets one without ranges, component or project,
// and the warning "Adding new component to the sequencer:<name>".
SequenceRow* GetSequenceItemForComponent(EngineComponent* component);

// Every project, in list order, with a range holding the frame; the first project of
// the list alone when none has one (so never empty while the list is not). Projects
// without a row get one, with its warning.
std::vector<ProjectContext*> GetProjectsAtFrame(int frame);
// With "Preview Selected Project" and a row selected, that row's project; else the last
// project active at the current frame.
ProjectContext* GetCurrentProject();
// The selected row's project whenever a row is selected; else as GetCurrentProject.
ProjectContext* GetSelectedProject();
}  // namespace Sequencer

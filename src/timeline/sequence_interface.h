#pragma once
// What the timeline widget knows of the rows it draws: every question it asks and every
// edit it makes goes through these virtual operations, in this fixed order.
// - Rows are addressed by their index in the display list, ranges by their index in
//   the row; an index that names nothing is answered with nothing (no range, no text).
// - The four drawing operations get the widget's draw list and screen areas; the
//   widget calls them once per frame, after its own bars, in the order declared.
// - The widget asks for the ranges of a row that meet the frames in view (and under the
//   mouse) through RangesMeeting, then for each of those through GetRange; a timeline of
//   many ranges answers through an index, so a frame costs what it shows.
// - `hasFocus` is written by the widget every frame; nothing else reads it.
// Main thread only.
#include <imgui.h>

#include <cstdint>
#include <vector>

namespace ImSequencer {

// A screen area in pixels: min is the top left corner, max the bottom right one.
struct Area {
  ImVec2 min;
  ImVec2 max;
};

class SequenceInterface {
 public:
  virtual ~SequenceInterface() = default;

  virtual int FirstFrame() = 0;
  virtual int LastFrame() = 0;
  virtual int RowCount() = 0;
  virtual void BeginRangeEdit(int row, int range) = 0;
  // After every drag step of a range, with the number of frames its first frame moved.
  virtual void ShiftKeyframesWithRange(int row, int range, int delta) = 0;
  virtual void SetRangeStart(int row, int range, int frame) = 0;
  virtual void SetRangeEnd(int row, int range, int frame) = 0;
  virtual void EndRangeEdit() = 0;
  virtual int TypeCount() = 0;
  virtual const char* TypeName(int type_index) = 0;
  // Valid until the next call.
  virtual const char* RowLabel(int row) = 0;
  virtual int RangeCount(int row) = 0;
  virtual int RowIndent(int row) = 0;
  // Packed RGBA, red in the low byte.
  virtual uint32_t RowColor(int row) = 0;
  // Every output may be null; first and last are left alone for a range that does not
  // exist.
  virtual void GetRange(int row, int range, int* first, int* last, int* type_index, uint32_t* color) = 0;
  // Row editing the widget never offers; the timeline does nothing for them.
  virtual void AddRow(int type_index) = 0;
  virtual void DeleteRow(int row) = 0;
  virtual void DuplicateRow(int row) = 0;
  virtual void CopyRows() = 0;
  virtual void PasteRows() = 0;
  // Pixels drawn below the row's own 20.
  virtual int RowExtraHeight(int row) = 0;
  // The row's new expanded state.
  virtual bool ToggleRowExpanded(int row) = 0;
  virtual void DrawKeyframePopup(ImDrawList* draw_list, Area timeline, bool hovered) = 0;
  virtual void DrawExpandedRow(int row, ImDrawList* draw_list, Area row_area, Area legend_area, Area clip_area,
                               Area legend_clip_area, bool hovered) = 0;
  virtual void DrawCompactRow(int row, ImDrawList* draw_list, Area row_area, Area clip_area, bool hovered) = 0;
  virtual void FinishKeyframeClicks(ImDrawList* draw_list, Area timeline, bool hovered) = 0;
  // Appends the indices of the row's ranges that may share a frame with first..last (a
  // range whose ends are swapped spans the frames between them), in any order; naming
  // more is harmless. By default every range of the row.
  virtual void RangesMeeting(int row, int first, int last, std::vector<int>& out) {
    (void)first;
    (void)last;
    for (int k = 0, count = RangeCount(row); k < count; ++k) out.push_back(k);
  }

  bool hasFocus = false;
};

}  // namespace ImSequencer

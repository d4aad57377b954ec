#pragma once
// The timeline widget of the sequencer window: a ruler with the current-frame cursor, one
// row per entry of the sequence (a 300-pixel legend, then the row's frame ranges as
// bars), a horizontal scroll bar that also zooms, and a button that collapses it all.
// - It knows the rows only through SequenceInterface and hands each row's areas to the
//   sequence's own drawing (after its bars, in the interface's order).
// - Drawn with the toolkit's draw lists and input state, inside the current window,
//   filling the space left in it. Main thread only, inside a user-interface frame.
// - Its drag, pan and zoom state is one set per process. The zoom parameter is read
//   only at the very first call; from then on the widget's own frame width rules and
//   its target is written back every call.
// - A frame looks only at what can show or lies under the mouse: the ranges that meet
//   the frames in view (asked for through RangesMeeting), the ruler's frames in view,
//   the rows within the visible height (and the one at the mouse).
// - Every divisor that a frame count, a narrow window or the first frame at the end can
//   make 0 is tested first: what needs it is not drawn or not changed that frame.
#include <cstdint>
#include <string>

#include "timeline/sequence_interface.h"

namespace ImSequencer {

// Edits the current frame (ruler drag), the ranges (bar and handle drags), the
// selection (row and range, by click), the first visible frame and the zoom (pixels
// per frame). Every pointer but the sequence may be null. True in the frame in which a
// click on a bar, released without moving, selected that bar's row and range. False at
// once, drawing nothing, when the sequence has no rows.
bool DrawTimeline(SequenceInterface* sequence, int* current_frame, bool* expanded, int* selected_row,
                  int* selected_range, int* first_frame, float* zoom);

}  // namespace ImSequencer

namespace timeline_widget {

// Frame step between ruler ticks and the spacing of its labelled (major) ticks for a
// frame width in pixels: 1 and 10, both doubled until the majors are 150 pixels apart.
struct RulerSpacing {
  int step = 1;
  int major = 10;
};
RulerSpacing ruler_spacing(float frame_width);

// "frame [minutes:seconds]" at 100 frames per second, e.g. "6000 [1:00]".
std::string ruler_label(int frame);

// Width of a bar's grab handles: half a frame, at least 10 pixels (or a third of the
// bar when that is less) and at most a third of the bar.
float handle_width(float bar_width, float frame_width);

// What the widget's last call looked at, for the tests and the benchmark: the ranges it
// asked for (GetRange), the ruler's frames it walked (ticks and grid lines) and the
// keyframes the rows' own drawing looked at. Each grows with what is in view (and under
// the mouse), never with what the rows hold outside it.
struct FrameWork {
  int64_t ranges = 0;
  int64_t ruler_frames = 0;
  int64_t keyframes = 0;
};
FrameWork& frame_work();

// The widget's state as before the first call (tests).
void reset_for_tests();

}  // namespace timeline_widget

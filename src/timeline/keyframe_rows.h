#pragma once
// The keyframe lines of component rows in the timeline widget, drawn by the Sequence's
// four drawing operations (implemented in keyframe_rows.cpp): a selection box for the
// component, one line per keyframed variable with its switches (shown, value
// evaluation, interpolation, spherical for rotations) and its keyframes, which are
// selected, dragged in time, eased and deleted with the mouse and the keyboard.
// - A keyframe is placed at x(f) = left + width * (f - first frame) / (frame count); a
//   timeline of no frames draws no keyframes and a row area of no width drags none.
// - The selection stays the ordered vector Sequence::selectedKeyframes; whether a key is
//   selected is answered by an index of it, rebuilt whenever the vector differs from
//   what it was built from, so a frame costs the same with every key selected.
// - Selection changes of components are announced to ComponentSelectionListeners.
// Main thread only, inside a user-interface frame.
#include <string>

namespace Sequencer {
// The frame of the keyframe nearest to the frame, over every keyframed variable of every
// component of the current project (component tree order, variables in tree order,
// keyframes in track order). The first keyframe exactly at the frame is passed over
// (as a rule the dragged one); the first to reach a new smallest distance wins. -1 when
// there is none.
int NearestKeyframeFrame(int frame);
}  // namespace Sequencer

namespace keyframe_rows {
// "[from->to]", the label of the dragged keyframe, whatever the frames' digits.
std::string drag_label(int from, int to);
}  // namespace keyframe_rows

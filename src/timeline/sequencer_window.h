#pragma once
// The editor's "Sequencer" window: a line of settings ("Save", "Frame Count", the export
// and keyframe switches, "ResetTime", the global time), a line of transport controls
// (the selected project's ranges, the current frame, the loop, the music), then the
// timeline widget over the rows of the current project.
// - The editor shell calls it once every editor frame with the one Sequence, the title
//   "Sequencer" and its open flag, with Sequencer::GetCurrentProject current; a project
//   this call makes current lasts only until the shell restores its own.
// - Every call rebuilds the rows for the current project, applies the keyframes at the
//   current frame (ApplyKeyframes, frame + 0.5), makes the first project whose range holds
//   that frame current and, last, settles the timeline's frame on its clock
//   (Sequencer::SyncFrame), shown or not: the animation plays on in the editor while the
//   window is closed or collapsed. The close box clears the open flag; while it is clear
//   the window is not drawn.
// - A change of the current frame made in the window (buttons, the widget's ruler, the
//   keyframe jump) moves the clock with it (Sequence::SetFrame).
// - "Save" writes every project's file to its SequencerManager::SavePath through the
//   editor's explicit save (TimelineHooks().save_text): a file that did not load whole
//   in this run is left as it is and the edits go beside it. A failed write is logged
//   and shown in the event log.
// - The texts that change while the timeline plays (the global time and its "[Paused]",
//   the current frame, the music's position) take the place of the widest text each can
//   show, so playing never re-wraps the lines or moves a control.
// - Keys: with a range selected, the mouse over the timeline and Ctrl held, the window
//   claims the keyboard and Left/Right jump to the previous/next keyframe; "]" and "["
//   select the keyframes at, then after or before, the displayed frame. Neither acts
//   while text is being typed into a field.
// Main thread only, inside the editor frame. The window keeps no state of its own.
class Sequence;

void SequencerWindow(Sequence* sequence, const char* title, bool* open);

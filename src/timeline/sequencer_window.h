#pragma once
// The "Sequencer" window of the editor frame: the timeline's rows and keyframes over
// the current frame. For now it draws nothing; it settles the timeline's frame on its
// clock (Sequencer::SyncFrame), which the editor frame needs every frame whether or not
// the window shows. `open` is the window's open flag.
// Main thread only, inside the editor frame.
class Sequence;

void SequencerWindow(Sequence* sequence, const char* title, bool* open);

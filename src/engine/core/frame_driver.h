#pragma once
// The per-frame callback the main loop calls, and RenderFrame, which renders the
// active projects at a time. Main thread only.
void main_frame_callback();
// Renders one frame at time (seconds); true when the production is over (player mode)
// and nothing was rendered. reset makes this frame a first frame.
bool RenderFrame(float time, bool reset);

extern bool FileWatchEnabled;
extern int FrameNumber;

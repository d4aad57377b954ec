#include "engine/core/frame_driver.h"

bool FileWatchEnabled = true;
int FrameNumber = 0;

// The frame driver does not exist yet: frames render nothing and never end the run.
void main_frame_callback() {}
bool RenderFrame(float, bool) { return false; }

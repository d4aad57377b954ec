#pragma once
// The window layer's entry points: open the window and the device, then run the frame
// loop until QuitRequested. Start-up installs the per-frame and mouse callbacks into
// the two slots before the loop starts.
#include <functional>

int eglutCreateWindow();
void eglutMainLoop();

extern std::function<void()> DisplayCallback;
extern std::function<void(int button, int event, int x, int y)> MouseCallback;
extern bool QuitRequested;

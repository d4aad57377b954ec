#include "system/vulkan/eglut.h"

#include "editor/ui.h"

std::function<void()> DisplayCallback;
std::function<void(int, int, int, int)> MouseCallback;
bool QuitRequested = false;

// Until the window and the device exist, opening the "window" only sets up the
// editor modules, as the real one does after its back ends are ready.
int eglutCreateWindow() {
  uiSetup();
  return 1;
}

// Until the frame loop exists, the loop returns at once: start-up goes straight on to
// shutdown.
void eglutMainLoop() {}

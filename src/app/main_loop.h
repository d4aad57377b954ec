#pragma once
// The program's frame loop and its one-off present.
// - eglutMainLoop runs until QuitRequested (the window closed, a quit signal, ESC in
//   player mode, or the frame callback) or until the display is lost (eglutDisplayLost:
//   the iteration ends where it notices, drawing and presenting nothing more). Each
//   iteration polls the window, rebuilds a swapchain left out of date, calls
//   DisplayCallback, submits what the open command context recorded, draws (the
//   editor's user interface in editor mode, the present source in player mode),
//   presents, and ends with GFXAPI::DeviceContext::BeginFrame.
// - A quit signal (SIGINT, SIGTERM, SIGHUP) ends the loop within moments, whatever the
//   frames cost: no frame starts after it, the rest of a frame being built is skipped
//   (the scene's stages), nothing of it is drawn or recorded, and every wait on the GPU
//   gives up on it once the GPU's patience is over (vulkanQuitPatienceOver: 2 s). When
//   the GPU has not finished by then, MainLoopLeftGpuBusy is set and the loop returns
//   without the device going idle: the caller must run its exit saves (CPU work) and end
//   the process without tearing anything of the device down. Otherwise the last wait
//   found the queue idle and released what the waits that gave up had to leave alone
//   (system/vulkan/abandoned_work.h): nothing of the frames' work outlives the loop.
// - An iteration of player mode that presented nothing (no project shows a picture) is
//   paced by no present, so the next one rests: it waits for the window's events until
//   one refresh of the monitor after the last began (eglutRefreshInterval), and starts
//   at once when an event comes. Player iterations that present and those of
//   "-record" (whose clock steps by iterations) never wait; the frames' times are
//   whatever the clock or the music says, so a rest changes none of them.
// - The editor rests too once nothing has changed for kEditorSettleIterations
//   iterations in a row: no window input came, the window kept its size, no swapchain
//   rebuild is pending, no watched file is counting down to its reload, and the editor
//   needs no frames (ui_needs_frames: the timeline stopped, nothing held, active or
//   typed into). Each resting iteration first waits for the window's events for at
//   most kEditorRestSeconds, and any event ends the wait at once; the events are then
//   handled as in any iteration, and the editor draws on until it has been quiet that
//   long again (the toolkit takes a frame or two to settle after input). The bound
//   keeps the event log, the GPU timings, file watching and backups going four times a
//   second, and costs a quit signal at most that long. MainLoopRested tells the
//   iteration's frame callback that it began with such a wait (the frame driver then
//   examines every watched file, not the running editor's bounded share).
// - Player mode shows the colour image of the current project's last camera-image
//   resource that is not a layer. An iteration that shows one ends the loop when ESC
//   went down since the last such iteration (player_keys.h: a tap between two slow
//   frames counts). With "-record" each presented frame is copied back and written as
//   "!frames/frame{0:08}.png" by worker tasks while the next frames render
//   (recorded_frame_queue.h: on one CPU the loop writes them itself); at most two frames
//   per hardware thread the process may run on are in flight (their pixel buffers are
//   reused), and the loop writes the rest when it ends, a quit signal's end included.
//   RecordedFramesSubmitted and RecordedFramesFailed then count the frames taken and
//   those whose file could not be written (start-up reports them).
// - The first frame the loop presents is logged with the seconds since the process
//   started ("First frame presented %.3f s after start"): start-up's length.
// - eglutPostRedisplay presents one frame at once from PresentSourceOverride (the
//   loader image while projects load), then clears it.
// - Main thread only (the recorded-frame writers aside); the window is open.
#include <cstdint>
#include <functional>

namespace GFXAPI {
struct Texture;
}

// Editor iterations in a row with nothing changed before the editor rests, and the
// longest a resting editor waits for an event.
constexpr int kEditorSettleIterations = 3;
constexpr double kEditorRestSeconds = 0.25;

void eglutMainLoop();
void eglutPostRedisplay();

// The application's frame callback, once per iteration.
extern std::function<void()> DisplayCallback;
extern bool QuitRequested;
// Set when the loop ended on a quit signal with the GPU still busy (see above).
extern bool MainLoopLeftGpuBusy;
// True during an iteration that began by waiting for the window's events (the player
// or the editor resting), false in every other iteration and outside the loop.
extern bool MainLoopRested;
// Set when the loop ends: the frames "-record" took, and those of them whose file could
// not be written (each has its line in the log).
extern uint64_t RecordedFramesSubmitted;
extern uint64_t RecordedFramesFailed;
// Incremented once per iteration and per eglutPostRedisplay that presents, before the
// present.
extern int32_t PresentCounter;
extern GFXAPI::Texture* PresentSourceOverride;

#pragma once
// The editor's output into the window: the user interface's draw data rendered onto the
// next swapchain image by the graphics layer's UI renderer.
// - editorFrameInit sets the renderer up for the swapchain's format; once the editor has
//   set up its fonts, editorFrameUploadFonts uploads the font atlas through the current
//   swapchain frame's command buffer and waits for it (not past a quit signal). Both
//   after the window layer made the swapchain and the device context exists.
// - eglutRenderEditorFrame clears the acquired image to the window record's clear value
//   and draws the draw data over it; one submission waits for the acquired image and
//   signals the semaphore the present then waits on, and the frame's fence (which guards
//   the frame's command buffer and the renderer's buffers of that frame index).
// - editorFrameInit also tells the toolkit (when its context exists) that the renderer
//   honours each command's vertex offset, so large draw lists are split, never wrapped.
// - editorFrameMakeUiTexturesReadable moves every texture of the device context's UI
//   texture set (the images the editor shows this frame) to the general layout for
//   fragment-shader reads, in one barrier, submitted before the draw data is rendered.
// - An out-of-date swapchain skips the frame (the window layer rebuilds it).
// Main thread only.
struct ImDrawData;

// False when the renderer cannot be made.
bool editorFrameInit();
void editorFrameUploadFonts();
void editorFrameMakeUiTexturesReadable();
void eglutRenderEditorFrame(ImDrawData* draw_data);
// Releases the renderer (before the device goes).
void editorFrameShutdown();

/*
 * Answers false without reading either argument, so state may be null.
 */
#include "editor/viewport_gizmos.h"

bool ui_draw_viewport_gizmos(const ViewportRect&, RendererWindowState*) { return false; }

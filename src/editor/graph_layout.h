#pragma once
// The node editor's placement of a loaded graph. Main thread only.

// Places every node of the current project's graph at its component's stored node
// position; the graph loader calls it (the core's graph_placed hook, which start-up
// fills) after a graph has been loaded in editor mode.
void ui_apply_graph_layout();

#include "editor/graph_layout.h"

// Stands in for the node editor until it exists: there are no nodes to place, and the
// components keep their stored positions.
void ui_apply_graph_layout() {}

#pragma once
// Loads every project of ProjectList (resources, graph, timeline) at start-up.
void fx_setup_ctx(int render_width, int render_height);

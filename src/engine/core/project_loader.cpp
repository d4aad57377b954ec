#include "engine/core/project_loader.h"

// Project files are not loaded yet: every project starts empty.
void fx_setup_ctx(int, int) {}

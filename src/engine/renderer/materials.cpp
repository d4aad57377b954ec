#include "engine/renderer/materials.h"

// Materials do not exist yet: nothing to create.
void materialsInit() {}

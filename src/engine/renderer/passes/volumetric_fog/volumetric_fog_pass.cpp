#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"

// The fog pass is not built yet: there is nothing to compile.
void fogInitPrograms() {}

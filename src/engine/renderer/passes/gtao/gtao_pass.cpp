#include "engine/renderer/passes/gtao/gtao_pass.h"

// The occlusion pass is not built yet: there is nothing to compile.
void gtaoInitPrograms() {}

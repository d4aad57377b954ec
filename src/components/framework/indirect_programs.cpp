#include "components/framework/indirect_programs.h"

// The effect framework does not exist yet: no programs to compile.
void fx_init_indirect_programs() {}

#include "engine/api/command_context.h"

// Stands in for the command context until it exists: no context is ever open, so there
// is nothing to submit.
void FlushCurrentContext() {}

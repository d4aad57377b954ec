#include "engine/renderer/deferred.h"

// The deferred renderer does not exist yet: nothing to create.
void deferredInit() {}

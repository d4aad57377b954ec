#include "editor/ui.h"

// The editor modules do not exist yet: set-up registers nothing.
void uiSetup() {}

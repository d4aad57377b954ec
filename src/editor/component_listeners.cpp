/*
 * Defines the two global listener lists, which start out empty.
 */
#include "editor/component_listeners.h"

std::vector<ComponentStatusListener*> ComponentStatusListeners;
std::vector<ComponentSelectionListener*> ComponentSelectionListeners;

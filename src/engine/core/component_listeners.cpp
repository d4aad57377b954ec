/*
 * Defines the two listener lists, which start out empty.
 */
#include "engine/core/component_listeners.h"

std::vector<ComponentStatusListener*> ComponentStatusListeners;
std::vector<ComponentSelectionListener*> ComponentSelectionListeners;

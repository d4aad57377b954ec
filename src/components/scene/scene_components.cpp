#include "components/scene/scene_components.h"

#include "components/scene/sceneplayer.h"
#include "engine/core/graph_process.h"

void scene_components_init() { ActiveSceneSource = sceneplayer_active_view; }

#include "engine/renderer/passes/gtao/gtao_pass.h"

void gtaoInitPrograms() {}

void RenderGTAO(GFXAPI::Texture* /*target*/, float /*radius*/) {}

#include "engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h"

void GenerateDownsampledDept(const std::vector<Light*>& /*lights*/) {}

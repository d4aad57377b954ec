#pragma once
// Quarter-resolution copies of shadow maps, for the lights with a single shadow view.
// - GenerateDownsampledDept writes, for each light in list order, its view-0 shadow
//   map reduced 4 x 4 into its reduced map (second_maps[0]); the scene player's
//   shadow-downscale stage calls it once per frame after the shadow maps are drawn.
// - Main thread only.
#include <vector>

struct Light;

void GenerateDownsampledDept(const std::vector<Light*>& lights);

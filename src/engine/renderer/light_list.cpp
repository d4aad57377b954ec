#include "engine/renderer/light_list.h"

std::vector<Light*> FrameLightList;
GpuTransientRange LightListRange = kEmptyTransientRange;
GpuTransientRange MaterialTableRange = kEmptyTransientRange;

void deferredResetFrameTables() {
  FrameLightList.clear();
  LightListRange = kEmptyTransientRange;
  MaterialTableRange = kEmptyTransientRange;
}

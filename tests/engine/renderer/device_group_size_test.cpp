// Work-group sizes that follow the device: the traits record made from the device's
// properties, and the passes' sizes chosen through it (small groups on a CPU device, 64
// invocations elsewhere).
#include <gtest/gtest.h>

#include <string>

#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"
#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"
#include "system/vulkan/device_traits.h"

namespace {

// Hand-filled properties go through deviceTraitsFrom, so no device has to be created, and the
// group-size helpers of three passes then read the record it returns.
TEST(DeviceGroupSizes, CpuDeviceTakesSmallGroupsEveryOtherDeviceSixtyFour) {
  struct Row {
    const char* what;
    VkPhysicalDeviceType type;
    uint32_t vendor;
    // The order flag needs both the CPU type and the Mesa vendor id. The second row changes just
    // the vendor, the virtual GPU row just the type, and both come out false.
    bool cpu, in_order;
    // The first value counts a whole group, while fog_side is one edge of a square: 8 x 8 = 64 on
    // the GPU rows and 4 x 4 = 16 on the CPU rows.
    uint32_t trace_group, fog_side, pyramid_tiles_x, pyramid_tiles_y;
  } rows[] = {
      {"Mesa's CPU device", VK_PHYSICAL_DEVICE_TYPE_CPU, VK_VENDOR_ID_MESA, true, true, 8, 4, 1, 1},
      {"another CPU device", VK_PHYSICAL_DEVICE_TYPE_CPU, 0x1234, true, false, 8, 4, 1, 1},
      {"discrete GPU", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 0x10DE, false, false, 64, 8, 4, 2},
      {"integrated GPU", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 0x8086, false, false, 64, 8, 4, 2},
      {"virtual GPU", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, VK_VENDOR_ID_MESA, false, false, 64, 8, 4, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VkPhysicalDeviceProperties properties{};
    properties.deviceType = row.type;
    properties.vendorID = row.vendor;
    // The subgroup size and the full-subgroup flag are handed in beside the properties and must
    // come back unchanged whatever the device type.
    const DeviceTraits traits = deviceTraitsFrom(properties, 16, true);
    EXPECT_EQ(traits.cpu_device, row.cpu);
    EXPECT_EQ(traits.subgroups_in_invocation_order, row.in_order);
    EXPECT_EQ(traits.subgroup_size, 16u);
    EXPECT_TRUE(traits.full_subgroups);
    EXPECT_EQ(rt_trace_compute_group_size(traits), row.trace_group);
    EXPECT_EQ(fogInvocationsPerSide(traits), row.fog_side);
    EXPECT_EQ(gtaoPyramidTiles(traits).x, row.pyramid_tiles_x);
    EXPECT_EQ(gtaoPyramidTiles(traits).y, row.pyramid_tiles_y);
  }
}

}  // namespace

// The error conventions of the Vulkan layer: result names, the checked-call line, and
// the result check that ends the program on a negative result.
#include <gtest/gtest.h>

#include "support/test_dirs.h"
#include "system/vulkan/vulkan_device.h"

namespace {

// VK_SUCCESS has no name of its own and comes out as UNKNOWN_ERROR, like the pool errors, so the
// name alone does not tell whether a call failed.
TEST(VulkanResult, NamesDropThePrefixAndUnknownCodesHaveOneName) {
  struct Row {
    VkResult result;
    const char* name;
  } rows[] = {
      {VK_NOT_READY, "NOT_READY"},
      {VK_INCOMPLETE, "INCOMPLETE"},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, "ERROR_OUT_OF_DEVICE_MEMORY"},
      {VK_ERROR_DEVICE_LOST, "ERROR_DEVICE_LOST"},
      {VK_ERROR_FEATURE_NOT_PRESENT, "ERROR_FEATURE_NOT_PRESENT"},
      {VK_ERROR_SURFACE_LOST_KHR, "ERROR_SURFACE_LOST_KHR"},
      {VK_SUBOPTIMAL_KHR, "SUBOPTIMAL_KHR"},
      {VK_ERROR_OUT_OF_DATE_KHR, "ERROR_OUT_OF_DATE_KHR"},
      {VK_ERROR_VALIDATION_FAILED_EXT, "ERROR_VALIDATION_FAILED_EXT"},
      {VK_ERROR_INVALID_SHADER_NV, "ERROR_INVALID_SHADER_NV"},
      {VK_SUCCESS, "UNKNOWN_ERROR"},
      {VK_ERROR_FRAGMENTED_POOL, "UNKNOWN_ERROR"},
      {VK_ERROR_OUT_OF_POOL_MEMORY, "UNKNOWN_ERROR"},
  };
  for (const auto& row : rows) EXPECT_EQ(vulkanResultName(row.result), row.name) << row.result;
}

// Success prints nothing and returns true. VK_TIMEOUT is a positive code, yet it is reported and
// returns false here, unlike in vulkanCheckResult, which ends the program only on negative ones.
TEST(VulkanResult, CheckedCallsPrintOneLineAndCarryOn) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(vulkanReportResult(VK_SUCCESS, "grd_context", 12));
  EXPECT_FALSE(vulkanReportResult(VK_ERROR_DEVICE_LOST, "grd_context", 288));
  EXPECT_FALSE(VK_CHECKED("VulkanDevice", VK_TIMEOUT));
  std::string out = testing::internal::GetCapturedStdout();
  // VK_CHECKED reports the line it stands on. The offset of 4 leads from __LINE__ below back to
  // that call, so adding or removing a line between them breaks the expected text.
  std::string expected = "Fatal : VkResult is \"ERROR_DEVICE_LOST\" in grd_context at line 288\n"
                         "Fatal : VkResult is \"TIMEOUT\" in VulkanDevice at line " +
                         std::to_string(__LINE__ - 4) + "\n";
  EXPECT_EQ(out, expected);
}

TEST(VulkanResultDeathTest, CheckResultPrintsNonZeroAndEndsOnNegative) {
  testsupport::ScopedCwd cwd(testsupport::fresh_dir());  // the fatal exit logs to app_log.txt here
  testing::internal::CaptureStderr();
  vulkanCheckResult(VK_SUCCESS);
  vulkanCheckResult(VK_SUBOPTIMAL_KHR);  // positive: printed, the program goes on
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vulkan] Error: VkResult = 1000001003\n");
  // EXPECT_EXIT runs the call in a child process, so the test itself survives the exit. An exit
  // status keeps only eight bits, so -4 arrives as 252, hence the cast to unsigned char.
  EXPECT_EXIT(vulkanCheckResult(VK_ERROR_DEVICE_LOST), testing::ExitedWithCode(static_cast<unsigned char>(-4)),
              "\\[vulkan\\] Error: VkResult = -4");
  EXPECT_EXIT(vulkanFatalExit("Could not create Vulkan device: \nERROR_INITIALIZATION_FAILED", -3),
              testing::ExitedWithCode(static_cast<unsigned char>(-3)),
              "Could not create Vulkan device: \nERROR_INITIALIZATION_FAILED");
}

}  // namespace

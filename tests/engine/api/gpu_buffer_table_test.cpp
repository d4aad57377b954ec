// The buffer table and the memory report, without a device: records are made through
// the table's find-or-insert and sized by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "support/test_dirs.h"
#include "system/log.h"

namespace {

struct TableFixture : ::testing::Test {
  void TearDown() override { gpubufferDestroyAll(); }
  static void add(int32_t id, const std::string& name, uint32_t size) {
    GpuBufferAllocation* record = gpubufferGetAllocation(id);
    record->id = id;
    record->name = name;
    record->size = size;
  }
};

TEST_F(TableFixture, RecordsStayInPlaceWhileTheTableGrows) {
  add(1, "First", 16);
  GpuBufferAllocation* first = gpubufferGetAllocation(1);
  // Enough insertions to rehash many times over.
  for (int32_t id = 2; id < 200000; ++id) gpubufferGetAllocation(id)->size = static_cast<uint32_t>(id);
  EXPECT_EQ(gpubufferGetAllocation(1), first);
  EXPECT_EQ(gpubufferFindAllocation(1), first);
  EXPECT_EQ(first->name, "First");
  EXPECT_EQ(gpubufferFindAllocation(199999)->size, 199999u);

  // Find-or-insert gives an unknown id an empty record; the plain lookup does not insert.
  EXPECT_EQ(gpubufferFindAllocation(-5), nullptr);
  EXPECT_EQ(gpubufferGetAllocation(-5)->size, 0u);
  EXPECT_NE(gpubufferFindAllocation(-5), nullptr);
  // Destruction erases the entry; other records are untouched; unknown ids are ignored.
  gpubufferDestroyNow(-5);
  gpubufferDestroyNow(123456789);
  EXPECT_EQ(gpubufferFindAllocation(-5), nullptr);
  EXPECT_EQ(gpubufferGetAllocation(1), first);
}

TEST_F(TableFixture, MemoryReportListsLargeBuffersSmallestFirstWithAFullTotal) {
  add(10, "JustUnder", 64000);
  add(11, "JustOver", 64001);
  add(12, "Huge A", 2500000000u);
  add(13, "Huge B", 2100000000u);
  add(14, "Middle", 1999999);
  const std::vector<std::string> expected = {
      "JustOver                                 : 64kB",
      "Middle                                   : 1999kB",
      "Huge B                                   : 2100000kB",
      "Huge A                                   : 2500000kB",
      // 4,602,064,000 bytes: past what 32 bits hold.
      "TOTAL                                    : 4.6GB",
  };
  EXPECT_EQ(gpubufferMemoryReport(), expected);
}

TEST_F(TableFixture, EmptyReportHasOnlyTheTotalAndLongNamesAreNotCut) {
  EXPECT_EQ(gpubufferMemoryReport(), std::vector<std::string>{"TOTAL                                    : 0GB"});
  const std::string name(45, 'n');
  add(1, name, 128000);
  EXPECT_EQ(gpubufferMemoryReport().front(), name + " : 128kB");
}

TEST_F(TableFixture, RingsWithoutADeviceRefuseToAllocate) {
  const auto dir = testsupport::fresh_dir();
  testsupport::ScopedCwd cwd(dir);
  log_reset_for_tests();
  uint32_t word = 1;
  const GpuTransientRange range = gpuringAllocConstant(&word, 4);
  EXPECT_EQ(range.buffer, nullptr);
  EXPECT_EQ(range.size, 0u);
  EXPECT_EQ(gpubufferCreate("NoDevice", 16), nullptr);
  EXPECT_TRUE(gpubufferCheckBindingRange(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1ull << 40, "unchecked"));
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_NE(log.find("[gpuringAllocConstant :"), std::string::npos) << log;
  EXPECT_NE(log.find("Buffer NoDevice: no device"), std::string::npos) << log;
  log_reset_for_tests();
}

}  // namespace

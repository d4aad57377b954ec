// The hazard rules of the tracked accesses: sequences of accesses to one resource and
// the barrier (or none) the last one needs, as a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/gpu_access.h"

namespace {

// Feeds sequences of reads and writes of one resource to gpuAccessUse and checks whether the last
// one is told to wait, and on what. A GpuAccessState carries the history from call to call, so the
// order of the calls is what is being tested. Table rows compare the four masks of the returned
// barrier, while the other tests start from a layout change or look at the running barrier count,
// where only the yes or no answer or the total matters.
struct Access {
  GpuAccessKind kind;
  VkPipelineStageFlags stages;
  VkAccessFlags access;
};

constexpr VkPipelineStageFlags kCompute = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
constexpr VkPipelineStageFlags kFragment = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
constexpr VkPipelineStageFlags kTransfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
constexpr VkPipelineStageFlags kIndirect = VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
constexpr VkPipelineStageFlags kColour = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
constexpr VkAccessFlags kRead = VK_ACCESS_SHADER_READ_BIT;
// Shader writes are declared with the read bit too, so a barrier that waits on one carries both
// bits in src_access.
constexpr VkAccessFlags kReadWrite = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
constexpr VkAccessFlags kTransferWrite = VK_ACCESS_TRANSFER_WRITE_BIT;
constexpr VkAccessFlags kIndirectRead = VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
constexpr VkAccessFlags kColourWrite = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;

constexpr Access R(VkPipelineStageFlags stages, VkAccessFlags access) { return {GpuAccessKind::Read, stages, access}; }
constexpr Access W(VkPipelineStageFlags stages, VkAccessFlags access) { return {GpuAccessKind::Write, stages, access}; }

struct Row {
  const char* name;
  std::vector<Access> earlier;  // recorded first, whatever they answered
  Access last;
  bool barrier;
  GpuAccessBarrier expected;  // when barrier
};

TEST(GpuAccess, TheLastAccessOfASequenceGetsTheBarrierItsHazardNeeds) {
  // Reads add their stages to what a later write waits for, but no access bits, since a read
  // leaves nothing to flush. Transfer write, compute read, fragment read, then compute write gives
  // src_stages of all three stages and src_access of the transfer write alone. With a read as the
  // only history, src_access is 0 and just the execution order remains. A read waits on the last
  // write, not on reads in between.
  const Row rows[] = {
      {"first read of a fresh resource", {}, R(kCompute, kRead), false, {}},
      {"first write of a fresh resource", {}, W(kCompute, kReadWrite), false, {}},
      {"read after write", {W(kCompute, kReadWrite)}, R(kFragment, kRead), true,
       {kCompute, kReadWrite, kFragment, kRead}},
      {"read after read after write: the first read's barrier serves", {W(kCompute, kReadWrite), R(kFragment, kRead)},
       R(kFragment, kRead), false, {}},
      {"read at a new stage after write: waits again", {W(kCompute, kReadWrite), R(kFragment, kRead)},
       R(kCompute, kRead), true, {kCompute, kReadWrite, kCompute, kRead}},
      {"read of a new kind after write: waits again", {W(kCompute, kReadWrite), R(kCompute, kRead)},
       R(kIndirect, kIndirectRead), true, {kCompute, kReadWrite, kIndirect, kIndirectRead}},
      {"write after read waits for the reads and the write before them",
       {W(kTransfer, kTransferWrite), R(kCompute, kRead), R(kFragment, kRead)}, W(kCompute, kReadWrite), true,
       {kTransfer | kCompute | kFragment, kTransferWrite, kCompute, kReadWrite}},
      {"write after read of a fresh resource", {R(kFragment, kRead)}, W(kColour, kColourWrite), true,
       {kFragment, 0, kColour, kColourWrite}},
      {"write after write", {W(kTransfer, kTransferWrite)}, W(kCompute, kReadWrite), true,
       {kTransfer, kTransferWrite, kCompute, kReadWrite}},
      {"write after write at the same stage", {W(kCompute, kReadWrite)}, W(kCompute, kReadWrite), true,
       {kCompute, kReadWrite, kCompute, kReadWrite}},
      {"reads after reads", {R(kCompute, kRead), R(kFragment, kRead)}, R(kTransfer, VK_ACCESS_TRANSFER_READ_BIT),
       false, {}},
      {"read after a write that was waited for by a write", {W(kCompute, kReadWrite), W(kCompute, kReadWrite)},
       R(kCompute, kRead), true, {kCompute, kReadWrite, kCompute, kRead}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new state for each row, so no history leaks from one sequence into the next.
    GpuAccessState state;
    // Passing nullptr drops the barrier but the state still advances, as if the caller had issued
    // it. The rows where an earlier read's barrier serves a later read depend on that.
    for (const Access& access : row.earlier) gpuAccessUse(state, access.kind, access.stages, access.access, nullptr);
    GpuAccessBarrier barrier;
    const bool needed = gpuAccessUse(state, row.last.kind, row.last.stages, row.last.access, &barrier);
    // A mismatch here ends the whole test, so later rows do not run; the mask checks below let the
    // loop go on.
    ASSERT_EQ(needed, row.barrier);
    // Rows without a barrier hold an empty expected value, which is not compared.
    if (!needed) continue;
    EXPECT_EQ(barrier.src_stages, row.expected.src_stages);
    EXPECT_EQ(barrier.src_access, row.expected.src_access);
    EXPECT_EQ(barrier.dst_stages, row.expected.dst_stages);
    EXPECT_EQ(barrier.dst_access, row.expected.dst_access);
  }
}

// A layout change (its barrier waits on all commands) leaves a state in which the next
// access of the kind it was made for needs nothing, and a write waits when reads came
// since.
TEST(GpuAccess, ALayoutChangeServesTheAccessesItWasMadeFor) {
  GpuAccessState transitioned;
  gpuAccessAfterTransition(transitioned, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, kRead);
  EXPECT_FALSE(gpuAccessUse(transitioned, GpuAccessKind::Read, kFragment, kRead, nullptr));
  // Uses the same state as the line above: the fragment read just recorded is what this write has
  // to wait for.
  EXPECT_TRUE(gpuAccessUse(transitioned, GpuAccessKind::Write, kCompute, kReadWrite, nullptr)) << "after the read";

  GpuAccessState written;
  // A second state with no read after the change, so the write finds nothing to wait for.
  gpuAccessAfterTransition(written, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, kReadWrite);
  EXPECT_FALSE(gpuAccessUse(written, GpuAccessKind::Write, kCompute, kReadWrite, nullptr))
      << "the change already orders a write it was made for";
}

TEST(GpuAccess, EveryAnsweredBarrierIsCounted) {
  // The count is shared by all states and outlives a test, so it has to start from zero here.
  gpuAccessResetBarrierCount();
  GpuAccessState state;
  gpuAccessUse(state, GpuAccessKind::Write, kCompute, kReadWrite, nullptr);  // none
  gpuAccessUse(state, GpuAccessKind::Read, kCompute, kRead, nullptr);        // one
  gpuAccessUse(state, GpuAccessKind::Read, kCompute, kRead, nullptr);        // none
  gpuAccessUse(state, GpuAccessKind::Write, kCompute, kReadWrite, nullptr);  // one
  // The two are the read after the write and the write after the reads; both count although no
  // barrier was asked back.
  EXPECT_EQ(gpuAccessBarrierCount(), 2u);
  gpuAccessResetBarrierCount();
  EXPECT_EQ(gpuAccessBarrierCount(), 0u);
}

}  // namespace

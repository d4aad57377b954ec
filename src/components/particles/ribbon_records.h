#pragma once
// The ribbon particle renderer's per-frame CPU scratch for the 48-byte parameter records
// that BindRibbonStates hands out as CPU data: a record must outlive the call until the
// caller binds it, so it lives here until the next frame starts.
// - Records are carved from fixed chunks that never move: a pointer handed out earlier in
//   the frame stays valid however many records follow (a growing vector would move them).
// - At most kRibbonRecordBytes a frame (the size the frame scratch has); past that the
//   allocation answers null and the caller binds nothing.
// - The frame start rewinds the write offset; the chunks are kept for the next frame.
// Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr uint64_t kRibbonRecordBytes = 64000000;
inline constexpr uint32_t kRibbonRecordChunkBytes = 48 * 1024;

struct RibbonRecordArray {
  std::vector<std::unique_ptr<uint8_t[]>> chunks;  // each kRibbonRecordChunkBytes
  uint64_t write_offset = 0;                       // bytes handed out this frame

  // size bytes (at most one chunk) in one piece, zeroed; null when the frame's scratch is used up.
  uint8_t* Allocate(uint32_t size);
};
extern RibbonRecordArray RibbonRecords;

// Registers ribbon_records_begin_frame as a begin-frame hook of the device context
// (start-up, after deferredInit; tests that run frames call it too). Later calls do
// nothing.
void ribbon_records_init();
// Rewinds the write offset to 0 (run once per frame by the device context).
void ribbon_records_begin_frame();

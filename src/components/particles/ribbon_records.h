#pragma once
// The ribbon particle renderer's per-frame CPU array of 48-byte records, appended to
// while ribbon states are bound; the frame start rewinds it.
#include <cstdint>
#include <vector>

struct RibbonRecordArray {
  std::vector<uint8_t> records;
  uint64_t write_offset = 0;  // bytes
};
extern RibbonRecordArray RibbonRecords;

// Registers ribbon_records_begin_frame as a begin-frame hook of the device context
// (start-up, after deferredInit; tests that run frames call it too). Later calls do
// nothing.
void ribbon_records_init();
// Rewinds the write offset to 0 (run once per frame by the device context).
void ribbon_records_begin_frame();

/*
 * Hands out zeroed CPU records by advancing one byte offset through chunks added on demand; the
 * begin-frame hook sets the offset back to 0, so records of the next frame overwrite the same
 * memory.
 */
#include "components/particles/ribbon_records.h"

#include <cstring>

#include "engine/api/grd_context.h"

RibbonRecordArray RibbonRecords;

uint8_t* RibbonRecordArray::Allocate(uint32_t size) {
  if (size == 0 || size > kRibbonRecordChunkBytes) return nullptr;
  uint64_t offset = write_offset;
  // A record never straddles two chunks: skip the tail of the current one.
  const uint64_t in_chunk = offset % kRibbonRecordChunkBytes;
  // A 48-byte request at offset 49140 would end at 49188, past 49152, so it starts at 49152.
  if (in_chunk + size > kRibbonRecordChunkBytes) offset += kRibbonRecordChunkBytes - in_chunk;
  if (offset + size > kRibbonRecordBytes) return nullptr;
  const size_t chunk = static_cast<size_t>(offset / kRibbonRecordChunkBytes);
  while (chunks.size() <= chunk) chunks.push_back(std::make_unique<uint8_t[]>(kRibbonRecordChunkBytes));
  uint8_t* record = chunks[chunk].get() + offset % kRibbonRecordChunkBytes;
  std::memset(record, 0, size);
  write_offset = offset + size;
  return record;
}

void ribbon_records_init() { GFXAPI::AddBeginFrameHook(ribbon_records_begin_frame); }

void ribbon_records_begin_frame() { RibbonRecords.write_offset = 0; }

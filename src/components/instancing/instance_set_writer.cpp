/*
 * Fills a generator's instance buffers from the CPU, one record per instance in parallel
 * transform, colour and hash streams. The constructor sizes the set for the largest expected
 * count, Write appends, and Finish sets the real count, carrying the records across if the buffers
 * are recreated. Sending the CPU copies to the GPU is a separate call, to be made after Finish.
 */
#include "components/instancing/instance_set_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "components/instancing/instancing_generator.h"
#include "engine/api/gpu_buffer.h"
#include "engine/renderer/buffers/instancing_buffers.h"

namespace {

constexpr uint16_t kHalfOne = 0x3C00;  // 1.0 as an IEEE 754 half float
constexpr uint16_t kWhite[4] = {kHalfOne, kHalfOne, kHalfOne, kHalfOne};

// The buffer's CPU copy when it holds count records of `bytes` each, else null.
uint8_t* copy_of(GpuBuffer* buffer, uint32_t count, uint32_t bytes) {
  // The product is taken in 64 bits: 100 million records of 64 bytes would wrap in 32 bits and
  // pass the size test wrongly.
  if (!buffer || !buffer->cpu_data || buffer->size < uint64_t{count} * bytes) return nullptr;
  return buffer->cpu_data.get();
}

void keep(std::vector<uint8_t>& kept, const uint8_t* from, uint64_t bytes) {
  if (from) kept.assign(from, from + bytes);
}

void restore(uint8_t* to, const std::vector<uint8_t>& kept) {
  if (to && !kept.empty()) std::memcpy(to, kept.data(), kept.size());
}

}  // namespace

InstanceSetWriter::InstanceSetWriter(InstancingGenerator& generator, uint32_t most)
    : generator_(generator), most_(most) {
  // The resize comes first because it can replace the buffers, and pointers taken earlier would
  // dangle.
  instancing_resize_buffers(generator_.set(), most_);
  TakeCopies();
}

void InstanceSetWriter::TakeCopies() {
  InstancingBuffers* set = generator_.set();
  const uint32_t count = set ? set->count : 0;
  transforms_ = set ? copy_of(set->transforms, count, sizeof(InstanceTransform)) : nullptr;
  colors_ = set ? copy_of(set->colors, count, kInstanceColorBytes) : nullptr;
  hashes_ = set ? copy_of(set->hash, count, kInstanceHashBytes) : nullptr;
}

// Extra instances are dropped silently. The slot advances even when a stream has no copy, so the
// others stay aligned by index.
void InstanceSetWriter::Write(const Matrix& transform, uint32_t hash) {
  if (full()) return;
  const size_t slot = written_++;
  if (transforms_) std::memcpy(transforms_ + slot * sizeof(InstanceTransform), transform.m, sizeof(InstanceTransform));
  if (colors_) std::memcpy(colors_ + slot * kInstanceColorBytes, kWhite, sizeof(kWhite));
  if (hashes_) std::memcpy(hashes_ + slot * kInstanceHashBytes, &hash, sizeof(hash));
}

uint32_t InstanceSetWriter::Finish() {
  InstancingBuffers* set = generator_.set();
  if (!set) return written_;
  // A shrink (or any resize) that recreates the buffers starts them from zero: the
  // written instances are moved over by hand.
  const bool recreated = instancing_resize_rule(set->capacity, written_, instancing_max_capacity()).reallocate;
  std::vector<uint8_t> kept[3];
  // Saved before UploadCount, after which the old pointers may no longer be valid.
  if (recreated) {
    keep(kept[0], transforms_, uint64_t{written_} * sizeof(InstanceTransform));
    keep(kept[1], colors_, uint64_t{written_} * kInstanceColorBytes);
    keep(kept[2], hashes_, uint64_t{written_} * kInstanceHashBytes);
  }
  generator_.UploadCount(written_, written_);
  if (recreated) {
    TakeCopies();
    restore(transforms_, kept[0]);
    restore(colors_, kept[1]);
    restore(hashes_, kept[2]);
  }
  return written_;
}

void instancing_upload_cpu_instances(InstancingBuffers* set) {
  if (!set) return;
  // Sends each buffer at its full size, including any space past the last instance.
  for (GpuBuffer* buffer : {set->transforms, set->colors, set->hash})
    if (buffer && buffer->cpu_data) gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
}

Matrix instancing_translation(float x, float y, float z) {
  Matrix m = matIdentity();
  m.at(0, 3) = x;
  m.at(1, 3) = y;
  m.at(2, 3) = z;
  return m;
}

Matrix instancing_scaling(const float s[3]) {
  Matrix m = matIdentity();
  m.at(0, 0) = s[0];
  m.at(1, 1) = s[1];
  m.at(2, 2) = s[2];
  return m;
}

uint64_t instancing_replica_count(float value) {
  const double truncated = std::trunc(static_cast<double>(value));
  // Written as a negated comparison so that NaN also gives 1, like 0.5 or -3.
  if (!(truncated >= 1.0)) return 1;
  // Clamped before the cast, since converting an out-of-range double is undefined. The cap is
  // 2^32, which a 32-bit variable would turn into 0.
  return static_cast<uint64_t>(std::min(truncated, 4294967296.0));
}

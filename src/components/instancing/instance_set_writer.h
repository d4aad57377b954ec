#pragma once
// Instances laid out on the CPU straight into a generator's instance set, for the
// generators that compute their instances on the CPU (replicator, path):
// - The constructor sizes the set for the most instances the run may write. Write fills
//   the next slot of the set's CPU copies (the transform's three rows, white as four
//   half floats, the hash) until that many are written; full() then answers true and
//   further writes are dropped.
// - Finish sizes the set to the number written (when that resize recreates the
//   buffers, the written instances are carried into the new ones), sets and uploads the
//   block {count, 3, 0, count} and answers the count. Slots past the written ones keep
//   what they held.
// - A set whose buffers could not be made (no device) counts its instances but stores
//   none.
// Main thread only; a writer lives for one run of its generator.
#include <cstdint>

#include "engine/core/math.h"

class InstancingGenerator;
struct InstancingBuffers;

class InstanceSetWriter {
 public:
  InstanceSetWriter(InstancingGenerator& generator, uint32_t most);

  bool full() const { return written_ >= most_; }
  uint32_t written() const { return written_; }
  // Stores the rows of transform (its last row is not kept) and the hash.
  void Write(const Matrix& transform, uint32_t hash);
  uint32_t Finish();

 private:
  void TakeCopies();

  InstancingGenerator& generator_;
  uint32_t most_ = 0;
  uint32_t written_ = 0;
  uint8_t* transforms_ = nullptr;
  uint8_t* colors_ = nullptr;
  uint8_t* hashes_ = nullptr;
};

// A count from a variable as the CPU generators take it: max(1, trunc(value)), so
// fractions, zero, negatives and NaN count as 1. Values past 2^32 stay there: counts are
// clamped far below that before anything is made.
uint64_t instancing_replica_count(float value);

// The translation and scale matrices the CPU generators compose their transforms of
// (with matFromEulerDegrees and matMul4x4): the identity with t in the fourth column, and
// the diagonal (s.x, s.y, s.z, 1).
Matrix instancing_translation(float x, float y, float z);
Matrix instancing_scaling(const float s[3]);

// Uploads the set's transform, colour and hash CPU copies whole (gpubufferUploadNow),
// as the CPU generators do every frame whether or not their instances changed.
void instancing_upload_cpu_instances(InstancingBuffers* set);

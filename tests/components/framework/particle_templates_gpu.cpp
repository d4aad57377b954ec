// The particle emitter pairs running in a minimal lifecycle shader on lavapipe with
// validation on: births in slot order bounded by pending, the ribbon emitter's failed
// tries, and the instances emitter's choice of source instance. Properties are checked, not
// exact random picks: the random function's last bits differ between devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/particle_templates.h"
#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "particle_shader_stubs.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch_vulkan.h"
#include "system/event_log.h"

namespace {

using particlestubs::Slot;

constexpr uint32_t kSlots = 96;  // one and a half work groups
constexpr const char* kName = "EM0";

Slot dead() { return Slot{{0, 0, 0}, 0}; }
Slot live() { return Slot{{5, 5, 5}, 1}; }

bool untouched_live(const Slot& slot) {
  return slot.state == 1 && slot.pos[0] == 5 && slot.pos[1] == 5 && slot.pos[2] == 5;
}

class ParticleEmitters : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    particlestubs::write_particle_shader_files(dir_);
  }
  void TearDown() override {
    for (GpuBuffer* buffer : buffers_) gpubufferRelease(buffer);
    buffers_.clear();
    ShaderScratchVulkanTest::TearDown();
  }

  GpuBuffer* Buffer(const std::string& name, const void* data, uint32_t size) {
    GpuBuffer* buffer = gpubufferCreate(name, size);
    EXPECT_NE(buffer, nullptr) << name;
    if (buffer) {
      gpubufferUploadNow(buffer, 0, size, data);
      buffers_.push_back(buffer);
    }
    return buffer;
  }

  // One lifecycle pass of the pair, pasted as kName, over the slots; `bindings` holds
  // the pair's own buffers. The slots come back as the GPU left them.
  std::vector<Slot> Run(const SnippetTemplate& pair, const std::vector<Slot>& slots, BufferBindingMap bindings) {
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(
        particlestubs::kConsumerPath, particlestubs::consumer_defines({particlestubs::paste(pair, kName)}));
    EXPECT_EQ(program->failed, 0u) << EventLog::Text();
    if (program->failed) return {};
    GpuBuffer* particles = Buffer("ParticleSlots", slots.data(), static_cast<uint32_t>(slots.size() * sizeof(Slot)));
    const std::vector<uint32_t> ranks = particlestubs::birth_ranks(slots);
    GpuBuffer* rank_buffer =
        Buffer("ParticleBirthRanksData", ranks.data(), static_cast<uint32_t>(ranks.size() * sizeof(uint32_t)));
    // No call's spending counted (each pass has the whole budget) and no try record (a
    // failed try's rank stays unused).
    const uint32_t no_record = 0;
    GpuBuffer* spent_buffer = Buffer("ParticleBirthSpentData", &no_record, sizeof(no_record));
    GpuBuffer* tries_buffer = Buffer("ParticleBirthTriesData", &no_record, sizeof(no_record));
    const struct {
      float time_step;
      uint32_t slot_count;
      float pad[2];
    } lifecycle{0.01f, static_cast<uint32_t>(slots.size()), {0, 0}};
    {
      GFXAPI::CommandContext ctx;
      EXPECT_TRUE(ctx.BeginRenderCompute(program.get()));
      bindings["LifecycleParamsBuffer"] = BufferBinding::CpuData(&lifecycle, sizeof(lifecycle));
      bindings["ParticleSlots"] = BufferBinding::Whole(particles);
      bindings["ParticleBirthRanksData"] = BufferBinding::Whole(rank_buffer);
      bindings["ParticleBirthSpentData"] = BufferBinding::Whole(spent_buffer);
      bindings["ParticleBirthTriesData"] = BufferBinding::Whole(tries_buffer);
      ctx.BindBuffers(bindings);
      ctx.Dispatch((static_cast<uint32_t>(slots.size()) + 63) / 64, 1, 1);
      ctx.BarrierBoundResources();
      ctx.EndRender();
    }
    const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(particles);
    std::vector<Slot> out(slots.size());
    if (bytes.size() >= out.size() * sizeof(Slot)) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Slot));
    return out;
  }

  static int32_t Word(const GpuBuffer* buffer, uint32_t index) {
    return static_cast<int32_t>(testsupport::read_gpu_words(buffer).at(index));
  }

  // Lines of the log marked as errors (validation messages among them).
  int ErrorLines() const { return Count(Log(), "\x1b[31m"); }

  std::vector<GpuBuffer*> buffers_;
};

const SnippetTemplate& pair_of(const char* publisher) {
  static const SnippetTemplate kMissing{"", 0, "<missing>", "<missing>"};
  const SnippetTemplate* found = particle_snippet_template(publisher);
  return found ? *found : kMissing;
}

// With d dead slots and P pending, exactly the first min(P, d) dead slots in slot order
// come alive (none for P <= 0), live slots are left alone, and pending is read, not
// changed. The geometry emitter's k-th birth is handed the units left, P - k.
TEST_F(ParticleEmitters, PendingBoundsTheBirthsOfEachEmitter) {
  struct Row {
    const char* publisher;
    uint32_t dead;
    int32_t pending;
  } rows[] = {
      {"particleemitterprimitivefx", 40, 10}, {"particleemitterprimitivefx", 40, 40},
      {"particleemitterprimitivefx", 40, 70}, {"particleemitterprimitivefx", 96, 0},
      {"particleemitterprimitivefx", 0, 5},   {"particleemitterscreenfx", 64, 17},
      {"particleemitterparticlesfx", 50, 33}, {"particleemittergeometryfx", 70, 45},
      {"particleemittergeometryfx", 30, 45},  {"particleemitterparticlesfx", 20, -3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.publisher) + " dead " + std::to_string(row.dead) + " pending " +
                 std::to_string(row.pending));
    std::vector<Slot> slots(kSlots);
    // Dead slots spread over both work groups: a permutation of the slot order.
    for (uint32_t i = 0; i < kSlots; ++i) slots[i] = (i * 37) % kSlots < row.dead ? dead() : live();
    const int32_t params[4] = {row.pending, 0, 0, 0};
    GpuBuffer* counter = Buffer(kName, params, sizeof(params));
    BufferBindingMap bindings;
    bindings[kName] = BufferBinding::Whole(counter);
    const std::vector<Slot> after = Run(pair_of(row.publisher), slots, bindings);
    ASSERT_EQ(after.size(), slots.size());

    const uint32_t expected = row.pending <= 0 ? 0 : std::min<uint32_t>(row.pending, row.dead);
    const bool geometry = std::string(row.publisher) == "particleemittergeometryfx";
    uint32_t dead_seen = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
      if (slots[i].state != 0) {
        EXPECT_TRUE(untouched_live(after[i])) << "live slot " << i << " changed";
        continue;
      }
      const uint32_t place = dead_seen++;
      EXPECT_EQ(after[i].state != 0, place < expected) << "dead slot " << i << ", the " << place << "th";
      if (after[i].state == 0) continue;
      EXPECT_EQ(after[i].pos[0], 1.0f) << "slot " << i;
      if (geometry) {
        EXPECT_EQ(after[i].pos[1], static_cast<float>(row.pending - static_cast<int32_t>(place)));
      }
    }
    EXPECT_EQ(Word(counter, 0), row.pending);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The ribbon emit leaves odd slots dead (no ribbon point), and is tried on a copy: of
// the first P dead slots, the even ones are born and the odd ones stay dead and
// untouched (their units are spent); slots past the first P are not born.
TEST_F(ParticleEmitters, TheRibbonEmitterLeavesSlotsWhoseTryFoundNothingDead) {
  for (int32_t pending : {200, 20, 1}) {
    SCOPED_TRACE("pending " + std::to_string(pending));
    std::vector<Slot> slots(kSlots, dead());
    const int32_t params[4] = {pending, 0, 0, 0};
    GpuBuffer* counter = Buffer(kName, params, sizeof(params));
    int32_t render_params[12] = {8};  // the ribbon renderer's 48-byte block
    BufferBindingMap bindings;
    bindings[kName] = BufferBinding::Whole(counter);
    bindings["ribbon_emitter_RibbonRenderParamsBuffer"] = BufferBinding::CpuData(render_params, sizeof(render_params));
    const std::vector<Slot> after = Run(pair_of("particleemitterribbonfx"), slots, bindings);
    ASSERT_EQ(after.size(), slots.size());

    for (uint32_t i = 0; i < kSlots; ++i) {
      const bool born = i % 2 == 0 && static_cast<int32_t>(i) < pending;
      EXPECT_EQ(after[i].state != 0, born) << "slot " << i;
      if (!born) {
        EXPECT_EQ(after[i].pos[0], 0.0f) << "slot " << i << " kept its try";
      }
    }
    EXPECT_EQ(Word(counter, 0), pending);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Source instances: at random only below instance_count and never one scaled to
// nothing; in sequential mode the slot's own index while it is below instance_count;
// nothing from an empty set. Of the first P dead slots, those that found a source are
// born; pending is read, not changed.
TEST_F(ParticleEmitters, TheInstancesEmitterPicksUsableSources) {
  constexpr uint32_t kCapacity = 16;  // instances in the buffer, above instance_count
  struct Row {
    const char* label;
    int32_t random;
    int32_t count;
    int32_t pending;
    bool odd_scaled_only;  // even instances scaled to nothing; else all usable
    bool slot_4_live;
  } rows[] = {
      {"random, half the instances scaled to nothing", 1, 10, 1000, true, false},
      {"random, every instance scaled to nothing", 1, 10, 1000, false, false},
      {"sequential", 0, 10, 1000, true, true},
      {"sequential, little pending", 0, 10, 3, true, false},
      {"sequential, empty set", 0, 0, 1000, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const bool none_usable = row.random && !row.odd_scaled_only;
    std::vector<float> transforms(kCapacity * 12, 0.0f);
    for (uint32_t k = 0; k < kCapacity; ++k) {
      float* rows3 = &transforms[k * 12];
      const bool usable = !none_usable && (!row.odd_scaled_only || k % 2 == 1 || !row.random);
      rows3[0] = usable ? 1.0f : 0.0f;  // first row's xyz: the scale check
      rows3[3] = static_cast<float>(k);  // its translation names the instance
      rows3[5] = usable ? 1.0f : 0.0f;
      rows3[10] = usable ? 1.0f : 0.0f;
    }
    GpuBuffer* transform_buffer =
        Buffer(std::string("InstanceTransformBuffer") + kName, transforms.data(), transforms.size() * 4);
    const int32_t instance_params[4] = {static_cast<int32_t>(kCapacity), 3, 0, row.count};
    struct {
      float seed;
      int32_t pending;
      int32_t random_source_instance;
      int32_t pad;
    } params{3.0f, row.pending, row.random, 0};
    GpuBuffer* params_buffer = Buffer(kName, &params, sizeof(params));
    BufferBindingMap bindings;
    bindings[kName] = BufferBinding::Whole(params_buffer);
    bindings[std::string("InstanceTransformBuffer") + kName] = BufferBinding::Whole(transform_buffer);
    bindings[std::string("InstanceParamsBuffer") + kName] = BufferBinding::CpuData(instance_params, 16);

    std::vector<Slot> slots(kSlots, dead());
    if (row.slot_4_live) slots[4] = live();
    const std::vector<Slot> after = Run(pair_of("particleemitterinstancesfx"), slots, bindings);
    ASSERT_EQ(after.size(), slots.size());

    int32_t births = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
      if (slots[i].state != 0) {
        EXPECT_TRUE(untouched_live(after[i])) << "live slot " << i << " changed";
        continue;
      }
      if (after[i].state == 0) continue;
      ++births;
      const int32_t source = static_cast<int32_t>(after[i].pos[1]);
      EXPECT_LT(source, row.count) << "slot " << i;
      if (row.random) {
        EXPECT_EQ(source % 2, 1) << "slot " << i << " took instance " << source << ", scaled to nothing";
      } else {
        EXPECT_EQ(source, static_cast<int32_t>(i)) << "sequential slot " << i;
      }
    }
    EXPECT_EQ(Word(params_buffer, 1), row.pending);
    if (row.count == 0 || none_usable) {
      EXPECT_EQ(births, 0);
    } else if (row.random) {
      EXPECT_GT(births, 0);
    } else {
      const int32_t sources = row.count - (row.slot_4_live ? 1 : 0);
      EXPECT_EQ(births, std::min(row.pending, sources));
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

}  // namespace

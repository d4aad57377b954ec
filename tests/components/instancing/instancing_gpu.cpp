// The generator frame and the manual generator on lavapipe with validation on: the
// modifier pass over the instances uploaded from the CPU, with and without a test
// instance modifier written here; a template that tries to produce more instances than
// asked; a dispatch cut to a lowered group limit; a broken template reported every run
// and brought back by hot reload; the status read from the read-back copy.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/framework/modifier_snippet.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_generator.h"
#include "components/instancing/instancing_manual.h"
#include "components/instancing/offset_modifier.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_components.h"
#include "support/test_dirs.h"
#include "system/file_watch.h"
#include "system/vulkan/vulkan_device.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_buffer;
using testsupport::read_gpu_words;
using Words = std::vector<uint32_t>;
using instancing_test::kOffsetInclude;
using instancing_test::OffsetPublisher;

// Every invocation tries to claim two slots for its one item of work, walking the work
// with the dispatched invocation count as its step.
constexpr const char* kOverproducing = R"(#version 460
#define INSTANCE_PARAMS_WRITABLE
#include <shaders/instancing/instancing_commons.glsl>
layout (local_size_x = 64) in;
layout (std140) uniform ProcessInstanceModifiersParamsBuffer { uint process_count; };
#ifdef INLINE_MODIFIERS_PARAMS_BLOCK
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
#endif
void main()
{
	for (uint id = gl_GlobalInvocationID.x; id < process_count; id += instance_walk_stride())
	{
		ModifierFactor modifier_factor = modifier_factor_seed(vec3(float(id), 0.0, 0.0), int(id));
#ifdef INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#endif
		for (int k = 0; k < 2; ++k)
		{
			uint slot;
			if (!instance_claim(slot))
				break;
			InstanceRecord instance;
			instance.m0 = vec4(1.0, 0.0, 0.0, float(id));
			instance.m1 = vec4(0.0, 1.0, 0.0, 0.0);
			instance.m2 = vec4(0.0, 0.0, 1.0, 0.0);
			instance.color = vec4(1.0);
			instance.hash = id;
			instance.card = gl_NumWorkGroups.x;  // the groups dispatched, for the test to read
			modifier_factor = modifier_factor_seed(instance_translation(instance), int(id));
			VertexInput vtx_input = instance_vertex_input(instance);
			CoordinateSystemTrasforms cs_transforms = instance_cs_transforms(instance);
#ifdef INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
#endif
			instance_store(slot, instance);
		}
	}
}
)";

constexpr const char* kBroken = "#version 460\nlayout (local_size_x = 64) in;\nvoid main() { undeclared_name = 1; }\n";

// A GPU-producing generator on the frame, over a template of the test's folder, with a
// status text.
class TemplateGenerator : public InstancingGenerator {
 public:
  TemplateGenerator(const std::string& name, const char* path)
      : InstancingGenerator(45, name, Shape{path, InputVariant::ModifiersOnly, true, true}) {
    status = &debug;
    {
      ScopedCvarBranch branch(&node);
      CvarTreeRegisterText(&debug, "Debug", "");
    }
    debug.unsaved = true;
    CreateFrame(32);
  }
  void Run(uint32_t count) {
    UploadCount(count, 0);
    RebuildIfDue();
    RunProgram(count, {}, {});
    ShowStatus();
    ReportRunMessages();
  }
  Cvar debug;
};

struct Messages : ComponentStatusListener {
  void OnComponentStatus(uint64_t, int severity, const std::string& text) override {
    if (severity == 2) errors.push_back(text);
  }
  std::vector<std::string> errors;
};

class InstancingGpu : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    testsupport::write_file(dir_ / "assets" / "tests" / "offset_inl.glsl", kOffsetInclude);
    testsupport::write_file(dir_ / "assets" / "tests" / "overproducing.comp", kOverproducing);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancing_components_init();
    hooks_.set(&FrameworkHookTable::instancing_raytrace_scene, nullptr);
    ComponentStatusListeners.push_back(&messages_);
    FrameItemList.clear();
  }
  void TearDown() override {
    std::erase(ComponentStatusListeners, &messages_);
    FrameItemList.clear();
    project_contexts_reset_for_tests();
    component_type_set_factory_for_tests(instancingmanualfx::kTypeIndex, nullptr);
    for (GpuBuffer* buffer : buffers_) gpubufferRelease(buffer);
    ShaderScratchVulkanTest::TearDown();
  }

  instancingmanualfx* Manual(int count) {
    auto* m = dynamic_cast<instancingmanualfx*>(ComponentTypeRegistry[instancingmanualfx::kTypeIndex].factory("M"));
    CurrentRoot->AddComponent(m);
    m->instances.value[0] = static_cast<float>(count);
    for (int i = 0; i < kManualInstanceGroups; ++i) {
      auto& g = m->groups[i];
      g.position.value[0] = static_cast<float>(i);
      g.position.value[1] = 0.5f * static_cast<float>(i);
      g.position.value[2] = -1.0f;
      g.rotation.value[1] = 10.0f * static_cast<float>(i % 9);
      g.scale.value[0] = 1.0f + 0.125f * static_cast<float>(i % 4);
      g.color.value[0] = static_cast<float>(i % 5) * 0.25f;
    }
    return m;
  }
  OffsetPublisher* Offset(float x, float y, float z) {
    const float offset[4] = {x, y, z, 0.0f};
    GpuBuffer* buffer = gpubufferCreate("TestOffset", sizeof(offset));
    gpubufferUploadNow(buffer, 0, sizeof(offset), offset);
    buffers_.push_back(buffer);
    auto* publisher = new OffsetPublisher("Offset", buffer);
    CurrentRoot->AddComponent(publisher);
    return publisher;
  }
  static void Link(InstancingGenerator* g, OneOutputComponent* from) {
    g->im_input()->connections.push_back(from->out->id);
    g->OnInputConnected(g->im_input()->id);
  }
  // The translations of the first n instances in the set, and its colours and hashes.
  static std::vector<InstanceTransform> Transforms(const InstancingBuffers* set, uint32_t n) {
    const std::vector<uint8_t> bytes = read_gpu_buffer(set->transforms);
    std::vector<InstanceTransform> out(n);
    std::memcpy(out.data(), bytes.data(), n * sizeof(InstanceTransform));
    return out;
  }
  int ErrorLines() const { return Count(Log(), "\x1b[31m"); }

  std::vector<GpuBuffer*> buffers_;
  Messages messages_;
  testsupport::HookScope<FrameworkHookTable> hooks_{FrameworkHooks()};
};

// Without modifiers the pass leaves every uploaded record as the CPU wrote it, and the
// block comes back as {n, 3, 0, n}.
TEST_F(InstancingGpu, PassWithoutModifiersLeavesTheUploadedInstances) {
  instancingmanualfx* m = Manual(70);
  m->Run(nullptr, matIdentity());
  ASSERT_FALSE(m->code.program_failed) << m->code.status_text << Log();
  ASSERT_EQ(m->written.size(), 70u);
  const std::vector<InstanceTransform> transforms = Transforms(m->set(), 70);
  const std::vector<uint8_t> colors = read_gpu_buffer(m->set()->colors);
  const Words hashes = read_gpu_words(m->set()->hash);
  for (uint32_t i = 0; i < 70; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&transforms[i], &m->written[i].transform, sizeof(InstanceTransform)), 0);
    EXPECT_EQ(std::memcmp(colors.data() + i * 8, m->written[i].color, 8), 0);
    EXPECT_EQ(hashes[i], i);
  }
  EXPECT_EQ(read_gpu_words(m->set()->params_readback), (Words{70, 3, 0, 70}));
  EXPECT_EQ(m->program_reloads, 1);
  EXPECT_TRUE(messages_.errors.empty());
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A test modifier linked to "im" offsets every translation; rotation, scale, colour and
// hash stay. A dispatch cut to one group by a lowered limit still reaches all 127.
TEST_F(InstancingGpu, ATestModifierOffsetsEveryTranslationAlsoWhenTheDispatchIsCut) {
  struct Row {
    const char* what;
    uint32_t group_limit;  // 0: the device's own
  } rows[] = {{"the device's limit", 0}, {"one group", 1}};
  VkPhysicalDeviceLimits& limits = vulkanState().device->properties.limits;
  const uint32_t own = limits.maxComputeWorkGroupCount[0];
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    instancingmanualfx* m = Manual(127);
    Link(m, Offset(10.0f, 20.0f, 30.0f));
    if (row.group_limit) limits.maxComputeWorkGroupCount[0] = row.group_limit;
    m->Run(nullptr, matIdentity());
    limits.maxComputeWorkGroupCount[0] = own;
    ASSERT_FALSE(m->code.program_failed) << m->code.status_text << Log();
    ASSERT_FALSE(m->code.error) << m->code.error_text;
    const std::vector<InstanceTransform> transforms = Transforms(m->set(), 127);
    const std::vector<uint8_t> colors = read_gpu_buffer(m->set()->colors);
    const Words hashes = read_gpu_words(m->set()->hash);
    for (uint32_t i = 0; i < 127; ++i) {
      SCOPED_TRACE(i);
      const InstanceTransform& want = m->written[i].transform;
      const InstanceTransform& got = transforms[i];
      EXPECT_FLOAT_EQ(got.m0[3], want.m0[3] + 10.0f);
      EXPECT_FLOAT_EQ(got.m1[3], want.m1[3] + 20.0f);
      EXPECT_FLOAT_EQ(got.m2[3], want.m2[3] + 30.0f);
      for (int c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(got.m0[c], want.m0[c]);
        EXPECT_FLOAT_EQ(got.m1[c], want.m1[c]);
        EXPECT_FLOAT_EQ(got.m2[c], want.m2[c]);
      }
      EXPECT_EQ(std::memcmp(colors.data() + i * 8, m->written[i].color, 8), 0);
      EXPECT_EQ(hashes[i], i);
    }
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Asked for n, a template that tries to claim 2n slots stops at n: word 3 ends at word
// 0. Each instance's card holds the groups dispatched: (n + 63) / 64, or the lowered
// group limit when that is smaller; and the status shows the read-back copy, not the
// count asked for.
TEST_F(InstancingGpu, ProducedCountNeverPassesTheRequestedCount) {
  auto* g = new TemplateGenerator("Over", "tests/overproducing.comp");
  CurrentRoot->AddComponent(g);
  VkPhysicalDeviceLimits& limits = vulkanState().device->properties.limits;
  const uint32_t own = limits.maxComputeWorkGroupCount[0];
  struct Row {
    uint32_t n;
    uint32_t group_limit;  // 0: the device's own
    uint32_t groups;
  } rows[] = {{1, 0, 1}, {64, 0, 1}, {100, 0, 2}, {1000, 0, 16}, {1000, 3, 3}, {1000, 1, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.n << " instances, limit " << row.group_limit);
    const uint32_t n = row.n;
    if (row.group_limit) limits.maxComputeWorkGroupCount[0] = row.group_limit;
    g->Run(n);
    limits.maxComputeWorkGroupCount[0] = own;
    ASSERT_FALSE(g->code.program_failed) << g->code.status_text << Log();
    EXPECT_EQ(read_gpu_words(g->set()->params_readback), (Words{n, 3, 0, n}));
    const std::vector<InstanceTransform> transforms = Transforms(g->set(), n);
    const Words cards = read_gpu_words(g->set()->flipbook_card);
    std::vector<uint32_t> seen(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t id = static_cast<uint32_t>(transforms[i].m0[3]);
      ASSERT_LT(id, n);
      ++seen[id];
      EXPECT_EQ(cards[i], row.groups) << i;
    }
    for (uint32_t k : seen) EXPECT_LE(k, 2u);
  }

  // The status reads word 3 of the read-back buffer as it is: a value written there by
  // hand is what it shows, whatever the set's count.
  const GpuBufferAllocation* readback = gpubufferGetAllocation(g->set()->params_readback->id);
  ASSERT_NE(readback, nullptr);
  ASSERT_NE(readback->mapped, nullptr);
  const uint32_t earlier[4] = {7, 3, 0, 41};
  std::memcpy(readback->mapped, earlier, sizeof(earlier));
  g->ShowStatus();
  EXPECT_EQ(g->debug.text, "Instances:41");
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A template that produces fewer instances than asked leaves word 3 below word 0, and a
// consumer's draw record takes its instance count from word 3: only the produced
// instances are drawn.
TEST_F(InstancingGpu, ConsumersDrawTheProducedCountWhenBelowTheRequestedOne) {
  std::string under = kOverproducing;
  const std::string twice = "for (int k = 0; k < 2; ++k)";
  under.replace(under.find(twice), twice.size(), "for (uint k = 0u; k < id % 2u; ++k)");  // odd ids only
  testsupport::write_file(dir_ / "assets" / "tests" / "underproducing.comp", under);
  auto* g = new TemplateGenerator("Under", "tests/underproducing.comp");
  CurrentRoot->AddComponent(g);
  g->Run(100);
  ASSERT_FALSE(g->code.program_failed) << g->code.status_text << Log();
  EXPECT_EQ(read_gpu_words(g->set()->params_readback), (Words{100, 3, 0, 50}));

  indirectBuildersSetup();
  const uint32_t triangles = 7;
  GpuBuffer* source = gpubufferCreate("Triangles", sizeof(triangles));
  gpubufferUploadNow(source, 0, sizeof(triangles), &triangles);
  const uint32_t untouched[5] = {~0u, ~0u, ~0u, ~0u, ~0u};
  GpuBuffer* record = gpubufferCreate("DrawRecord", sizeof(untouched));
  gpubufferUploadNow(record, 0, sizeof(untouched), untouched);
  buffers_.insert(buffers_.end(), {source, record});
  {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    indirectBuildersRecord(frame, {.builder = IndirectBuilder::DrawElementsFromBuffer,
                                   .output = BufferBinding::Whole(record),
                                   .instance_params = g->set()->params_binding,
                                   .source = source});
    frame.EndRender();
  }
  EXPECT_EQ(read_gpu_words(record), (Words{21, 50, 0, 0, 0}));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// A template that does not compile reports its first build line with severity 2 on every
// run and dispatches nothing; fixed on disk, the hot reload brings it back without any
// input change.
TEST_F(InstancingGpu, BrokenTemplateReportsEveryRunAndRecoversThroughHotReload) {
  const fs::path file = dir_ / "assets" / "tests" / "generator.comp";
  testsupport::write_file(file, kBroken);
  auto* g = new TemplateGenerator("Broken", "tests/generator.comp");
  CurrentRoot->AddComponent(g);
  ASSERT_NE(g->program(), nullptr);
  ASSERT_NE(g->program()->failed, 0u);
  g->Run(16);
  g->Run(16);
  g->Run(16);
  ASSERT_EQ(messages_.errors.size(), 3u);
  EXPECT_FALSE(messages_.errors[0].empty());
  EXPECT_NE(messages_.errors[0], kModifierProgramNotExecuted);
  EXPECT_EQ(messages_.errors[1], messages_.errors[0]);
  EXPECT_EQ(messages_.errors[2], messages_.errors[0]);
  EXPECT_EQ(read_gpu_words(g->set()->params_readback)[3], 0u);

  const auto before = fs::last_write_time(file);
  testsupport::write_file(file, kOverproducing);
  fs::last_write_time(file, before + std::chrono::seconds(2));
  for (int visit = 0; visit < 12; ++visit) resUpdateAll();
  EXPECT_EQ(g->program()->failed, 0u) << Log();
  messages_.errors.clear();
  g->Run(16);
  EXPECT_TRUE(messages_.errors.empty());
  EXPECT_EQ(read_gpu_words(g->set()->params_readback), (Words{16, 3, 0, 16}));
  EXPECT_EQ(g->program_reloads, 1) << "no input changed";
}

}  // namespace

// An instancing generator's program on lavapipe with validation on: a tiny generator
// written here, its markers filled by the collection, dispatched over an instance set.
// The program counts its work groups and places one instance per thread below the
// set's count; the parameter block it writes comes back through the read-back buffer.
// Direct and indirect dispatches (group counts from the indirect builder), the bindings'
// order of precedence, the ray-traced scene bound or absent, a set error flag and the
// two kinds of failure status.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/hooks.h"
#include "components/framework/instancing_modifier_program.h"
#include "components/framework/modifier_snippet.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/engine_component.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "support/gpu_buffer_readback.h"
#include "support/hook_scope.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_gpu_words;
using Words = std::vector<uint32_t>;

constexpr const char* kGeneratorPath = "tests/generator.comp";
constexpr uint32_t kSentinel = 0xEEEEEEEEu;

// Instance i: m0.w = i, m1.w = the factor after the spawn factors (1 without), m2.w =
// 0 plus what the instance modifiers add. With RAYTRACE_BOUNDS the program also reads
// the ray-traced scene's bounds.
constexpr const char* kGenerator = R"(#version 460
layout (local_size_x = 64) in;

struct GeneratorInstanceParams { int buffer_capacity; int stride; int indices_per_instance; int instance_count; };
struct GeneratorInstance { vec4 m0; vec4 m1; vec4 m2; };

layout (std430) buffer InstanceParamsBuffer { GeneratorInstanceParams instance_params; };
layout (std430) buffer InstanceTransformBuffer { GeneratorInstance instance_transforms[]; };
layout (std140) uniform ProcessInstanceModifiersParamsBuffer { uint process_count; };
layout (std430) buffer GeneratorCounters { uint groups; };
#ifdef RAYTRACE_BOUNDS
layout (std430) buffer BBoxBuffer { vec4 bbox[]; };
#endif

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

void main()
{
	if (gl_LocalInvocationIndex == 0)
		atomicAdd(groups, 1u);
	uint id = gl_GlobalInvocationID.x;
	if (id >= process_count)
		return;
	float factor = 1.0;
#ifdef RAYTRACE_BOUNDS
	factor = bbox[0].x;
#endif
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
	GeneratorInstance instance;
	instance.m0 = vec4(1.0, 0.0, 0.0, float(id));
	instance.m1 = vec4(0.0, 1.0, 0.0, factor);
	instance.m2 = vec4(0.0, 0.0, 1.0, 0.0);
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
	instance_transforms[id] = instance;
	atomicAdd(instance_params.instance_count, 1);
}
)";

// What one dispatch left: the groups the program counted, the read-back block and the
// translations of the first instances.
struct Outcome {
  uint32_t groups = 0;
  Words readback;
  std::vector<float> ids, factors, offsets;
};

class InstancingModifierProgram : public testsupport::ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    testsupport::link_source_shaders(dir_);
    testsupport::write_file(dir_ / "assets" / kGeneratorPath, kGenerator);
    indirectBuildersSetup();
    counters_ = Buffer("GeneratorCounters", Words{0});
    hooks_.set(&FrameworkHookTable::instancing_raytrace_scene, nullptr);
  }
  void TearDown() override {
    for (InstancingBuffers* set : sets_) instancing_destroy_buffers(set);
    for (GpuBuffer* buffer : buffers_) gpubufferRelease(buffer);
    ShaderScratchVulkanTest::TearDown();
  }

  GpuBuffer* Buffer(const std::string& name, const std::vector<float>& floats) {
    GpuBuffer* buffer = gpubufferCreate(name, floats.size() * 4);
    gpubufferUploadNow(buffer, 0, buffer->size, floats.data());
    buffers_.push_back(buffer);
    return buffer;
  }
  GpuBuffer* Buffer(const std::string& name, const Words& words) {
    GpuBuffer* buffer = gpubufferCreate(name, words.size() * 4);
    gpubufferUploadNow(buffer, 0, buffer->size, words.data());
    buffers_.push_back(buffer);
    return buffer;
  }
  // A set of count instances whose read-back buffer holds sentinels.
  InstancingBuffers* Set(uint32_t count) {
    InstancingBuffers* set = instancing_create_buffers(count);
    sets_.push_back(set);
    const Words sentinels(4, kSentinel);
    gpubufferUploadNow(set->params_readback, 0, 16, sentinels.data());
    return set;
  }
  std::unique_ptr<ShaderProgram> Generator(const InstanceModifierCode& code, bool raytrace_bounds = false) {
    ShaderDefines defines = {{kInlineModifiersParamsBlock, code.params},
                             {kInlineModifiersPreSpawnBlock, code.pre_spawn},
                             {kInlineModifiersPostSpawnBlock, code.post_spawn}};
    if (raytrace_bounds) defines["RAYTRACE_BOUNDS"] = "1";
    std::unique_ptr<ShaderProgram> program = shaderBuildCompute(kGeneratorPath, defines);
    EXPECT_EQ(program->failed, 0u) << Log();
    return program;
  }
  BufferBindingMap CallerBindings() const {
    BufferBindingMap bindings;
    bindings["GeneratorCounters"] = BufferBinding::Whole(counters_);
    return bindings;
  }
  Outcome Read(const InstancingBuffers* set, uint32_t instances) {
    Outcome outcome;
    outcome.groups = read_gpu_words(counters_).at(0);
    outcome.readback = read_gpu_words(set->params_readback);
    const Words words = read_gpu_words(set->transforms);
    for (uint32_t i = 0; i < instances && (i + 1) * 12 <= words.size(); ++i) {
      float row[12];
      std::memcpy(row, words.data() + i * 12, sizeof(row));
      outcome.ids.push_back(row[3]);
      outcome.factors.push_back(row[7]);
      outcome.offsets.push_back(row[11]);
    }
    testsupport::fill_gpu_buffer(counters_, 0);
    return outcome;
  }
  int ErrorLines() const { return Count(Log(), "\x1b[31m"); }

  GpuBuffer* counters_ = nullptr;
  std::vector<InstancingBuffers*> sets_;
  std::vector<GpuBuffer*> buffers_;
  testsupport::HookScope<FrameworkHookTable> hooks_{FrameworkHooks()};
};

// Threads 0, 64 and 65 make 0, 1 and 2 groups; each placed instance is counted into the
// block, which reaches the read-back buffer also when no group ran.
TEST_F(InstancingModifierProgram, DirectDispatchSizesTheGridAndReadsTheBlockBack) {
  InstanceModifierCode code;
  std::unique_ptr<ShaderProgram> program = Generator(code);
  ASSERT_EQ(program->failed, 0u);
  struct Row {
    uint32_t threads;
    uint32_t groups;
  } rows[] = {{0, 0}, {64, 1}, {65, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE("threads " + std::to_string(row.threads));
    InstancingBuffers* set = Set(65);
    instancing_resize_buffers(set, row.threads);  // the count the program sees
    instancing_dispatch_modifier_program(set, program.get(), row.threads, CallerBindings(), {}, code);
    EXPECT_FALSE(code.program_failed);
    const Outcome outcome = Read(set, row.threads);
    EXPECT_EQ(outcome.groups, row.groups);
    EXPECT_EQ(outcome.readback, (Words{65, 3, 0, row.threads}));
    std::vector<float> ids;
    for (uint32_t i = 0; i < row.threads; ++i) ids.push_back(static_cast<float>(i));
    EXPECT_EQ(outcome.ids, ids);
  }
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The collected snippets run in the program with their parameter buffers: a spawn
// factor sets the factor, an instance modifier adds its offset, a bufferless one
// doubles it. A caller's binding of a name the code binds wins.
TEST_F(InstancingModifierProgram, CollectedSnippetsRunWithTheirBuffers) {
  ModifierSnippet spawn(PinTypeModifierFactor, "modifierfactorsetfx/Spawn");
  spawn.paramsCode = "layout (std140) uniform {Name} { vec4 {Name}_value; };\n";
  spawn.callCode = "\tfactor = {Name}_value.x;\n";
  spawn.params_buffer = Buffer("Spawn", std::vector<float>{0.25f, 0, 0, 0});
  ModifierSnippet offset(PinTypeInstanceModifier, "instancemodifierfactortoscalefx/Offset");
  offset.paramsCode = "layout (std430) buffer {Name} { vec4 {Name}_offset; };\n";
  offset.callCode = "\tinstance.m2.w += {Name}_offset.x;\n";
  offset.params_buffer = Buffer("Offset", std::vector<float>{3.0f, 0, 0, 0});
  ModifierSnippet doubling(PinTypeInstanceModifier, "instancemodifierfactortoscalefx/Double");
  doubling.callCode = "\tinstance.m2.w *= 2.0;\n";

  InstanceModifierCode code;
  instancing_collect_modifier_code({{PinTypeModifierFactor, &spawn, "mf"}},
                                   {{PinTypeInstanceModifier, &offset, "im"}, {PinTypeInstanceModifier, &doubling, "im"}},
                                   code);
  ASSERT_FALSE(code.error);
  ASSERT_EQ(code.bindings.size(), 2u);
  std::unique_ptr<ShaderProgram> program = Generator(code);
  ASSERT_EQ(program->failed, 0u);

  InstancingBuffers* set = Set(3);
  instancing_dispatch_modifier_program(set, program.get(), 3, CallerBindings(), {}, code);
  Outcome outcome = Read(set, 3);
  EXPECT_EQ(outcome.factors, (std::vector<float>{0.25f, 0.25f, 0.25f}));
  EXPECT_EQ(outcome.offsets, (std::vector<float>{6.0f, 6.0f, 6.0f}));

  BufferBindingMap bindings = CallerBindings();
  bindings["VM1"] = BufferBinding::Whole(Buffer("Replacement", std::vector<float>{5.0f, 0, 0, 0}));
  InstancingBuffers* second = Set(3);
  instancing_dispatch_modifier_program(second, program.get(), 3, bindings, {}, code);
  outcome = Read(second, 3);
  EXPECT_EQ(outcome.offsets, (std::vector<float>{10.0f, 10.0f, 10.0f}));
  EXPECT_EQ(outcome.readback, (Words{3, 3, 0, 3}));
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// The group counts come from the indirect builder, which turns the count in a buffer
// into (count + 63) / 64 groups.
TEST_F(InstancingModifierProgram, IndirectDispatchTakesTheBuildersGroups) {
  InstanceModifierCode code;
  std::unique_ptr<ShaderProgram> program = Generator(code);
  ASSERT_EQ(program->failed, 0u);
  InstancingBuffers* set = Set(65);
  GpuBuffer* source = Buffer("Source", Words{65});
  const GpuTransientRange arguments = gpuringAllocIndirect(12);
  ASSERT_NE(arguments.buffer, nullptr);
  {
    GFXAPI::CommandContext frame;
    frame.BeginRender();
    indirectBuildersRecord(frame, {.builder = IndirectBuilder::DispatchFromBuffer,
                                   .output = arguments,
                                   .instance_params = set->params_binding,
                                   .source = source});
    frame.BarrierBuffers({{arguments.buffer->id, arguments.offset, 12}});
    instancing_dispatch_modifier_program_indirect(set, program.get(), arguments, CallerBindings(), {}, code);
    frame.EndRender();
  }
  EXPECT_FALSE(code.program_failed);
  const Outcome outcome = Read(set, 65);
  EXPECT_EQ(outcome.groups, 2u);
  EXPECT_EQ(outcome.readback, (Words{65, 3, 0, 65}));
  EXPECT_EQ(outcome.ids.size(), 65u);
  EXPECT_EQ(outcome.ids.back(), 64.0f);
  EXPECT_EQ(ErrorLines(), 0) << Log();
}

// Without a ray-traced scene nothing stands in for its buffers: a program that declares
// them is refused by the binding check (no group runs), one that does not runs. With a
// scene, its buffers are bound.
TEST_F(InstancingModifierProgram, TheRayTracedSceneBoundOrAbsent) {
  InstanceModifierCode code;
  std::unique_ptr<ShaderProgram> plain = Generator(code);
  std::unique_ptr<ShaderProgram> reading = Generator(code, true);
  ASSERT_EQ(plain->failed + reading->failed, 0u);
  auto scene = std::make_unique<RaytraceScene>();
  scene->bbox_buffer = Buffer("BBoxBuffer", std::vector<float>{0.5f, 0, 0, 0});
  const RaytraceScene* (*no_scene)() = [] { return static_cast<const RaytraceScene*>(nullptr); };
  static const RaytraceScene* current = nullptr;
  current = scene.get();
  const RaytraceScene* (*with_scene)() = [] { return current; };

  struct Row {
    const char* what;
    const RaytraceScene* (*source)();
    bool reads_scene;
    uint32_t groups;
    float factor;
    bool missing;
  } rows[] = {
      {"no scene components: declared, refused", nullptr, true, 0, 0.0f, true},
      {"no scene components: not declared, runs", nullptr, false, 1, 1.0f, false},
      {"no scene: declared, refused", no_scene, true, 0, 0.0f, true},
      {"no scene: not declared, runs", no_scene, false, 1, 1.0f, false},
      {"a scene: declared, bound", with_scene, true, 1, 0.5f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    hooks_.set(&FrameworkHookTable::instancing_raytrace_scene, row.source);
    const int missing_before = Count(Log(), "Missing:<BBoxBuffer>");
    InstancingBuffers* set = Set(2);
    instancing_dispatch_modifier_program(set, (row.reads_scene ? reading : plain).get(), 2, CallerBindings(), {},
                                         code);
    EXPECT_FALSE(code.program_failed);
    const Outcome outcome = Read(set, 2);
    EXPECT_EQ(outcome.groups, row.groups);
    EXPECT_EQ(outcome.readback, (Words{2, 3, 0, row.groups ? 2u : 0u}));  // copied either way
    const std::vector<float> factors(2, row.groups ? row.factor : 0.0f);
    EXPECT_EQ(outcome.factors, factors);
    EXPECT_EQ(Count(Log(), "Missing:<BBoxBuffer>") - missing_before, row.missing ? 1 : 0) << Log();
  }
}

// A set error flag records nothing, not even the read-back copy, and leaves the status
// alone; a program that cannot be begun sets the failure with its first compiler
// message, or the fixed text when it has none.
TEST_F(InstancingModifierProgram, ErrorsAndFailures) {
  InstanceModifierCode good;
  std::unique_ptr<ShaderProgram> program = Generator(good);
  ASSERT_EQ(program->failed, 0u);

  InstanceModifierCode erroneous;
  erroneous.error = true;
  erroneous.program_failed = true;
  erroneous.status_text = "earlier";
  InstancingBuffers* set = Set(64);
  instancing_dispatch_modifier_program(set, program.get(), 64, CallerBindings(), {}, erroneous);
  Outcome outcome = Read(set, 1);
  EXPECT_EQ(outcome.groups, 0u);
  EXPECT_EQ(outcome.readback, Words(4, kSentinel));
  EXPECT_TRUE(erroneous.program_failed);
  EXPECT_EQ(erroneous.status_text, "earlier");

  testsupport::write_file(dir_ / "assets" / "tests" / "broken.comp",
                          "#version 460\nlayout (local_size_x = 64) in;\nvoid main() { undeclared_name = 1; }\n");
  std::unique_ptr<ShaderProgram> broken = shaderBuildCompute("tests/broken.comp", {});
  ASSERT_NE(broken->failed, 0u);
  ASSERT_TRUE(broken->compute && !broken->compute->reflection.messages.empty());
  std::unique_ptr<ShaderProgram> graphics = shaderBuildProgramFromStrings(
      "graphics", "#version 460\nvoid main() { gl_Position = vec4(0.0); }\n",
      "#version 460\nlayout (location = 0) out vec4 colour;\nvoid main() { colour = vec4(1.0); }\n", {});
  ASSERT_EQ(graphics->failed, 0u);

  struct Row {
    const char* what;
    ShaderProgram* program;
    std::string status;
  } rows[] = {
      {"a compute stage that did not compile", broken.get(), broken->compute->reflection.messages.front()},
      {"no program", nullptr, kModifierProgramNotExecuted},
      {"no compute stage", graphics.get(), "Shader generated from modifiers could not be executed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    InstanceModifierCode code;
    InstancingBuffers* failed_set = Set(64);
    instancing_dispatch_modifier_program(failed_set, row.program, 64, CallerBindings(), {}, code);
    EXPECT_TRUE(code.program_failed);
    EXPECT_EQ(code.status_text, row.status);
    outcome = Read(failed_set, 1);
    EXPECT_EQ(outcome.groups, 0u);
    EXPECT_EQ(outcome.readback, Words(4, kSentinel));

    // The next dispatch that begins clears the failure.
    instancing_dispatch_modifier_program(failed_set, program.get(), 64, CallerBindings(), {}, code);
    EXPECT_FALSE(code.program_failed);
    EXPECT_EQ(code.status_text, "");
    EXPECT_EQ(Read(failed_set, 1).groups, 1u);
  }
}

}  // namespace

// The programs of the volumetric fog and voxel lighting passes, built without a device
// from the asset tree: each compiles with every define set its pass builds it with;
// the parameter records match their C++ twins member by member; and no program
// declares a scene buffer larger than a storage binding can hold on the devices we run
// on (the geometry and face-list buffers of the ray-traced scene are far larger: a
// pass that declared one would be refused and skip its dispatch).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/shader/shader_program.h"
#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"
#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"
#include "support/scratch_test.h"
#include "support/shader_block_layout.h"
#include "support/shader_scratch.h"
#include "system/cmdline.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BlockLayout;
using testsupport::reflect_block_layout;

// One row is one compile. The same file appears again under another define set, since each set
// gives a separate program with its own reflection.
struct ProgramRow {
  const char* file;
  ShaderDefines defines;
  const char* record;  // the pass's parameter block
};

// The refinement program has three rows: diffuse with specular, diffuse alone and specular alone.
// The list is built on the first call and shared by the three tests, so a new row is compiled,
// checked against its record and checked for buffer sizes without further code.
const std::vector<ProgramRow>& program_rows() {
  static const std::vector<ProgramRow> rows = {
      {"shaders/deferred/basic_volumetric_fog_defered.comp", {}, kVoxelFogParamsBlock},
      {"shaders/deferred/basic_voxellight_defered_guiding_pass.comp",
       {{"VX_GUIDING_RESOLUTION_DENOMINATOR", "4"}},
       kVoxelLightingParamsBlock},
      {"shaders/deferred/basic_voxellight_defered_refinement_pass.comp",
       {{"VX_GUIDING_RESOLUTION_DENOMINATOR", "4"},
        {"VX_LIGHTING_ENABLED_DIFFUSE", "1"},
        {"VX_LIGHTING_ENABLED_SPECULAR", "1"}},
       kVoxelLightingParamsBlock},
      {"shaders/deferred/basic_voxellight_defered_refinement_pass.comp",
       {{"VX_GUIDING_RESOLUTION_DENOMINATOR", "4"}, {"VX_LIGHTING_ENABLED_DIFFUSE", "1"}},
       kVoxelLightingParamsBlock},
      {"shaders/deferred/basic_voxellight_defered_refinement_pass.comp",
       {{"VX_GUIDING_RESOLUTION_DENOMINATOR", "4"}, {"VX_LIGHTING_ENABLED_SPECULAR", "1"}},
       kVoxelLightingParamsBlock},
      {"shaders/deferred/basic_voxellight_defered_blur.comp",
       {{"SEARCH_RANGE", "2"}, {"SEARCH_STEP", "1"}},
       kVoxelLightingParamsBlock},
  };
  return rows;
}

// The ray-traced scene's buffers as the ray tracer makes them, by the names the shared
// binding chain binds them under.
struct SceneBuffer {
  // Looked up verbatim in the reflected buffer names. A name spelled differently from the shader's
  // is skipped without a failure.
  const char* name;
  // In bytes, written by hand here and not measured from a live scene.
  uint64_t size;
};
// Only three rows exceed the limit below: the two of 320000000 bytes and FacesLinkedListBuffer
// with 256000032. The 67108864-byte buffers are exactly half of it, so programs may declare them.
constexpr SceneBuffer kSceneBuffers[] = {
    {"VoxelLightBuffer", 67108864},
    {"VoxelOcclusionBuffer", 67108864},
    {"BBoxBuffer", 224},
    {"InVertexBuffer", 320000000},
    {"TransformedDataGeometryBuffer", 320000000},
    {"TransformedDataFacesBuffer", 24000000},
    {"TransformedDataIndexBuffer", 72000000},
    {"FacesLinkedListBuffer", 256000032},
    {"FacesLinkedListTailsBuffer", 67108864},
    {"TransformedDataLocationBuffer", 524288},
};
// The smallest storage-buffer range of the devices we run on (lavapipe's).
constexpr uint64_t kStorageBufferLimit = 134217728;

class VoxelPassShaders : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
  }
  void TearDown() override {
    // The stored command line and the shader cache folder outlive the fixture, so both are put
    // back here; otherwise the next test in the process would inherit this one's settings.
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    ScratchTest::TearDown();
  }
  // The result can be null, or a stage marked as failed, so callers assert on the pointer before
  // reading its reflection.
  static ShaderStagePtr Build(const ProgramRow& row) {
    return shaderBuildFromFile(row.file, SHADER_STAGE_COMPUTE, row.defines);
  }
};

struct MemberRow {
  const char* key;
  size_t offset;
};

// Compares in both directions: each row must be found at its offset, and the equal count then
// rules out extra shader members. The ASSERT leaves only this helper, so the calling loop goes on
// to the next program.
void expect_layout(const BlockLayout& layout, const std::vector<MemberRow>& rows, size_t record_size) {
  ASSERT_FALSE(layout.empty()) << "block not reflected";
  size_t end = 0;
  for (const MemberRow& row : rows) {
    auto found = layout.find(row.key);
    if (found == layout.end()) {
      // Recorded without stopping, so one run reports every missing member; the iterator must not
      // be dereferenced in this case.
      ADD_FAILURE() << row.key << " not declared";
      continue;
    }
    EXPECT_EQ(found->second.offset, row.offset) << row.key;
    // Taking the maximum lets the rows stand in any order. The explicit size_t converts both
    // arguments to one type, which std::max needs.
    end = std::max<size_t>(end, found->second.offset + found->second.size);
  }
  EXPECT_EQ(layout.size(), rows.size()) << "no member the record does not have";
  // Catches a field appended to the C++ record alone: all offsets still match, but sizeof grows
  // past the last shader member. Tail padding in the record that the block does not declare fails
  // in the same way.
  EXPECT_EQ(end, record_size) << "the block ends where the record does";
}

TEST_F(VoxelPassShaders, EveryProgramCompiles) {
  for (const ProgramRow& row : program_rows()) {
    SCOPED_TRACE(std::string(row.file) + " " + shaderDefinesText(row.defines));
    ShaderStagePtr stage = Build(row);
    ASSERT_NE(stage, nullptr);
    // A stage object can exist although its build failed, so the non-null pointer alone does not
    // prove that the program compiled.
    EXPECT_EQ(stage->failed, 0u);
    EXPECT_FALSE(stage->reflection.spirv.empty());
  }
}

TEST_F(VoxelPassShaders, ParameterRecordsMatchTheCppRecords) {
  for (const ProgramRow& row : program_rows()) {
    SCOPED_TRACE(std::string(row.file) + " " + shaderDefinesText(row.defines));
    ShaderStagePtr stage = Build(row);
    ASSERT_NE(stage, nullptr);
    const BlockLayout layout = reflect_block_layout(stage->reflection.spirv, row.record);
    // The std::string makes this a comparison of the text; two const char pointers would be
    // compared by address.
    if (std::string(row.record) == kVoxelFogParamsBlock) {
      using P = VoxelFogParams;
      expect_layout(layout,
                    {{"vLightSmoothing", offsetof(P, light_smoothing)},
                     {"fOcclusionFalloff", offsetof(P, occlusion_falloff)},
                     {"fLightTraceDistanceScale", offsetof(P, light_trace_distance_scale)},
                     {"fTraceMaxRange", offsetof(P, trace_max_range)},
                     {"fReprojectionTolerance", offsetof(P, reprojection_tolerance)},
                     {"fScattering", offsetof(P, scattering)},
                     {"fSamplingMip", offsetof(P, sampling_mip)},
                     {"fTraceStep", offsetof(P, trace_step)},
                     {"uZero", offsetof(P, zero)},
                     {"vNoiseOffset", offsetof(P, noise_offset)},
                     {"fAbsorptionFactor", offsetof(P, absorption_factor)},
                     {"vTint", offsetof(P, tint)},
                     {"fNoiseBase", offsetof(P, noise_base)},
                     {"fNoiseStrength", offsetof(P, noise_strength)},
                     {"fTemporalAccumulationFactor", offsetof(P, temporal_accumulation_factor)}},
                    sizeof(P));
    } else {
      using P = VoxelLightingParams;
      // Guiding, refinement and blur all come through this branch, so each must declare the same
      // eleven members, including those its own step may not use.
      expect_layout(layout,
                    {{"vLightSmoothing", offsetof(P, light_smoothing)},
                     {"fOcclusionFalloff", offsetof(P, occlusion_falloff)},
                     {"fLightTraceDistanceScale", offsetof(P, light_trace_distance_scale)},
                     {"fTraceMaxRange", offsetof(P, trace_max_range)},
                     {"fReprojectionTolerance", offsetof(P, reprojection_tolerance)},
                     {"uBlurStep", offsetof(P, blur_step)},
                     {"uDiffuse", offsetof(P, diffuse)},
                     {"uSpecular", offsetof(P, specular)},
                     {"iDiffuseSamples", offsetof(P, diffuse_samples)},
                     {"iSpecularSamples", offsetof(P, specular_samples)},
                     {"iOne", offsetof(P, one)}},
                    sizeof(P));
    }
  }
}

// Works from the reflected names alone and allocates no buffer, which is why the sizes come from
// the table above.
TEST_F(VoxelPassShaders, NoProgramDeclaresASceneBufferOverTheStorageLimit) {
  for (const ProgramRow& row : program_rows()) {
    SCOPED_TRACE(std::string(row.file) + " " + shaderDefinesText(row.defines));
    ShaderStagePtr stage = Build(row);
    ASSERT_NE(stage, nullptr);
    for (const SceneBuffer& buffer : kSceneBuffers) {
      if (!stage->reflection.buffer_resources.count(buffer.name)) continue;
      // The limit itself is allowed: a range of exactly 134217728 bytes still passes.
      EXPECT_LE(buffer.size, kStorageBufferLimit) << buffer.name << " is declared";
    }
    // The voxel box is read from the bounds buffer; the volumes are sampled.
    EXPECT_EQ(stage->reflection.buffer_resources.count("BBoxBuffer"), 1u);
    // Expected of every row, the blur included, so a variant that stops declaring the volume or
    // the bounds buffer fails here.
    EXPECT_EQ(stage->reflection.sampled_resources.count("s_voxel_occupancy_filtered"), 1u);
  }
}

}  // namespace

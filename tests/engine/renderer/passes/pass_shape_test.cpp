// Every render pass has one shape, named after its folder (passes/rt_stencil gives the
// prefix rtStencil):
//   bool <prefix>Setup();
//   void <prefix>Record(GFXAPI::CommandContext& ctx, const <Prefix>Inputs& in);
//   void <prefix>Release();
// The table below checks the three signatures where it compiles: a verb of another shape,
// a second overload beside it (the address of an overloaded name has no type) or a
// missing one stops this test from building; the check itself is shown to reject each
// one-place difference. The test then checks that the table names every pass folder
// there is, by its prefix and input record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/renderer/passes/apply_skinning/apply_skinning_pass.h"
#include "engine/renderer/passes/background/background_pass.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/passes/material_picking/material_picking_pass.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"
#include "engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h"
#include "engine/renderer/passes/taa/taa_pass.h"
#include "engine/renderer/passes/volumetric_fog/volumetric_fog_pass.h"
#include "engine/renderer/passes/voxel_lighting/voxel_lighting_pass.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/raytrace/passes/rt_partition/rt_partition_pass.h"
#include "engine/renderer/raytrace/passes/rt_shadowbuffers/rt_shadowbuffers_pass.h"
#include "engine/renderer/raytrace/passes/rt_stencil/rt_stencil_pass.h"

// Verbs that differ from the shape in one place each, for the check of the check below
// (declared only: their types are all it reads).
namespace shape_cases {
struct Inputs {};
struct OtherInputs {};
bool setup();
void void_setup();
void record(GFXAPI::CommandContext&, const Inputs&);
void record_without_context(const Inputs&);
void record_of_a_copy(GFXAPI::CommandContext&, Inputs);
void record_of_a_writable_record(GFXAPI::CommandContext&, Inputs&);
void record_of_a_pointer(GFXAPI::CommandContext*, const Inputs&);
int record_with_a_result(GFXAPI::CommandContext&, const Inputs&);
void record_of_other_inputs(GFXAPI::CommandContext&, const OtherInputs&);
void release();
bool release_with_a_result();
}  // namespace shape_cases

namespace {

namespace fs = std::filesystem;

// True when Setup, Record and Release are the types of the one shape for Inputs.
template <typename Inputs, typename Setup, typename Record, typename Release>
inline constexpr bool kPassShape = std::is_same_v<Setup, bool (*)()> &&
                                   std::is_same_v<Record, void (*)(GFXAPI::CommandContext&, const Inputs&)> &&
                                   std::is_same_v<Release, void (*)()>;

// The check of the check: the shape passes, each one-place difference fails.
namespace sc = shape_cases;
static_assert(kPassShape<sc::Inputs, decltype(&sc::setup), decltype(&sc::record), decltype(&sc::release)>);
static_assert(!kPassShape<sc::Inputs, decltype(&sc::void_setup), decltype(&sc::record), decltype(&sc::release)>);
static_assert(
    !kPassShape<sc::Inputs, decltype(&sc::setup), decltype(&sc::record_without_context), decltype(&sc::release)>);
static_assert(!kPassShape<sc::Inputs, decltype(&sc::setup), decltype(&sc::record_of_a_copy), decltype(&sc::release)>);
static_assert(
    !kPassShape<sc::Inputs, decltype(&sc::setup), decltype(&sc::record_of_a_writable_record), decltype(&sc::release)>);
static_assert(
    !kPassShape<sc::Inputs, decltype(&sc::setup), decltype(&sc::record_of_a_pointer), decltype(&sc::release)>);
static_assert(
    !kPassShape<sc::Inputs, decltype(&sc::setup), decltype(&sc::record_with_a_result), decltype(&sc::release)>);
static_assert(
    !kPassShape<sc::Inputs, decltype(&sc::setup), decltype(&sc::record_of_other_inputs), decltype(&sc::release)>);
static_assert(
    !kPassShape<sc::Inputs, decltype(&sc::setup), decltype(&sc::record), decltype(&sc::release_with_a_result)>);

struct PassRow {
  const char* folder;  // under a passes/ folder of the renderer
  const char* prefix;  // of the verbs
  const char* inputs;  // the Record's input record
};

// A row, checked: it does not compile unless the pass's verbs have the shape.
template <typename Inputs, typename Setup, typename Record, typename Release>
constexpr PassRow pass_row(const char* folder, const char* prefix, const char* inputs) {
  static_assert(kPassShape<Inputs, Setup, Record, Release>,
                "a pass's verbs are not bool Setup(), void Record(GFXAPI::CommandContext&, const Inputs&), "
                "void Release()");
  return {folder, prefix, inputs};
}
#define PASS_ROW(folder, prefix, Inputs)                                                                      \
  pass_row<Inputs, decltype(&prefix##Setup), decltype(&prefix##Record), decltype(&prefix##Release)>(folder, \
                                                                                                     #prefix, #Inputs)

constexpr PassRow kPasses[] = {
    PASS_ROW("apply_skinning", applySkinning, ApplySkinningInputs),
    PASS_ROW("background", background, BackgroundInputs),
    PASS_ROW("composite", composite, CompositeInputs),
    PASS_ROW("gtao", gtao, GtaoInputs),
    PASS_ROW("indirect_builders", indirectBuilders, IndirectBuildersInputs),
    PASS_ROW("lighting", lighting, LightingInputs),
    PASS_ROW("material_picking", materialPicking, MaterialPickingInputs),
    PASS_ROW("mip_downsample", mipDownsample, MipDownsampleInputs),
    PASS_ROW("shadow_downsample", shadowDownsample, ShadowDownsampleInputs),
    PASS_ROW("taa", taa, TaaInputs),
    PASS_ROW("volumetric_fog", volumetricFog, VolumetricFogInputs),
    PASS_ROW("voxel_lighting", voxelLighting, VoxelLightingInputs),
    PASS_ROW("voxelization", voxelization, VoxelizationInputs),
    PASS_ROW("raytrace", raytrace, RaytraceInputs),
    PASS_ROW("raytrace_draw_indirect", raytraceDrawIndirect, RaytraceDrawIndirectInputs),
    PASS_ROW("rt_partition", rtPartition, RtPartitionInputs),
    PASS_ROW("rt_shadowbuffers", rtShadowbuffers, RtShadowbuffersInputs),
    PASS_ROW("rt_stencil", rtStencil, RtStencilInputs),
};

#undef PASS_ROW

// The verbs' prefix for a folder: rt_stencil -> rtStencil.
std::string camel(const std::string& folder) {
  std::string out;
  bool upper = false;
  for (char c : folder) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// Every folder inside a folder named passes/ of the renderer, at any depth.
std::set<std::string> pass_folders_on_disk() {
  std::set<std::string> folders;
  const fs::path renderer = fs::path(SOLVANE_SOURCE_DIR) / "src/engine/renderer";
  for (const auto& entry : fs::recursive_directory_iterator(renderer)) {
    if (!entry.is_directory() || entry.path().filename() != "passes") continue;
    for (const auto& pass : fs::directory_iterator(entry.path()))
      if (pass.is_directory()) folders.insert(pass.path().filename().string());
  }
  return folders;
}

TEST(PassShape, TheTableNamesEveryPassFolderByItsPrefixAndInputs) {
  std::set<std::string> in_table;
  for (const PassRow& row : kPasses) {
    SCOPED_TRACE(row.folder);
    EXPECT_TRUE(in_table.insert(row.folder).second) << "listed twice";
    const std::string prefix = camel(row.folder);
    EXPECT_EQ(row.prefix, prefix);
    std::string inputs = prefix;
    inputs[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(inputs[0])));
    EXPECT_EQ(row.inputs, inputs + "Inputs");
  }
  const std::set<std::string> on_disk = pass_folders_on_disk();
  ASSERT_GE(on_disk.size(), 18u) << "the pass folders were not found";
  std::vector<std::string> missing, gone;
  std::set_difference(on_disk.begin(), on_disk.end(), in_table.begin(), in_table.end(), std::back_inserter(missing));
  std::set_difference(in_table.begin(), in_table.end(), on_disk.begin(), on_disk.end(), std::back_inserter(gone));
  EXPECT_TRUE(missing.empty()) << "pass folders whose shape is not checked: " << ::testing::PrintToString(missing);
  EXPECT_TRUE(gone.empty()) << "rows without a folder: " << ::testing::PrintToString(gone);
}

}  // namespace

// Materials without a device: the fifteen roots as materialsBuildRoots makes them from
// the asset tree, the registry and its lookups, and the program a material hands out
// per pass (rebuild countdown, override text, tessellated variants, the geometry-pass
// program).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/shader/shader_program.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/render_stage.h"
#include "support/scratch_test.h"
#include "support/shader_scratch.h"
#include "system/cmdline.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder whose asset tree holds the repository's shaders, with a shader cache
// of its own; the registry is emptied afterwards.
class Materials : public testsupport::ScratchTest {
 protected:
  // The shader folders are set up inside dir_, so the base class has to run first. Clearing the
  // event log last leaves only this test's messages in the text printed with a failed check.
  void SetUp() override {
    ScratchTest::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
    EventLog::Clear();
  }
  // Roots, command line and shader cache folder are process-wide, so they are put back here;
  // otherwise the next test would find roots it never built.
  void TearDown() override {
    RootMaterialRegistry::Clear();
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    ScratchTest::TearDown();
  }

  // A missing stage becomes "-", which lets a program's five stages be compared as one list of
  // strings without testing each pointer.
  static std::string PathOf(const ShaderStagePtr& stage) { return stage ? stage->path : std::string("-"); }
};

using Defines = std::map<std::string, std::string>;

// Returns a sorted copy, so comparisons do not depend on the order in the program, and a later
// write to its defines does not change a set taken earlier.
Defines defines_of(const ShaderProgram* program) { return Defines(program->defines.begin(), program->defines.end()); }

// Each row spells out one root in full, and the loop below compares stage files, defines and flags
// with what materialsBuildRoots made. A changed root needs its row changed as well.
TEST_F(Materials, TheFifteenRootsAreBuiltWithTheirFilesDefinesAndFlags) {
  struct ProgramExpectation {
    std::vector<std::string> files;  // vertex, fragment, tessellation control, evaluation, geometry ("-": none)
    Defines defines;
  };
  // With has_shadow false the shadow expectation stays empty and is not compared; the root must
  // then have no shadow program at all.
  struct Row {
    const char* name;
    int32_t flags;
    ProgramExpectation pass;
    bool has_shadow;
    ProgramExpectation shadow;
  };
  const std::string m = "shaders/materials/";
  const std::string g = "shaders/geometry_partitioning/";
  const std::vector<std::string> vf = {m + "0texture.vsh", m + "0texture.fsh", "-", "-", "-"};
  auto vf_of = [&](const std::string& vertex, const std::string& fragment) {
    return std::vector<std::string>{vertex, fragment, "-", "-", "-"};
  };
  auto vfg_of = [&](const std::string& vertex, const std::string& fragment, const std::string& geometry) {
    return std::vector<std::string>{vertex, fragment, "-", "-", geometry};
  };
  const std::string mpb = "MATERIAL_PROPERTIES_BINDING", lpb = "LIGHT_PROPERTIES_BINDING";
  // Shared by the three voxelization roots that have a geometry stage; they differ only in their
  // files.
  const Defines voxelize = {{lpb, "1"}, {mpb, "2"}, {"PARTITION_VOXELIZE", "1"}};
  const std::vector<Row> rows = {
      {"wireframe", 0, {vf, {{"DEFERRED_PASS", "1"}, {"DEFERRED_PASS_ALBEDO_ONLY", "1"}}}, true, {vf, {{"SHADOWMAP_PASS", "1"}}}},
      {"flat",
       0,
       {{m + "0texture.vsh", m + "0texture.fsh", m + "0texture.tcsh", m + "0texture.tesh", "-"},
        {{mpb, "1"}, {"DEFERRED_PASS", "1"}}},
       true,
       {vf, {{"SHADOWMAP_PASS", "1"}, {mpb, "1"}}}},
      {"flat_infinite_plane",
       0,
       {vf, {{mpb, "1"}, {"MATERIAL_INFINITE_PLANE", "1"}, {"DEFERRED_PASS", "1"}}},
       true,
       {vf, {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_INFINITE_PLANE", "1"}, {mpb, "1"}}}},
      {"flat_cube_instancing",
       0,
       {vf_of(m + "0texture_cube_instancing.vsh", m + "0texture.fsh"), {{mpb, "1"}, {"DEFERRED_PASS", "1"}}},
       true,
       {vf_of(m + "0texture_cube_instancing.vsh", m + "0texture.fsh"), {{mpb, "1"}, {"SHADOWMAP_PASS", "1"}}}},
      // Built without DEFERRED_PASS, as the table has it.
      {"flat_line_particle",
       0,
       {vf_of(m + "0texture_line_particle.vsh", m + "0texture.fsh"), {{mpb, "2"}}},
       true,
       {vf_of(m + "0texture_line_particle.vsh", m + "0texture.fsh"), {{"SHADOWMAP_PASS", "1"}}}},
      {"flat_ribbon_particle",
       0,
       {vf_of(m + "0texture_ribbon_particle.vsh", m + "0texture.fsh"), {{mpb, "1"}, {"DEFERRED_PASS", "1"}}},
       true,
       {vf_of(m + "0texture_ribbon_particle.vsh", m + "0texture.fsh"), {{mpb, "1"}, {"SHADOWMAP_PASS", "1"}}}},
      {"flat_quad_instancing",
       0,
       {vf_of(m + "0texture_quad_instancing.vsh", m + "0texture.fsh"), {{mpb, "2"}, {"DEFERRED_PASS", "1"}}},
       true,
       {vf_of(m + "0texture_quad_instancing.vsh", m + "0texture.fsh"), {{"SHADOWMAP_PASS", "1"}}}},
      {"raytrace_simple",
       2,
       {vf_of(m + "raytrace_simple.vsh", m + "raytrace_simple.fsh"), {{mpb, "1"}, {lpb, "1"}, {"RAYTRACE_PASS", "1"}}},
       true,
       {vf_of(m + "raytrace_simple.vsh", m + "raytrace_simple.fsh"), {{"SHADOWMAP_PASS", "1"}, {lpb, "1"}, {mpb, "1"}}}},
      {"raytrace_partitioning",
       2,
       {vfg_of(m + "raytrace_simple.vsh", g + "partition_raytrace.fsh", g + "partition_geometry.gsh"),
        {{"INSERT_PASS", "1"}, {lpb, "1"}, {mpb, "1"}, {"PARTITION_RAYTRACE", "1"}}},
       false,
       {}},
      {"raytrace_partitioning_count",
       2,
       {vfg_of(m + "raytrace_simple.vsh", g + "partition_raytrace.fsh", g + "partition_geometry.gsh"),
        {{"INSERT_PASS", "1"},
         {lpb, "1"},
         {mpb, "1"},
         {"PARTITION_RAYTRACE_COUNTING_PASS", "1"},
         {"PARTITION_RAYTRACE", "1"}}},
       false,
       {}},
      {"raytrace_partitioning_visualize",
       2,
       {vf_of(m + "raytrace_simple.vsh", m + "0texture.fsh"), {{"VISUALIZE_RAYTRACE_GRID", "1"}}},
       false,
       {}},
      {"voxelization_partitioning",
       2,
       {vfg_of(m + "raytrace_simple.vsh", g + "partition_voxelize.fsh", g + "partition_geometry.gsh"), voxelize},
       false,
       {}},
      {"voxelization_ribbon_partitioning",
       2,
       {vfg_of(m + "0texture_ribbon_voxelize.vsh", g + "partition_voxelize_ribbons.fsh",
               g + "partition_geometry_ribbons.gsh"),
        voxelize},
       false,
       {}},
      {"voxelization_points_partitioning",
       2,
       {vfg_of(m + "0texture_point_voxelize.vsh", g + "partition_voxelize_points.fsh",
               g + "partition_geometry_points.gsh"),
        voxelize},
       false,
       {}},
      {"voxelization_partitioning_visualize",
       2,
       {vf_of(m + "raytrace_simple.vsh", m + "0texture.fsh"),
        {{"VISUALIZE_VOXELIZATION_GRID", "1"}, {mpb, "2"}, {"DEFERRED_PASS", "1"}}},
       false,
       {}},
  };

  materialsBuildRoots();
  // The loop below looks up only the names it knows, so this count is what catches a root added
  // without a row.
  EXPECT_EQ(RootMaterialRegistry::Count(), rows.size());
  // Lists the stages in the order the expectations use. The tessellation pair hangs off one
  // pointer that may be null, so it is tested before either stage is read.
  auto files_of = [](const ShaderProgram* program) {
    const ShaderTessellationStages* tess = program->tessellation.get();
    return std::vector<std::string>{PathOf(program->vertex), PathOf(program->fragment),
                                    tess ? PathOf(tess->control) : "-", tess ? PathOf(tess->evaluation) : "-",
                                    PathOf(program->geometry)};
  };
  // A failed ASSERT leaves only this lambda, so the other programs and roots are still checked.
  // The event log is printed with a failed build to show the reason.
  auto check = [&](const ShaderProgram* program, const ProgramExpectation& expected) {
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->failed, 0u) << EventLog::Text();
    EXPECT_EQ(files_of(program), expected.files);
    EXPECT_EQ(defines_of(program), expected.defines);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Material* root = RootMaterialRegistry::Find(row.name);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name, row.name);
    EXPECT_EQ(root->flags, row.flags);
    EXPECT_EQ(root->parent, nullptr);
    // A fresh root has no rebuild pending, and the programs derived from its pass program, the
    // variant and the geometry-pass one, do not exist yet.
    EXPECT_EQ(root->rebuild_countdown, 0);
    EXPECT_FALSE(root->programs_private);
    EXPECT_EQ(root->pass_variant, nullptr);
    EXPECT_EQ(root->geometry_program, nullptr);
    {
      SCOPED_TRACE("pass program");
      check(root->pass_program, row.pass);
    }
    if (row.has_shadow) {
      SCOPED_TRACE("shadow program");
      check(root->shadow_program, row.shadow);
    } else {
      EXPECT_EQ(root->shadow_program, nullptr);
    }
  }

  // A second build keeps the roots in place.
  Material* flat = RootMaterialRegistry::Find("flat");
  // Derived materials keep a pointer to their root in parent, so a repeated build must leave the
  // same object in place, not an equal new one.
  materialsBuildRoots();
  EXPECT_EQ(RootMaterialRegistry::Find("flat"), flat);
  EXPECT_EQ(RootMaterialRegistry::Count(), rows.size());
}

// A lookup names a root and a material: the root's own name gives the root itself, another name is
// searched among its children, and a miss gives null plus error lines.
TEST_F(Materials, LookupsFindRootsAndChildrenAndLogWhatTheyMiss) {
  Material* flat = RootMaterialRegistry::Register("flat", 0, nullptr, nullptr);
  Material child("gold");
  // A child is reachable only through its root's list; it does not enter the registry, whose count
  // is still 1 at the end of the test.
  flat->children.push_back(&child);
  // An unknown root logs two errors, one from each lookup function, the inner one first. Messages
  // are compared letter for letter, and the \\n in one of them is a backslash and an n, not a line
  // break.
  struct Row {
    const char* root;
    const char* material;
    Material* expected;
    std::vector<std::string> errors;  // the log's error lines, in order
  } rows[] = {
      {"flat", "flat", flat, {}},
      {"flat", "gold", &child, {}},
      {"flat", "other", nullptr, {"[findMaterial : %]\"Failed to acquire maternal <other> for root: <flat>\""}},
      {"nothing",
       "x",
       nullptr,
       {"[findRootMaterial : %]\"Failed to find root maternil <nothing>\\n\"",
        "[findMaterial : %]\"Failed to acquire maternal <x> for root: <nothing>\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.root) + "/" + row.material);
    // Each row starts with a reset log and no log file, so errors from the row before cannot be
    // counted again.
    log_reset_for_tests();
    std::filesystem::remove(dir_ / "app_log.txt");
    EXPECT_EQ(findMaterial(row.root, row.material), row.expected);
    std::vector<std::string> errors;
    // A lookup that succeeds may log nothing, and then there is no file to read; the error list
    // stays empty, as the first two rows expect.
    if (fs::exists(dir_ / "app_log.txt")) {
      std::string text = log_text();
      // Error lines are recognised by the escape sequence for red text. It is five characters
      // long, hence the at + 5 below.
      for (size_t at = 0; (at = text.find("\x1b[31m", at)) != std::string::npos;) {
        const size_t end = text.find('\n', at);
        std::string line = text.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
        // The source line number is the code's; the rest is the message as the log writes it.
        const size_t colon = line.find(" : ");
        const size_t bracket = line.find(']');
        // Cuts out what stands between " : " and the bracket, so "[findMaterial : 120]" turns into
        // "[findMaterial : %]" and moving code does not break the test. A line lacking either mark
        // is kept as it is.
        if (colon != std::string::npos && bracket != std::string::npos)
          line = line.substr(0, colon + 3) + "%" + line.substr(bracket);
        errors.push_back(line);
        // The search goes on from the end of this line; a last line without a line break ends it.
        at = end == std::string::npos ? text.size() : end;
      }
    }
    EXPECT_EQ(errors, row.errors);
  }

  // A second root of a taken name is handed back unregistered; the first one stays.
  std::unique_ptr<Material> second(RootMaterialRegistry::Register("flat", 2, nullptr, nullptr));
  // The refused root belongs to the caller, hence the unique_ptr. It still carries the flags it
  // was asked for, while lookups go on finding the first.
  ASSERT_NE(second.get(), flat);
  EXPECT_EQ(second->flags, 2);
  EXPECT_EQ(RootMaterialRegistry::Find("flat"), flat);
  EXPECT_EQ(RootMaterialRegistry::Count(), 1u);
}

// One derived material per row, each step a call of GetProgram or a change between
// calls; the row says what the material hands out and holds afterwards.
// The override text's countdown: 1 for a material's first text, 50 for a change, and
// no restart for the text it already holds.
TEST_F(Materials, SetShaderCountsDownByWhatTheMaterialHeld) {
  // The material needs no programs, because GetProgram is never called and nothing but SetShader
  // can move the countdown.
  Material material("plain");
  // The steps share one material, so each depends on the text the step before it left. "third"
  // counts as a first text again, because the step before emptied it.
  struct Step {
    const char* text;
    int32_t countdown_before;
    int32_t countdown_after;
  } steps[] = {
      {"", 0, 0},         // the text it holds: nothing
      {"first", 0, 1},    // a first text
      {"first", 1, 1},    // unchanged: the countdown stays where it was
      {"second", 1, 50},  // a change
      {"second", 7, 7},
      {"", 7, 50},        // taking the text away is a change too
      {"third", 0, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    // Setting the countdown by hand shows whether SetShader wrote to it: the repeated "second"
    // leaves the 7 standing, while a real change replaces it with 50.
    material.rebuild_countdown = step.countdown_before;
    material.SetShader(step.text);
    EXPECT_EQ(material.rebuild_countdown, step.countdown_after);
    EXPECT_EQ(material.override_text(), step.text);
  }
}

// The rows run in order over the same two roots. Each works on a clone or on a material of its
// own, so the roots must come out unchanged for the rows after it.
TEST_F(Materials, GetProgramRebuildsWhenDueAndHandsOutThePassProgram) {
  materialsBuildRoots();
  Material* flat = findRootMaterial("flat");
  Material* wireframe = findRootMaterial("wireframe");
  ASSERT_TRUE(flat && wireframe);
  const std::string override_a = "\n\n#define MATERIAL_OVERRIDE_ALBEDO 1\nvec4 getMaterialAlbedo(MaterialPropertiesGPU "
                                 "material, vec4 albedo, vec3 w, vec3 l, vec3 wn, vec3 ln)\n{\n\treturn albedo * 0.5;\n}\n";
  const std::string override_b = "\n\n// another override\n";
  auto override_of = [](const ShaderProgram* program) {
    auto found = program->defines.find(kMaterialOverrideDefine);
    return found == program->defines.end() ? std::string("<none>") : found->second;
  };

  // The cases capture the roots and override texts by reference, which a plain function pointer
  // cannot do; they have to run while those locals are alive.
  struct Row {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Row> rows = {
      {"a countdown of 50 rebuilds at the 50th call",
       [&] {
         std::unique_ptr<Material> material = Material::CloneFromRoot(flat);
         material->SetShader(override_a);
         // A first text would set the countdown to 1 and rebuild at the very next call, so the
         // long countdown is set by hand.
         material->rebuild_countdown = kMaterialOverrideRestartCountdown;
         // Calls 1 to 49 each take one off, from 50 down to 1, and meanwhile hand out the old
         // program, still without the override.
         for (int call = 1; call < 50; ++call) {
           ASSERT_NE(material->GetProgram(Renderer::Deferred), nullptr) << "call " << call;
           ASSERT_EQ(material->rebuild_countdown, 50 - call) << "call " << call;
           ASSERT_EQ(override_of(material->pass_program), "<none>") << "call " << call;
         }
         // The 50th call reaches 0 and rebuilds before it returns, so the caller gets the new
         // program at once. One rebuild puts the text into the pass, shadow and variant programs
         // together.
         ShaderProgram* program = material->GetProgram(Renderer::Deferred);
         ASSERT_NE(program, nullptr);
         EXPECT_EQ(material->rebuild_countdown, 0);
         EXPECT_TRUE(material->programs_private);
         EXPECT_EQ(override_of(program), override_a);
         EXPECT_EQ(override_of(material->shadow_program), override_a);
         EXPECT_EQ(override_of(material->pass_variant), override_a);
         EXPECT_EQ(program->failed, 0u) << EventLog::Text();
       }},
      {"an emptied override text keeps the last one",
       [&] {
         std::unique_ptr<Material> material = Material::CloneFromRoot(flat);
         material->SetShader(override_b);
         material->rebuild_countdown = 1;
         material->GetProgram(Renderer::Deferred);
         // An empty text does not remove the define: the rebuild it causes leaves override_b in
         // the programs.
         material->SetShader("");
         material->rebuild_countdown = 1;
         // Asking for the shadow pass runs the countdown just as the deferred pass does, and the
         // rebuild covers both programs.
         ShaderProgram* program = material->GetProgram(Renderer::Shadowmap);
         ASSERT_NE(program, nullptr);
         EXPECT_EQ(override_of(program), override_b);
         EXPECT_EQ(override_of(material->pass_program), override_b);
       }},
      {"the tessellated variant only with the flag",
       [&] {
         std::unique_ptr<Material> material = Material::CloneFromRoot(flat);
         EXPECT_EQ(material->pass_variant, nullptr);
         // With a countdown of 1 the next GetProgram call rebuilds, whatever the text.
         material->rebuild_countdown = 1;
         ShaderProgram* plain = material->GetProgram(Renderer::Deferred);
         ASSERT_NE(plain, nullptr);
         // The rebuild splits the tessellated program in two: pass_program loses its tessellation
         // stages and pass_variant carries them.
         EXPECT_EQ(plain, material->pass_program);
         EXPECT_EQ(plain->tessellation, nullptr);
         ASSERT_NE(material->pass_variant, nullptr);
         ASSERT_NE(material->pass_variant->tessellation, nullptr);
         EXPECT_EQ(material->shadow_variant, nullptr);  // the shadow program has no tessellation
         // The flag is read at each call, so switching it either way takes effect without a
         // rebuild. For the shadow pass, where no variant exists, the plain program is handed out
         // in spite of the flag.
         material->use_variant = true;
         EXPECT_EQ(material->GetProgram(Renderer::Deferred), material->pass_variant);
         EXPECT_EQ(material->GetProgram(Renderer::Shadowmap), material->shadow_program);
         material->use_variant = false;
         EXPECT_EQ(material->GetProgram(Renderer::Deferred), plain);
         // The root keeps its own tessellated program.
         EXPECT_NE(flat->pass_program->tessellation, nullptr);
       }},
      {"no variant for a root without tessellation",
       [&] {
         std::unique_ptr<Material> material = Material::CloneFromRoot(wireframe);
         // The flag is only a wish: wireframe has no tessellation stages, the rebuild makes no
         // variant, and the plain program is handed out.
         material->use_variant = true;
         material->rebuild_countdown = 1;
         EXPECT_EQ(material->GetProgram(Renderer::Deferred), material->pass_program);
         EXPECT_EQ(material->pass_variant, nullptr);
       }},
      {"Alpha and every pass above Geometry hand out nothing",
       [&] {
         std::unique_ptr<Material> material = Material::CloneFromRoot(flat);
         EXPECT_EQ(material->GetProgram(Renderer::Alpha), nullptr);
         for (int32_t pass = Renderer::Geometry + 1; pass < Renderer::PassCount; ++pass)
           EXPECT_EQ(material->GetProgram(pass), nullptr) << "pass " << pass;
         EXPECT_EQ(material->GetProgram(-1), nullptr);
         // A pass that does have a program shows that the nulls above came from the pass numbers
         // and not from a material without programs.
         EXPECT_NE(material->GetProgram(Renderer::Deferred), nullptr);
       }},
      {"a failed program is handed out as nothing",
       [&] {
         // A missing file still gives a program object, with failed set, so it can be put into a
         // material and tested there.
         std::unique_ptr<ShaderProgram> broken =
             shaderBuildProgramVF("shaders/materials/missing.vsh", "shaders/materials/0texture.fsh", {});
         ASSERT_NE(broken->failed, 0u);
         // This constructor takes the programs as they are and copies nothing: broken keeps its
         // program, and is declared first so that it outlives the material.
         Material material("broken", 0, broken.get(), flat->shadow_program);
         EXPECT_EQ(material.GetProgram(Renderer::Deferred), nullptr);
         // Failure is judged for each program, so a broken pass program does not hold back a
         // working shadow program.
         EXPECT_EQ(material.GetProgram(Renderer::Shadowmap), flat->shadow_program);
         // Its geometry-pass program is built from the same missing file: failed too.
         EXPECT_EQ(material.GetProgram(Renderer::Geometry), nullptr);
         // The failed program is kept in the material although GetProgram returned null, so null
         // from GetProgram does not mean nothing was built.
         ASSERT_NE(material.geometry_program, nullptr);
         EXPECT_NE(material.geometry_program->failed, 0u);
       }},
      {"the geometry-pass program is built at the first request",
       [&] {
         std::unique_ptr<Material> material = Material::CloneFromRoot(flat);
         EXPECT_EQ(material->geometry_program, nullptr);
         ShaderProgram* program = material->GetProgram(Renderer::Geometry);
         ASSERT_NE(program, nullptr) << EventLog::Text();
         // The second request returns the same pointer: the program is built once and then kept.
         EXPECT_EQ(material->GetProgram(Renderer::Geometry), program);
         // The expected defines are the pass program's with one swap: for flat, DEFERRED_PASS
         // goes, GEOMETRY_PASS comes, and the material binding stays.
         Defines expected = defines_of(material->pass_program);
         expected.erase("DEFERRED_PASS");
         expected["GEOMETRY_PASS"] = "1";
         EXPECT_EQ(defines_of(program), expected);
         EXPECT_EQ(PathOf(program->vertex), "shaders/materials/0texture.vsh");
         EXPECT_EQ(PathOf(program->fragment), "shaders/materials/0texture.fsh");
         EXPECT_EQ(PathOf(program->geometry), kGeometryPassStage);
         // flat's pass program is tessellated, but its geometry-pass program drops those stages
         // and gets a geometry stage in their place.
         EXPECT_EQ(program->tessellation, nullptr);
         // The swap has to happen on a copy; the pass program must not pick up the define.
         EXPECT_EQ(defines_of(material->pass_program).count("GEOMETRY_PASS"), 0u);
       }},
      {"a rebuild builds the geometry-pass program anew",
       [&] {
         std::unique_ptr<Material> material = Material::CloneFromRoot(flat);
         // Writing straight into the defines is allowed here because a clone has its own program
         // object, not the root's.
         material->pass_program->defines["MATERIAL_EVALUATE_FLAT"] = "1";
         material->rebuild_countdown = 1;
         material->GetProgram(Renderer::Deferred);
         // No geometry pass was asked for: the rebuild made this program by itself, from the
         // defines as they are now.
         ASSERT_NE(material->geometry_program, nullptr);
         EXPECT_EQ(defines_of(material->geometry_program).count("MATERIAL_EVALUATE_FLAT"), 1u);
       }},
      {"a material over a root's programs never writes into them",
       [&] {
         // Unlike a clone, this material starts out pointing at the root's own program objects.
         // The rebuild has to give it separate ones before adding the override, or every user of
         // the root would get it.
         Material debug("debug", 0, flat->pass_program, flat->shadow_program);
         debug.SetShader(override_a);
         debug.rebuild_countdown = 1;
         ShaderProgram* program = debug.GetProgram(Renderer::Deferred);
         ASSERT_NE(program, nullptr);
         EXPECT_NE(program, flat->pass_program);
         EXPECT_EQ(override_of(program), override_a);
         EXPECT_EQ(override_of(flat->pass_program), "<none>");
         EXPECT_EQ(override_of(flat->shadow_program), "<none>");
       }},
      {"a clone copies the root's programs, not their variants",
       [&] {
         std::unique_ptr<Material> material = Material::CloneFromRoot(flat);
         EXPECT_EQ(material->name, "flat");
         EXPECT_EQ(material->flags, 0);
         EXPECT_EQ(material->parent, flat);
         // A clone knows its root but is not entered among the root's children, so a lookup
         // through the root does not find it until someone adds it.
         EXPECT_TRUE(flat->children.empty());
         EXPECT_NE(material->pass_program, flat->pass_program);
         EXPECT_EQ(material->pass_program->vertex, flat->pass_program->vertex);  // stages are shared
         EXPECT_EQ(defines_of(material->pass_program), defines_of(flat->pass_program));
         EXPECT_NE(material->shadow_program, flat->shadow_program);
         EXPECT_FALSE(material->programs_private);
         // No rebuild is pending, so a clone hands out its copied programs until a text or a
         // countdown is set.
         EXPECT_EQ(material->rebuild_countdown, 0);
       }},
  };
  // A failed ASSERT inside a case ends that case only; the rest still run, and the trace names the
  // one that failed.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.run();
  }
}

}  // namespace

// Materials rebuilt to equal programs hold one copy; a write into one material's
// defines (after DetachPrograms, as every writer does) or a new override text of its
// own never reaches the other, and a program outlives the material it came from while
// another still draws with it.
TEST_F(Materials, EqualRebuildsShareProgramsUntilOneChanges) {
  materialsBuildRoots();
  Material* flat = findRootMaterial("flat");
  ASSERT_NE(flat, nullptr);
  const std::string text = "\n\n// shared override\n";
  // The text is the clone's first, so the countdown is 1 and the single GetProgram call already
  // rebuilds with it.
  auto rebuilt = [&](const std::string& override_text) {
    std::unique_ptr<Material> material = Material::CloneFromRoot(flat);
    material->SetShader(override_text);
    EXPECT_NE(material->GetProgram(Renderer::Deferred), nullptr) << EventLog::Text();
    return material;
  };
  std::unique_ptr<Material> a = rebuilt(text);
  std::unique_ptr<Material> b = rebuilt(text);
  // Pointers are compared, not contents: equal rebuilds must end up with the very same objects,
  // down to the override text, which is compared by address below.
  EXPECT_EQ(a->pass_program, b->pass_program);
  EXPECT_EQ(a->shadow_program, b->shadow_program);
  EXPECT_EQ(a->pass_variant, b->pass_variant);
  EXPECT_EQ(a->geometry_program, b->geometry_program);
  EXPECT_EQ(&a->override_text(), &b->override_text());
  // A different override text gives programs of its own.
  std::unique_ptr<Material> c = rebuilt("\n\n// another\n");
  EXPECT_NE(c->pass_program, a->pass_program);

  // A writer detaches first: b's programs stay as they were.
  ShaderProgram* shared = b->pass_program;
  // The order matters: until this call a and b point at one program, and a define written through
  // a would show up in b as well.
  a->DetachPrograms();
  ASSERT_NE(a->pass_program, shared);
  a->pass_program->defines["TEST_ONLY_DEFINE"] = "1";
  // The rebuild must not lead a back to the shared program: its extra define makes it differ from
  // b's although the override text is the same.
  a->rebuild_countdown = 1;
  ASSERT_NE(a->GetProgram(Renderer::Deferred), nullptr) << EventLog::Text();
  EXPECT_EQ(b->pass_program, shared);
  EXPECT_EQ(b->pass_program->defines.count("TEST_ONLY_DEFINE"), 0u);
  EXPECT_EQ(a->pass_program->defines.count("TEST_ONLY_DEFINE"), 1u);

  // A fourth material equal to b joins b's programs, not a's.
  std::unique_ptr<Material> d = rebuilt(text);
  EXPECT_EQ(d->pass_program, shared);
  // A new text on d: its own programs, b unchanged.
  d->SetShader("\n\n// d alone\n");
  // d already held a text, so the new one counts as a change and starts the countdown at 50. One
  // call fewer would leave d on the shared program.
  for (int call = 0; call < kMaterialOverrideRestartCountdown; ++call) d->GetProgram(Renderer::Deferred);
  EXPECT_NE(d->pass_program, shared);
  EXPECT_EQ(b->pass_program->defines.at(kMaterialOverrideDefine), text);
  EXPECT_EQ(d->pass_program->defines.at(kMaterialOverrideDefine), "\n\n// d alone\n");

  // b's programs live on without the materials they were first built for.
  ShaderProgram* geometry = b->geometry_program;
  // a was the first material built with this text and d joined later; after both are gone, b alone
  // keeps the programs alive.
  a.reset();
  d.reset();
  // The same pointer as before shows that b did not have to build the program again.
  EXPECT_EQ(b->GetProgram(Renderer::Geometry), geometry);
  EXPECT_EQ(b->GetProgram(Renderer::Deferred)->defines.at(kMaterialOverrideDefine), text);
}

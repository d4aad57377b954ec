// The ray tracer without a device (its shaders compiled with shaderc): the variable
// table, the bounce variants and the choice of one by "max bounces", and what a trace
// material that does not compile gives. The process-wide textures and scene data cannot
// be made here; raytracer_gpu.cpp checks them on lavapipe.
#include "components/scene/raytracer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/api/shader/shader_program.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/renderer/materials/material.h"
#include "scene_fixture.h"
#include "support/root_materials.h"

namespace {

class RaytracerTest : public SceneTest {
 protected:
  // The root materials must exist before Make runs, because the tests look at the tracer's trace
  // material and its program.
  void SetUp() override {
    SceneTest::SetUp();
    testsupport::build_repository_root_materials(dir_);
  }
  void TearDown() override {
    SceneTest::TearDown();
    raytracer_release_shared();
    testsupport::release_root_materials();
  }
  // Gives null when the factory makes nothing or makes another type, so callers assert on the
  // result first. A component of another type would still have been added to the root.
  raytracerfx* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[raytracerfx::kTypeIndex].factory(name);
    if (made) CurrentRoot->AddComponent(made);
    return dynamic_cast<raytracerfx*>(made);
  }
  // Reads the file afresh on each call, so call it after the step whose lines are wanted.
  std::string read_log() const { return testsupport::read_file(dir_ / "app_log.txt"); }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// The variables in registration order with their types, defaults and ranges; the flags;
// "info" left out of what is saved.
TEST_F(RaytracerTest, VariableTableAndFlags) {
  raytracerfx* tracer = Make("rt");
  ASSERT_NE(tracer, nullptr);
  // A row holds the name, type, four default values, the range and a flag; scalars use just the
  // first default. A range of 0, 0 does not mean unlimited use: "max bounces" has one, yet
  // raytracer_clamp_max_bounces keeps the choice within 2 to 6.
  const VariableRow rows[] = {
      {"scale", CvarTypeFloat, {1, 0, 0, 0}, 0, 100, false},
      {"grid size", CvarTypeFloat, {0.25f, 0, 0, 0}, 0, 10, false},
      {"reflections", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"transparencies", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"primary trace range", CvarTypeFloat, {1000, 0, 0, 0}, 50, 5000, false},
      {"secondary trace range", CvarTypeFloat, {1000, 0, 0, 0}, 50, 5000, false},
      {"start surface distance", CvarTypeFloat, {7.5f, 0, 0, 0}, 0, 10, true},
      {"roughness clamp", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, false},
      {"max bounces", CvarTypeInt, {4, 0, 0, 0}, 0, 0, false},
      {"material_raytrace", CvarTypeMaterial, {0, 0, 0, 0}, 0, 0, false},
      {"envmap", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"Reflection Gradient", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"render_debug", CvarTypeFloat, {0, 0, 0, 0}, 0, 2, false},
      {"render_debug_bounce", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
      {"voxelization_method", CvarTypeFloat, {2, 0, 0, 0}, 0, 2, false},
      {"info", CvarTypeFloat, {0, 0, 0, 0}, 0, 0, false},
      {"primary ray fresnel", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
      {"reflection subsampling", CvarTypeInt, {0, 0, 0, 0}, 0, 0, true},
      {"transparency subsampling", CvarTypeInt, {0, 0, 0, 0}, 0, 0, true},
      {"refine reflection subsampling", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"refine transparency subsampling", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"enabled", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"use compute", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
      {"use legacy codepath", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
  };
  expect_variable_table(*tracer->GetVariablesNode(), rows);
  for (const Cvar* v : tracer->GetVariablesNode()->variables) {
    // Compares the flag with the name test, so it fails both when "info" would be saved and when
    // another variable would be left out.
    EXPECT_EQ(v->unsaved, v->name == "info") << v->name;
    EXPECT_FALSE(v->graph_exposed) << v->name;
  }
  // The table rows carry no text or resource type, so these are checked on the members.
  EXPECT_EQ(tracer->envmap.text, "env_texture::default");
  EXPECT_EQ(tracer->envmap.resource_type, 2);
  EXPECT_EQ(tracer->reflection_gradient.text, "");
  EXPECT_EQ(tracer->reflection_gradient.resource_type, 19);
  // The variable must point at the very material this component owns, not at an equal copy.
  EXPECT_EQ(tracer->material_raytrace.root_material, tracer->trace_material.get());
  // The label differs from the variable's name, "primary ray fresnel", which the table above
  // checks.
  EXPECT_EQ(tracer->primary_ray_fresnel.label, "primary ray glass reflections");
  EXPECT_EQ(tracer->GetVariablesNode()->owner, tracer);
  EXPECT_EQ(tracer->GetVariablesNode()->name, "rt");
  EXPECT_FALSE(tracer->IsOnDemand());
  // The quotes in the search match the whole name, not a word that merely contains it. Finding
  // "voxelization_method", the row just before "info", shows that the text was really written.
  const std::string saved = CvarTreeNodeToText(tracer->GetVariablesNode());
  EXPECT_EQ(saved.find("\"info\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"voxelization_method\""), std::string::npos) << saved;
}

// Bounce variants 2 to 6 exist after ApplyVariables, each with its defines, and "max
// bounces" picks one of them.
TEST_F(RaytracerTest, BounceVariantsAndTheirChoice) {
  raytracerfx* tracer = Make("rt");
  ASSERT_NE(tracer, nullptr);
  tracer->ApplyVariables();
  // One variant for each count from 2 to 6, so 6 - 2 + 1 = 5. Changing kMinBounces or kMaxBounces
  // changes this number.
  EXPECT_EQ(tracer->bounce_variants.size(), 5u);
  for (int32_t n = raytracerfx::kMinBounces; n <= raytracerfx::kMaxBounces; ++n) {
    SCOPED_TRACE(n);
    Material* variant = tracer->get_material_for_max_bounces(n);
    ASSERT_NE(variant, nullptr);
    ASSERT_NE(variant->pass_program, nullptr);
    EXPECT_EQ(variant->pass_program->defines["MAX_BOUNCES"], std::to_string(n));
    EXPECT_EQ(variant->pass_program->defines["PROXY_PASS_STENCIL_PRIMID"], "1");
    // Compiles the program for real; the checks on the defines alone would pass even if the shader
    // rejected them.
    EXPECT_NE(variant->GetProgram(0), nullptr) << "the variant compiles with its defines";
  }
  EXPECT_EQ(tracer->bounce_variants.size(), 5u) << "asking again makes nothing new";
  ASSERT_NE(tracer->glass_reflection_material, nullptr);
  EXPECT_EQ(tracer->glass_reflection_material->pass_program->defines["GLASS_REFLECTION_PASS"], "1");
  struct Row {
    float max_bounces;
    int32_t variant;
  } rows[] = {{0, 2}, {1, 2}, {4.7f, 4}, {7, 6}, {100, 6}};
  // Values below 2 rise to 2 and those above 6 drop to 6. The variable is an integer type but its
  // value is stored as a float, so 4.7 can occur; it is cut to 4, where rounding would give 5.
  for (const Row& row : rows) {
    tracer->max_bounces.value[0] = row.max_bounces;
    EXPECT_EQ(raytracer_clamp_max_bounces(*tracer), row.variant) << "max bounces " << row.max_bounces;
  }
}

// A trace material that failed to compile gives no variant, logs once and stores
// nothing; once it compiles the variant is made.
TEST_F(RaytracerTest, NoVariantWhileTheTraceMaterialFails) {
  // ApplyVariables is left out on purpose of the check below: it would fill bounce_variants before
  // the failure is set.
  raytracerfx* tracer = Make("rt");
  ASSERT_NE(tracer, nullptr);
  ASSERT_NE(tracer->trace_material->pass_program, nullptr);
  // Sets the flag by hand, so the shader source stays intact and the failure can be taken back
  // later in the test.
  tracer->trace_material->pass_program->failed = 1;
  EXPECT_EQ(tracer->get_material_for_max_bounces(3), nullptr);
  // Asks for a different count than before, so the single log line expected below holds across
  // counts, not just for a repeated one.
  EXPECT_EQ(tracer->get_material_for_max_bounces(4), nullptr);
  // A null stored for 3 would be found again by the last call, which must make the variant
  // instead.
  EXPECT_TRUE(tracer->bounce_variants.empty());
  EXPECT_EQ(Count(read_log(), "Compilation error in shaders/materials/raytrace_simple.fsh:"), 1) << read_log();
  // Only the flag changes; asking for 3 again, a count refused before, shows that the refusal is
  // not remembered.
  tracer->trace_material->pass_program->failed = 0;
  EXPECT_NE(tracer->get_material_for_max_bounces(3), nullptr) << "made once the program works";
}

}  // namespace

// The particle pairs compiled into a minimal lifecycle shader through the program's own
// preprocessor, shaderc and reflection (no device), against stand-in include files
// whose functions take their arguments in the order the pairs pass them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/particle_templates.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "particle_shader_stubs.h"
#include "support/scratch_test.h"
#include "support/shader_block_layout.h"
#include "support/shader_scratch.h"
#include "system/cmdline.h"
#include "system/event_log.h"

namespace {

using particlestubs::Pasted;
using particlestubs::paste;

class ParticleTemplateShaders : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    testsupport::use_scratch_shader_folders(dir_);
    particlestubs::write_particle_shader_files(dir_);
    EventLog::Clear();
  }
  void TearDown() override {
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    ScratchTest::TearDown();
  }

  static std::unique_ptr<ShaderProgram> Build(const std::vector<Pasted>& pasted) {
    EventLog::Clear();
    return shaderBuildCompute(particlestubs::kConsumerPath, particlestubs::consumer_defines(pasted));
  }

  static const SnippetTemplate& Pair(const char* publisher, int variant = 0) {
    static const SnippetTemplate kMissing{"", 0, "<missing>", "<missing>"};
    const SnippetTemplate* found = particle_snippet_template(publisher, variant);
    EXPECT_NE(found, nullptr) << publisher;
    return found ? *found : kMissing;
  }
};

// Every pair in one shader, the per-instance emitters and the velocity modifier twice
// each (their functions and structures are named after the instance), one ribbon
// emitter. The blocks reflect under the instance names, and the ribbon render block
// has the ribbon renderer's 48-byte layout.
TEST_F(ParticleTemplateShaders, EveryPairCompilesInOneLifecycleShader) {
  std::vector<Pasted> pasted;
  std::map<std::string, std::string> last_name;  // publisher -> its last instance name
  int index = 0;
  for (const SnippetTemplate& pair : particle_snippet_templates()) {
    const bool twice = pair.publisher == "particlemodifiervelocityfx" || pair.publisher == "particleemittergeometryfx" ||
                       pair.publisher == "particleemitterparticlesfx";
    for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
      last_name[pair.publisher] = "PRT" + std::to_string(index++);
      pasted.push_back(paste(pair, last_name[pair.publisher]));
    }
  }
  std::unique_ptr<ShaderProgram> program = Build(pasted);
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();
  ASSERT_NE(program->compute, nullptr);

  const std::vector<uint32_t>& words = program->compute->reflection.spirv;
  for (int i = 0; i < index; ++i)
    EXPECT_FALSE(testsupport::reflect_block_layout(words, "PRT" + std::to_string(i)).empty())
        << "no parameter block PRT" << i;

  const std::string ribbon_name = last_name["particleemitterribbonfx"];
  const testsupport::BlockLayout ribbon =
      testsupport::reflect_block_layout(words, "ribbon_emitter_RibbonRenderParamsBuffer");
  const std::string member = ribbon_name + "_ribbon_render_params";
  ASSERT_EQ(ribbon.count(member), 1u) << "ribbon block member " << member;
  EXPECT_EQ(ribbon.at(member).size, 48u);
  const struct {
    const char* field;
    uint32_t offset;
  } fields[] = {{"max_segments", 0},         {"thickness", 16},
                {"first_segment_time_factor", 28}, {"render_as_strips", 32},
                {"export_segment_t_as_modifier_factor", 44}};
  for (const auto& field : fields) {
    const std::string key = member + "." + field.field;
    ASSERT_EQ(ribbon.count(key), 1u) << key;
    EXPECT_EQ(ribbon.at(key).offset, field.offset) << key;
  }
  const testsupport::BlockLayout instances = testsupport::reflect_block_layout(words, "InstanceParamsBuffer" + last_name["particleemitterinstancesfx"]);
  EXPECT_EQ(instances.size(), 5u) << "the instances emitter's 16-byte instance block and its four fields";
}

// A call whose arguments come in another order than the include's function takes them
// finds no function: each row compiles as published and fails with two arguments
// swapped.
TEST_F(ParticleTemplateShaders, ASwappedArgumentOrderDoesNotCompile) {
  struct Row {
    const char* publisher;
    int variant;
    const char* published;  // the argument list as published
    const char* swapped;
  } rows[] = {
      {"particlemodifierattractorfx", 0, "modifier_factor, lifecycle_params, p, id",
       "lifecycle_params, modifier_factor, p, id"},
      {"particlemodifierswirlfx", 0, "lifecycle_params, modifier_factor, p, id",
       "modifier_factor, lifecycle_params, p, id"},
      {"particlemodifiercurlfx", 1, "lifecycle_params, modifier_factor, p, id",
       "modifier_factor, lifecycle_params, p, id"},
      {"particlemodifieralongpathfx", 0, "modifier_factor, lifecycle_params, p, id",
       "lifecycle_params, modifier_factor, p, id"},
      {"particlemodifierkillfx", 0, "modifier_factor, p, id", "p, modifier_factor, id"},
      {"particlemodifiernoisekillfx", 0, "p, id", "id, p"},
      {"particlemodifiergeometryattractorfx", 0, "lifecycle_params, modifier_factor, p, id, closest_face_idx",
       "modifier_factor, lifecycle_params, p, id, closest_face_idx"},
      {"particleemittergeometryfx", 0, "modifier_factor, p, id, pending", "modifier_factor, p, pending, id"},
      {"particleemitterparticlesfx", 0, "modifier_factor, lifecycle_params, p, id",
       "lifecycle_params, modifier_factor, p, id"},
      {"particleemitterribbonfx", 0, "{Name}_ribbon_render_params, lifecycle_params, tried, id",
       "lifecycle_params, {Name}_ribbon_render_params, tried, id"},
      {"particleemitterinstancesfx", 0, "instance_transform0, instance_transform1, instance_transform2, p, id",
       "instance_transform0, instance_transform1, instance_transform2, id, p"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.publisher) + " variant " + std::to_string(row.variant));
    SnippetTemplate pair = Pair(row.publisher, row.variant);
    const size_t at = pair.call.find(row.published);
    ASSERT_NE(at, std::string::npos) << "the call does not pass " << row.published;
    EXPECT_EQ(Build({paste(pair, "PRT0")})->failed, 0u) << EventLog::Text();
    pair.call.replace(at, std::string(row.published).size(), row.swapped);
    EXPECT_NE(Build({paste(pair, "PRT0")})->failed, 0u) << "swapped arguments compiled";
  }
}

// The ribbon emitter's blocks carry fixed names: a second one in the same shader
// declares them again and the shader does not compile.
TEST_F(ParticleTemplateShaders, OneRibbonEmitterPerShader) {
  const SnippetTemplate& ribbon = Pair("particleemitterribbonfx");
  EXPECT_EQ(Build({paste(ribbon, "PRT0")})->failed, 0u) << EventLog::Text();
  EXPECT_NE(Build({paste(ribbon, "PRT0"), paste(ribbon, "PRT1")})->failed, 0u);
  EXPECT_NE(EventLog::Text().find("ribbon_emitter_"), std::string::npos) << EventLog::Text();
}

}  // namespace

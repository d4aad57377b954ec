// The graph.json and variables.json writers against the JSON library's dump of the same
// graph built as a JSON value (support/graph_json_tree.h): nested groups, every variable
// type, pins with and without links and variables, unsaved branches and variables,
// names with escapes and UTF-8, numbers of every size and sign, random values; and names
// that are not UTF-8 failing the save with the library's message, the old file kept.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "../graph_fixture.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/graph/graph_save.h"
#include "engine/renderer/materials/material.h"
#include "support/graph_json_tree.h"
#include "support/renderer_hooks.h"
#include "support/test_dirs.h"

namespace {

using nlohmann::json;

// Registers a variable the branch owns.
template <typename Register, typename... Args>
Cvar* owned_variable(CvarTreeNode* branch, Register reg, const std::string& name, Args... args) {
  Cvar* v = branch->AdoptVariable(new Cvar());
  reg(v, name, args..., CvarTreeTargetNode, branch);
  return v;
}

class GraphWriterTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    renderer_hooks_.fill_materials();  // material variables write their material's name
  }

  // Everything the format can hold, with `text` in every name and string a user can
  // type: groups nested two deep and an empty one, a component with a variable of
  // every type in nested, unsaved and variable-less branches, pins with links (dead,
  // negative, large), pins bound to variables, tags, one without variables, one whose
  // branch is unsaved.
  void BuildGraph(const std::string& text) {
    ComponentGroup* root = CurrentRoot;
    root->name = "Root " + text;
    root->uuid = 1840403813388ull;

    auto* full = static_cast<RecordingComponent*>(make_recording(text + " full"));
    root->AddComponent(full);
    full->uuid = UINT64_MAX;
    full->selected = true;
    full->node_position[0] = -1234.5f;
    full->node_position[1] = 0.1f;
    full->tags = {"lit", text, ""};
    full->FindInputPin("in")->connections = {full->out->id};
    full->FindInputPin("many")->connections = {0, -5, INT32_MAX, 7};
    full->FindInputPin("many")->name = "many " + text;
    full->amount.uuid = 77;
    full->amount.graph_exposed = true;
    full->AddVariablePin(&full->amount);
    full->AddVariablePin(&full->position);  // bound to a variable without a uuid
    full->texture.text = "Textures/" + text + ".png";
    full->texture.clip_01 = 1;
    full->texture.remap_from = -0.0f;
    full->texture.remap_to = FLT_MAX;
    full->position.value[0] = std::numeric_limits<float>::denorm_min();
    full->position.value[1] = -FLT_MAX;
    full->position.value[2] = std::numeric_limits<float>::quiet_NaN();  // written as 0.0
    full->rotation.value[0] = std::numeric_limits<float>::infinity();
    full->scale.value[0] = 1e-7f;
    full->scale.value[1] = 16777217.0f;
    full->scale.value[2] = 0.3333333f;

    CvarTreeNode* top = full->GetVariablesNode();
    top->open = false;
    top->color[0] = 1.0f;
    top->color[3] = 0.5f;
    Cvar* i = owned_variable(top, CvarTreeRegisterInt, "int", -2147483647);
    i->uuid = 5;
    owned_variable(top, CvarTreeRegisterButton, "button " + text)->uuid = 6;
    const float rgba[4] = {0.25f, -1.0f, 1e30f, 0.1f};
    owned_variable(top, CvarTreeRegisterColor, "color", rgba);
    owned_variable(top, CvarTreeRegisterChoice, "choice", static_cast<const char* const*>(nullptr), 3);
    curve_.points = {{0.0f, 0.25f}, {0.5f, -1.0f}, {1.0f, 1e-3f}};
    curve_.interpolation = 2;
    owned_variable(top, CvarTreeRegisterCurve, "curve", &curve_);
    empty_curve_.points.clear();
    owned_variable(top, CvarTreeRegisterCurve, "no points", &empty_curve_);
    owned_variable(top, CvarTreeRegisterCurve, "no curve", static_cast<CvarCurve*>(nullptr));
    Cvar* named = owned_variable(top, CvarTreeRegisterMaterial, "stored material", static_cast<Material*>(nullptr));
    named->material_name = "Material " + text;
    material_.name = "Gold " + text;
    owned_variable(top, CvarTreeRegisterMaterial, "chosen material", static_cast<Material*>(nullptr))->material =
        &material_;
    owned_variable(top, CvarTreeRegisterBool, "bool", 1.0f)->graph_exposed = true;
    owned_variable(top, CvarTreeRegisterResource, "mesh", "Objects/" + text, 5);
    owned_variable(top, CvarTreeRegisterVec2, "vec2", 1e21f, -3.5f);
    owned_variable(top, CvarTreeRegisterText, "text", "void main() {}\n// " + text);
    owned_variable(top, CvarTreeRegisterFloat, "display only", 1.0f, 0.0f, 1.0f)->unsaved = true;

    CvarTreeNode* sub = CvarTreePushBranch("sub " + text, CvarTreeTargetNode, top);
    CvarTreePopBranch();
    sub->color[2] = 1.0f;
    owned_variable(sub, CvarTreeRegisterFloat, "deep", 0.5f, 0.0f, 1.0f)->uuid = 1ull << 53;
    CvarTreeNode* deeper = CvarTreePushBranch("deeper", CvarTreeTargetNode, sub);
    CvarTreePopBranch();
    owned_variable(deeper, CvarTreeRegisterText, "note", text);
    CvarTreeNode* hidden = CvarTreePushBranch("hidden", CvarTreeTargetNode, top);
    CvarTreePopBranch();
    owned_variable(hidden, CvarTreeRegisterFloat, "x", 1.0f, 0.0f, 1.0f);
    hidden->saved = false;
    CvarTreeNode* quiet = CvarTreePushBranch("only display", CvarTreeTargetNode, top);
    CvarTreePopBranch();
    owned_variable(quiet, CvarTreeRegisterFloat, "y", 1.0f, 0.0f, 1.0f)->unsaved = true;

    root->AddComponent(make_bare("bare " + text));
    auto* unsaved = static_cast<RecordingComponent*>(make_recording("unsaved"));
    unsaved->GetVariablesNode()->saved = false;
    root->AddComponent(unsaved);

    ComponentGroup* child = root->AddGroup("child " + text);
    child->enabled = false;
    child->open = false;
    child->gizmo = false;
    auto* inner = static_cast<RecordingComponent*>(make_recording_transform("inner"));
    inner->node_position[0] = 1e9f;
    inner->FindInputPin("in")->connections = {full->out->id};
    child->AddComponent(inner);
    child->AddGroup("");  // no components, no groups
    child->AddGroup("grandchild")->AddComponent(make_recording("leaf"));
  }

  // Components whose values and positions are random bit patterns: every exponent,
  // subnormals, infinities and NaNs.
  void AddRandomComponents(int count, uint32_t seed) {
    std::mt19937 random(seed);
    auto any_float = [&random] {
      const uint32_t bits = random();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    };
    for (int n = 0; n < count; ++n) {
      auto* c = static_cast<RecordingComponent*>(make_recording("random " + std::to_string(n)));
      c->node_position[0] = any_float();
      c->node_position[1] = any_float();
      c->amount.value[0] = any_float();
      for (Cvar* v : {&c->position, &c->rotation, &c->scale}) {
        for (int k = 0; k < 3; ++k) v->value[k] = any_float();
      }
      c->texture.remap_from = any_float();
      c->uuid = (static_cast<uint64_t>(random()) << 32) | random();
      CurrentRoot->AddComponent(c);
    }
  }

  std::vector<EngineComponent*> RootComponents() const { return CurrentRoot->components; }

  testsupport::RendererHooksScope renderer_hooks_;
  CvarCurve curve_, empty_curve_;
  Material material_{"Gold"};
};

TEST_F(GraphWriterTest, EveryFileTextIsTheLibraryDumpOfTheSameGraph) {
  const struct {
    const char* label;
    std::string text;
  } rows[] = {
      {"plain", "A"},
      {"quotes and backslashes", "say \"hi\" C:\\dir\\"},
      {"tab, newline and other control characters", std::string("a\tb\nc\r\x01\x1f\x7f\0z", 11)},
      {"non-ASCII UTF-8", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9D\x84\x9E"},
  };
  int project = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ProjectContext::MakeCurrent(ProjectContext::Create("p" + std::to_string(project++)));
    BuildGraph(row.text);
    AddRandomComponents(40, static_cast<uint32_t>(project));

    const std::string expected = testsupport::reference_graph_text(CurrentRoot);
    EXPECT_EQ(serialize_component_group(CurrentRoot), expected);
    std::string text;
    ASSERT_TRUE(SerializeGraph(&text));
    EXPECT_EQ(text, expected);
    ASSERT_TRUE(SaveGraph((dir_ / "graph.json").string()));
    EXPECT_EQ(testsupport::read_file(dir_ / "graph.json"), expected);

    // Copies of components, and a component alone.
    json copied = json::array();
    for (EngineComponent* c : RootComponents()) copied.push_back(testsupport::reference_component_json(c));
    EXPECT_EQ(SerializeComponents(RootComponents()), (json{{"components", copied}}.dump(1)));
    EXPECT_EQ(serialize_component(RootComponents()[0]), copied[0].dump(1));

    // variables.json's form of each branch: two spaces, unsaved branches as "".
    for (EngineComponent* c : RootComponents()) {
      if (CvarTreeNode* node = c->GetVariablesNode()) {
        EXPECT_EQ(CvarTreeNodeToText(node), testsupport::reference_variables_text(node)) << c->name;
      }
    }
  }
}

// A new project starts as a copy of projects/empty: its graph.json alone, holding the
// root group with nothing in it exactly as the writer writes it (the loader gives the
// root a new uuid, so the stored one is only a placeholder).
TEST(EmptyProject, HoldsOnlyAnEmptyRootGroupAsTheWriterWritesIt) {
  const std::filesystem::path folder = std::filesystem::path(SOLVANE_SOURCE_DIR) / "projects" / "empty";
  ComponentGroup root;
  root.name = "Root";
  root.uuid = 1;
  EXPECT_EQ(testsupport::read_file(folder / "graph.json"), serialize_component_group(&root));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"graph.json"});
}

TEST_F(GraphWriterTest, NamesThatAreNotUtf8FailTheSaveWithTheLibraryMessageAndKeepTheFile) {
  const std::string broken = "ab\xC3(";  // a lead byte followed by ASCII
  const struct {
    const char* label;
    std::function<void()> spoil;
  } rows[] = {
      {"component name", [&] { Named("inner")->name = broken; }},
      {"group name", [&] { CurrentRoot->child_groups[0]->child_groups[1]->name = broken; }},
      {"tag", [&] { Named("leaf")->tags = {"ok", broken}; }},
      {"pin name", [&] { Named("leaf")->FindInputPin("in")->name = broken; }},
      {"variable name", [&] { Named("leaf")->amount.name = broken; }},
      {"text variable", [&] { Named("inner")->texture.text = "\xFF"; }},
      {"material name", [&] { material_.name = "Gold \xE2\x9C"; }},
      {"branch name", [&] { Named("leaf")->GetVariablesNode()->name = "\x80"; }},
      // Both in one component: "inputs" comes before "name", so the pin's is reported.
      {"two at once",
       [&] {
         RecordingComponent* leaf = Named("leaf");
         leaf->name = "\xC3\xC3";
         leaf->FindInputPin("many")->name = "x\xF0\x9D";
       }},
  };
  int project = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ProjectContext* p = ProjectContext::Create("q" + std::to_string(project++));
    ProjectContext::MakeCurrent(p);
    material_.name = "Gold";
    BuildGraph("plain");
    row.spoil();

    std::string message;
    try {
      (void)testsupport::reference_graph_text(CurrentRoot);
    } catch (const json::exception& e) {
      message = e.what();
    }
    ASSERT_FALSE(message.empty()) << "the library's dump accepted the graph";

    log_reset_for_tests();
    testsupport::write_file(dir_ / "graph.json", "previous");
    EXPECT_FALSE(SaveGraph("graph.json"));
    EXPECT_EQ(testsupport::read_file(dir_ / "graph.json"), "previous");
    EXPECT_TRUE(testsupport::temporaries_beside(dir_ / "graph.json").empty());
    EXPECT_TRUE(logged("Failed to write graph file <graph.json>: " + message)) << log_text();
    std::string text = "untouched";
    EXPECT_FALSE(SerializeGraph(&text));
    EXPECT_TRUE(logged("Failed to serialize the graph of <" + p->name + ">: " + message)) << log_text();

    // Copying components fails the same way the library's dump of their list fails;
    // variables.json writes replacement characters, as the library does.
    json copied = json::array();
    for (EngineComponent* c : RootComponents()) copied.push_back(testsupport::reference_component_json(c));
    std::string expected_copy;
    try {
      expected_copy = json{{"components", copied}}.dump(1);
    } catch (const json::exception&) {
      expected_copy = "null";
    }
    EXPECT_EQ(SerializeComponents(RootComponents()), expected_copy);
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
      if (CvarTreeNode* node = (*it)->GetVariablesNode()) {
        EXPECT_EQ(CvarTreeNodeToText(node), testsupport::reference_variables_text(node)) << (*it)->name;
      }
    }
  }
}

}  // namespace

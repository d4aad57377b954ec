#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/child_wait.h"
#include "support/core_fixture.h"
#include "support/hook_scope.h"
#include "support/renderer_hooks.h"
#include "support/test_dirs.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/hooks.h"
#include "engine/renderer/materials/material.h"
#include "system/file_load_status.h"
#include "system/quit_signal.h"

using testsupport::read_file;
using testsupport::write_file;

namespace {

// Material variables find their materials through the renderer, as after start-up.
class CvarFileTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    renderer_hooks_.fill_materials();
  }

  testsupport::RendererHooksScope renderer_hooks_;
};

const char kExpected[] = R"({
  "branch_name": "Comp",
  "children": [
    {
      "branch_name": "Material 0",
      "color": "#000000ff",
      "open": true,
      "variables": [
        {
          "name": "tint",
          "type": 4,
          "value": {
            "a": 0.5,
            "b": 0.0,
            "g": 0.0,
            "r": 1.0
          }
        },
        {
          "name": "tex",
          "type": 10,
          "value": {
            "resource_name": "Textures/a.png",
            "resource_type": 15,
            "texture": {
              "clip_01": 1,
              "remap_from": -1.0,
              "remap_to": 2.0
            }
          }
        }
      ]
    }
  ],
  "color": "#ff7f00ff",
  "open": false,
  "variables": [
    {
      "graph_exposed": true,
      "name": "speed",
      "type": 0,
      "uuid": 42,
      "value": {
        "v": 0.10000000149011612
      }
    },
    {
      "name": "count",
      "type": 1,
      "value": {
        "v": 3.0
      }
    },
    {
      "name": "go",
      "type": 2
    }
  ]
})";

TEST_F(CvarFileTest, WrittenFileMatchesTheFormatByteForByte) {
  CvarTreeNode top("Comp", nullptr);
  top.open = false;
  top.color[0] = 1;
  top.color[1] = 0.5f;
  Cvar speed, count, hidden, go, tint, tex, skipped;
  CvarTreeRegisterFloat(&speed, "speed", 0.1f, 0, 1, 2, &top);
  speed.uuid = 42;
  speed.graph_exposed = true;
  CvarTreeRegisterInt(&count, "count", 3, 2, &top);
  CvarTreeRegisterFloat(&hidden, "hidden", 1, 0, 1, 2, &top);
  hidden.unsaved = true;
  CvarTreeRegisterButton(&go, "go", 2, &top);
  CvarTreeNode* material = CvarTreePushBranch("Material 0", 2, &top);
  const float red[4] = {1, 0, 0, 0.5f};
  CvarTreeRegisterColor(&tint, "tint", red, 1, nullptr);
  CvarTreeRegisterResource(&tex, "tex", "Textures/a.png", 15, 1, nullptr);
  tex.clip_01 = 1;
  tex.remap_from = -1;
  tex.remap_to = 2;
  CvarTreeNode* unused = CvarTreePushBranch("unused slot", 2, &top);
  CvarTreeRegisterFloat(&skipped, "x", 1, 0, 1, 2, unused);
  unused->saved = false;
  CvarTreeCurrentBranch = &CvarTreeRoot;
  (void)material;

  std::filesystem::create_directories("assets/projects/p");
  write_file("assets/projects/p/variables.json", std::string(5000, 'x'));  // replaced whole
  ASSERT_TRUE(CvarTreeSave(&top, "projects/p/variables.json"));
  EXPECT_EQ(read_file("assets/projects/p/variables.json"), kExpected);
  EXPECT_TRUE(logged("\"Saving cvar tree node <Comp> to <assets/projects/p/variables.json>\""));
  EXPECT_TRUE(testsupport::temporaries_beside("assets/projects/p/variables.json").empty());

  // An absolute path is used as given; an unsaved branch passed in is the empty string.
  std::string absolute = (dir_ / "unused.json").string();
  ASSERT_TRUE(CvarTreeSave(unused, absolute));
  EXPECT_EQ(read_file(absolute), "\"\"");
}

TEST_F(CvarFileTest, SavingOnlyInEditorModeAndFailuresKeepTheOldFile) {
  CvarTreeNode top("Comp", nullptr);
  std::filesystem::create_directories("assets/p");
  write_file("assets/p/variables.json", "old");

  cmdline_store({"solvane"});
  EXPECT_TRUE(CvarTreeSave(&top, "p/variables.json"));  // player mode: nothing, silently
  EXPECT_EQ(read_file("assets/p/variables.json"), "old");
  EXPECT_FALSE(logged("Saving"));

  cmdline_store({"solvane", "-UI"});
  EXPECT_FALSE(CvarTreeSave(&top, "missing/variables.json"));
  EXPECT_TRUE(logged("[CvarTreeSave : "));
  EXPECT_TRUE(logged("\"Failed to open file. Aborting <assets/missing/variables.json>: No such file or directory\""))
      << log_text();

  // The target cannot be replaced (it is a folder): reported, nothing left behind.
  std::filesystem::create_directories("assets/p/locked.json/inner");
  EXPECT_FALSE(CvarTreeSave(&top, "p/locked.json"));
  EXPECT_TRUE(logged("Failed to write cvar tree file <assets/p/locked.json>"));
  EXPECT_TRUE(std::filesystem::exists("assets/p/locked.json/inner"));
  EXPECT_TRUE(testsupport::temporaries_beside("assets/p/locked.json").empty());
  EXPECT_EQ(read_file("assets/p/variables.json"), "old");
}

// One branch holding a variable of every stored type (and a nested branch).
struct EveryType {
  Cvar f, i, b, c, v3, ch, k, m, bo, r, rt, v2, t;
  CvarCurve curve;
  Material gold{"Gold"};

  void Register(CvarTreeNode* top) {
    CvarTreeRegisterFloat(&f, "float", 0, -5, 5, 2, top);
    CvarTreeRegisterInt(&i, "int", 0, 2, top);
    CvarTreeRegisterButton(&b, "button", 2, top);
    const float zero[4] = {0, 0, 0, 0};
    CvarTreeRegisterColor(&c, "color", zero, 2, top);
    CvarTreeRegisterVec3(&v3, "vec3", zero, 2, top);
    CvarTreeRegisterChoice(&ch, "choice", nullptr, 0, 2, top);
    CvarTreeRegisterCurve(&k, "curve", &curve, 2, top);
    CvarTreeRegisterMaterial(&m, "material", nullptr, 2, top);
    CvarTreeNode* sub = CvarTreePushBranch("sub", 2, top);
    CvarTreeRegisterBool(&bo, "bool", 0, 1, nullptr);
    CvarTreeRegisterResource(&r, "mesh", "", 5, 1, nullptr);
    CvarTreeRegisterResource(&rt, "texture", "", 15, 1, nullptr);
    CvarTreeRegisterVec2(&v2, "vec2", 0, 0, 1, nullptr);
    CvarTreeRegisterText(&t, "text", "", 1, nullptr);
    CvarTreeCurrentBranch = &CvarTreeRoot;
    sub->color[2] = 1;
  }
  void Fill() {
    f.value[0] = 0.1f;
    f.uuid = 1234567890123ull;
    f.graph_exposed = true;
    i.value[0] = -7;
    c.value[0] = 0.25f;
    c.value[3] = 0.75f;
    v3.value[0] = 1;
    v3.value[1] = -2;
    v3.value[2] = 3.5f;
    ch.value[0] = 2;
    curve.points = {{0, 0.25f}, {0.5f, 1}, {1, 0}};
    curve.interpolation = 2;
    m.material = &gold;
    bo.value[0] = 1;
    r.text = "Objects/rock";
    rt.text = "Textures/noise";
    rt.clip_01 = 1;
    rt.remap_from = -1;
    rt.remap_to = 2;
    v2.value[0] = 4;
    v2.value[1] = 5;
    t.text = "void main() {}\n// \"quoted\"";
  }
};

TEST_F(CvarFileTest, EveryTypeRoundTripsIntoRegisteredAndIntoStaleVariables) {
  CvarTreeNode source("Comp", nullptr);
  EveryType original;
  original.Register(&source);
  original.Fill();
  original.b.unsaved = true;  // buttons are never recreated from a file (tested below)
  std::string text = CvarTreeNodeToText(&source);

  // Into registered members: the values land in them.
  CvarTreeNode target("Comp", nullptr);
  EveryType loaded;
  loaded.Register(&target);
  ASSERT_EQ(CvarTreeLoadFromString(text, 2, &target), &target);
  EXPECT_EQ(loaded.f.value[0], 0.1f);
  EXPECT_EQ(loaded.f.uuid, 1234567890123ull);
  EXPECT_TRUE(loaded.f.graph_exposed);
  EXPECT_EQ(loaded.f.max, 5);  // the range stays the registration's
  EXPECT_EQ(loaded.i.value[0], -7);
  EXPECT_EQ(std::vector<float>(loaded.c.value, loaded.c.value + 4), (std::vector<float>{0.25f, 0, 0, 0.75f}));
  EXPECT_EQ(std::vector<float>(loaded.v3.value, loaded.v3.value + 3), (std::vector<float>{1, -2, 3.5f}));
  EXPECT_EQ(loaded.ch.value[0], 2);
  ASSERT_NE(loaded.k.curve, &loaded.curve);  // a new curve object replaces the member's
  EXPECT_EQ(loaded.k.curve->interpolation, 2);
  ASSERT_EQ(loaded.k.curve->points.size(), 3u);
  EXPECT_EQ(loaded.k.curve->points[1].x, 0.5f);
  EXPECT_EQ(loaded.k.curve->points[0].y, 0.25f);
  EXPECT_EQ(loaded.m.material_name, "Gold");
  EXPECT_EQ(loaded.bo.value[0], 1);
  EXPECT_EQ(loaded.r.text, "Objects/rock");
  EXPECT_EQ(loaded.r.resource_type, 5);
  EXPECT_EQ(loaded.r.remap_to, 1);
  EXPECT_EQ(loaded.rt.text, "Textures/noise");
  EXPECT_EQ(loaded.rt.clip_01, 1);
  EXPECT_EQ(loaded.rt.remap_from, -1);
  EXPECT_EQ(loaded.rt.remap_to, 2);
  EXPECT_EQ(loaded.v2.value[1], 5);
  EXPECT_EQ(loaded.t.text, original.t.text);
  EXPECT_EQ(target.children.size(), 1u);
  EXPECT_EQ(target.children[0]->color[2], 1.0f);

  // Into a tree nobody registered: stale heap-owned variables that are written back
  // unchanged, and that a later registration takes the value from.
  CvarTreeNode bare("Comp", nullptr);
  ASSERT_EQ(CvarTreeLoadFromString(text, 2, &bare), &bare);
  EXPECT_EQ(CvarTreeNodeToText(&bare), text);
  Cvar* stale = CvarTreeFindVariable("FLOAT", &bare);
  ASSERT_NE(stale, nullptr);
  EXPECT_TRUE(stale->stale);
  EXPECT_TRUE(stale->heap_owned);
  EXPECT_EQ(stale->max, 1);  // a new float gets the range 0 to 1
  EXPECT_EQ(CvarTreeFindVariable("button", &bare), nullptr);  // buttons are not created
  Cvar claimed;
  CvarTreeRegisterFloat(&claimed, "float", 9, 0, 100, 2, &bare);
  EXPECT_EQ(claimed.value[0], 0.1f);
  EXPECT_EQ(claimed.max, 100);
  EXPECT_EQ(bare.variables.back(), &claimed);
}

// A number is named as its file wrote it while the variable still holds what was read
// (a float cannot hold every integer: 2147483647 reads as 2147483648), and as the value
// itself once that changed. An integer variable is written back within 32 bits, so the
// saved file reads again; floats keep their value.
TEST_F(CvarFileTest, NumbersAreNamedAsTheFileWroteThemAndIntegersReadBackAfterASave) {
  struct Row {
    int type;
    const char* text;
    const char* named;
    float read;
    const char* written;
  };
  const Row rows[] = {
      {1, "2147483647", "2147483647", 2147483648.0f, "2147483647.0"},
      {1, "-2147483648", "-2147483648", -2147483648.0f, "-2147483648.0"},
      {1, "16777217", "16777217", 16777216.0f, "16777216.0"},
      {1, "-1", "-1", -1.0f, "-1.0"},
      {0, "1e30", "1e+30", 1e30f, "1.0000000150474662e+30"},
      {0, "0.1", "0.1", 0.1f, "0.10000000149011612"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CvarTreeNode node("Comp", nullptr);
    Cvar v;
    if (row.type == 1)
      CvarTreeRegisterInt(&v, "count", 7, 2, &node);
    else
      CvarTreeRegisterFloat(&v, "count", 7, 0, 1, 2, &node);
    EXPECT_EQ(CvarValueText(v), "7");
    const std::string stored = std::string(R"({"branch_name": "Comp", "variables": [{"name": "count", "type": )") +
                               std::to_string(row.type) + R"(, "value": {"v": )" + row.text + "}}]}";
    ASSERT_EQ(CvarTreeLoadFromString(stored, 2, &node), &node);
    EXPECT_EQ(v.value[0], row.read);
    EXPECT_EQ(CvarValueText(v), row.named);

    const std::string saved = CvarTreeNodeToText(&node);
    EXPECT_NE(saved.find(std::string("\"v\": ") + row.written + "\n"), std::string::npos) << saved;
    v.value[0] = 3.0f;
    ASSERT_EQ(CvarTreeLoadFromString(saved, 2, &node), &node) << "the saved file reads again";
    EXPECT_EQ(v.value[0], row.read);

    v.value[0] = 5.0f;  // changed since it was read: named as it is
    EXPECT_EQ(CvarValueText(v), "5");
  }
}

// Each component of a vector is named as the file wrote it too, and as its value once
// that component changed; the others keep their file texts.
TEST_F(CvarFileTest, VectorComponentsAreNamedAsTheFileWroteThem) {
  CvarTreeNode node("Comp", nullptr);
  Cvar v;
  const float ones[3] = {1, 1, 1};
  CvarTreeRegisterVec3(&v, "replicas", ones, 2, &node);
  const std::string stored = R"({"branch_name": "Comp", "variables": [{"name": "replicas", "type": 5,
      "value": {"x": 2147483647, "y": 1e30, "z": -1}}]})";
  ASSERT_EQ(CvarTreeLoadFromString(stored, 2, &node), &node);
  EXPECT_EQ(CvarValueText(v, 0), "2147483647");
  EXPECT_EQ(CvarValueText(v, 1), "1e+30");
  EXPECT_EQ(CvarValueText(v, 2), "-1");
  v.value[1] = 5.0f;
  EXPECT_EQ(CvarValueText(v, 1), "5");
  EXPECT_EQ(CvarValueText(v, 0), "2147483647");
  EXPECT_EQ(CvarValueText(v), "2147483647");
}

TEST_F(CvarFileTest, CurvesWithoutPointsAndTopBranchNames) {
  CvarCurve empty;
  empty.points.clear();
  CvarTreeNode curves("curves", nullptr);
  Cvar k;
  CvarTreeRegisterCurve(&k, "k", &empty, 2, &curves);
  const nlohmann::json value = nlohmann::json::parse(CvarTreeNodeToText(&curves))["variables"][0]["value"];
  EXPECT_EQ(value.dump(), R"({"interpolation":1})");
  CvarCurve* read = CvarCurveFromJson(value);
  ASSERT_EQ(read->points.size(), 2u);
  EXPECT_EQ(read->points[1].x, 1.0f);
  EXPECT_EQ(read->points[1].y, 0.0f);
  EXPECT_EQ(read->texture_row, -1);

  // An empty top name fills the root itself; another name makes or fills a child.
  write_file("assets/p/variables.json",
             R"({"branch_name": "", "open": true, "variables": [{"name": "a", "type": 0, "value": {"v": 2}}],
                 "children": [{"branch_name": "globals", "color": "#ff000080"}]})");
  EXPECT_EQ(CvarTreeLoad("p/variables.json"), &CvarTreeRoot);
  EXPECT_TRUE(logged("\"Loading cvar tree from <assets/p/variables.json>\""));
  ASSERT_NE(CvarTreeFindVariable("a", &CvarTreeRoot), nullptr);
  CvarTreeNode* globals = CvarTreeFindChild("globals", 0, nullptr);
  ASSERT_NE(globals, nullptr);
  EXPECT_FALSE(globals->open);  // absent "open" reads as false
  EXPECT_FLOAT_EQ(globals->color[3], 128.0f / 255.0f);
  EXPECT_EQ(CvarTreeCurrentBranch, &CvarTreeRoot);

  EXPECT_EQ(CvarTreeLoadFromString(R"({"branch_name": "globals", "variables": []})", 0, nullptr),
            &CvarTreeRoot);
  EXPECT_EQ(CvarTreeRoot.children.size(), 1u);
  EXPECT_EQ(globals->color[0], 0.0f);  // the default colour text is transparent black

  EXPECT_EQ(CvarTreeLoad("p/none.json"), nullptr);
  EXPECT_TRUE(logged("\"Failed to load cvar file <p/none.json>\""));
}

TEST_F(CvarFileTest, StoredTypesThatDifferFromTheRegisteredOne) {
  CvarTreeNode top("Comp", nullptr);
  Cvar pos, uv, go;
  const float zero[3] = {0, 0, 0};
  CvarTreeRegisterVec3(&pos, "pos", zero, 2, &top);
  CvarTreeRegisterVec2(&uv, "uv", 0, 0, 2, &top);
  CvarTreeRegisterButton(&go, "go", 2, &top);
  go.uuid = 5;
  CvarTreeNode* component = &top;
  CvarTreeCurrentBranch = &CvarTreeRoot;
  ASSERT_NE(CvarTreeLoadFromString(R"({"branch_name": "Comp", "variables": [
      {"name": "pos", "type": 0, "value": {"v": 2}},
      {"name": "uv", "type": 9, "value": {"v": true}},
      {"name": "go", "type": 2, "graph_exposed": true}]})",
                                   2, component),
            nullptr);
  EXPECT_EQ(std::vector<float>(pos.value, pos.value + 3), (std::vector<float>{2, 2, 2}));
  EXPECT_EQ(std::vector<float>(uv.value, uv.value + 2), (std::vector<float>{1, 1}));
  EXPECT_TRUE(logged("[operator () : "));
  EXPECT_TRUE(logged("\"Mismatch loaded variable type 0 vs existing 5 for variable pos\""));
  EXPECT_EQ(go.uuid, 0u);  // a stored variable without "uuid" clears it
  EXPECT_TRUE(go.graph_exposed);
  EXPECT_EQ(go.value[0], 0);
  EXPECT_EQ(CvarTreeCurrentBranch, &CvarTreeRoot);  // the cursor is where it was
}

// A display-only variable is neither written nor taken from a file that holds it (an
// older file, a hand edit): it keeps what its owner gave it, and the variables beside it
// are read as usual.
TEST_F(CvarFileTest, DisplayOnlyVariablesAreNeitherWrittenNorReadBack) {
  CvarTreeNode top("Comp", nullptr);
  Cvar info, count, shown;
  CvarTreeRegisterText(&info, "info", "what the owner says", 2, &top);
  CvarTreeRegisterFloat(&count, "count", 1.0f, 0.0f, 10.0f, 2, &top);
  CvarTreeRegisterFloat(&shown, "shown", 0.5f, 0.0f, 1.0f, 2, &top);
  info.unsaved = true;
  shown.unsaved = true;
  const std::string written = CvarTreeNodeToText(&top);
  EXPECT_EQ(written.find("info"), std::string::npos) << written;
  EXPECT_EQ(written.find("shown"), std::string::npos) << written;
  EXPECT_NE(written.find("count"), std::string::npos) << written;

  ASSERT_NE(CvarTreeLoadFromString(R"({"branch_name": "Comp", "variables": [
      {"name": "info", "type": 12, "value": {"text": "edited by hand"}},
      {"name": "Shown", "type": 0, "value": {"v": 0.25}},
      {"name": "count", "type": 0, "value": {"v": 7}}]})",
                                   2, &top),
            nullptr);
  EXPECT_EQ(info.text, "what the owner says");
  EXPECT_EQ(shown.value[0], 0.5f);
  EXPECT_EQ(count.value[0], 7.0f);
  EXPECT_EQ(top.variables.size(), 3u) << "nothing stale was made for them either";
}

TEST_F(CvarFileTest, MalformedFilesAreReportedAndLeaveTheTreeUnchanged) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += R"({"branch_name": "d", "children": [)";
  deep += R"({"branch_name": "d"})";
  for (int i = 0; i < 300; ++i) deep += "]}";
  struct Row {
    std::string text;
    const char* error;
  } rows[] = {
      {"", "parse error"},
      {R"({"branch_name": "", } )", "parse error"},
      {R"({"branch_name": "" /* no comments */})", "parse error"},
      {"[1, 2]", "a branch must be an object"},
      {R"({"open": true})", "\"branch_name\" must be a string"},
      {R"({"branch_name": 3})", "\"branch_name\" must be a string"},
      {R"({"branch_name": "", "open": 1})", "\"open\" must be a boolean"},
      {R"({"branch_name": "", "color": 0})", "\"color\" must be a string"},
      // A colour or a kind read as something else would be written back as that.
      {R"({"branch_name": "", "children": [{"branch_name": "g", "color": "#zzzzzzzz"}]})",
       R"("color" "#zzzzzzzz" is not "#" and eight hexadecimal digits, at </g>)"},
      {R"({"branch_name": "", "color": "ff000080"})", R"("color" "ff000080" is not "#")"},
      {R"({"branch_name": "", "color": "#f00"})", R"("color" "#f00" is not "#")"},
      {R"({"branch_name": "", "color": "#ff00008000"})", R"("color" "#ff00008000" is not "#")"},
      {R"({"branch_name": "", "color": ""})", R"("color" "" is not "#")"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 4.5, "value": {"r": 1, "g": 1, "b": 1, "a": 1}}]})",
       "\"type\" must be an integer, at <:a>"},
      {R"({"branch_name": "", "variables": [{"name": "k", "type": 7, "value": {"interpolation": 1.5, "keys": []}}]})",
       "\"interpolation\" must be an integer"},
      {R"({"branch_name": "", "variables": [{"name": "r", "type": 10, "value": {"resource_name": "a", "resource_type": 15.5}}]})",
       "\"resource_type\" must be an integer"},
      {R"({"branch_name": "", "variables": [{"name": "r", "type": 10, "value": {"resource_name": "a", "resource_type": 15, "texture": {"clip_01": 0.5, "remap_from": 0, "remap_to": 1}}}]})",
       "\"clip_01\" must be an integer"},
      {R"({"branch_name": "", "variables": {}})", "\"variables\" must be an array"},
      {R"({"branch_name": "", "variables": [{"type": 0, "value": {"v": 1}}]})", "\"name\" must be a string"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": "0", "value": {"v": 1}}]})",
       "\"type\" must be an integer, at <:a>"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 3, "value": {}}]})", "unknown variable type 3"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 13, "value": {}}]})", "unknown variable type 13"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": -1}]})", "unknown variable type -1"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 1e12}]})", "\"type\" must be an integer"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 0}]})", "\"value\" must be an object"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 0, "value": 4}]})", "\"value\" must be an object"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 0, "value": {"v": "4"}}]})", "\"v\" must be a number"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 0, "uuid": -3, "value": {"v": 4}}]})",
       "\"uuid\" must be an unsigned integer"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 0, "graph_exposed": 1, "value": {"v": 4}}]})",
       "\"graph_exposed\" must be a boolean"},
      {R"({"branch_name": "", "variables": [{"name": "c", "type": 4, "value": {"r": 1, "g": 1, "b": 1}}]})",
       "\"value\" lacks \"a\""},
      {R"({"branch_name": "", "variables": [{"name": "p", "type": 5, "value": {"x": 1, "y": 1}}]})", "\"value\" lacks \"z\""},
      {R"({"branch_name": "", "variables": [{"name": "k", "type": 7, "value": {"keys": []}}]})",
       "\"interpolation\" must be an integer"},
      {R"({"branch_name": "", "variables": [{"name": "k", "type": 7, "value": {"interpolation": 1, "keys": [{"x": 0}]}}]})",
       "\"value\" lacks \"y\""},
      {R"({"branch_name": "", "variables": [{"name": "r", "type": 10, "value": {"resource_name": "a", "resource_type": "15"}}]})",
       "\"resource_type\" must be an integer"},
      {R"({"branch_name": "", "variables": [{"name": "r", "type": 10, "value": {"resource_name": "a", "resource_type": 15, "texture": {"clip_01": "1", "remap_from": 0, "remap_to": 1}}}]})",
       "\"clip_01\" must be an integer"},
      {R"({"branch_name": "", "variables": [{"name": "t", "type": 12, "value": {"text": 5}}]})", "\"text\" must be a string"},
      // Numbers past what a variable keeps are refused, not turned into infinity or clamped.
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 0, "value": {"v": 1e39}}]})",
       "\"v\" is out of range: 1e+39, at <:a>"},
      {R"({"branch_name": "", "variables": [{"name": "n", "type": 1, "value": {"v": 3000000000}}]})",
       "\"v\" is out of range: 3000000000"},
      {R"({"branch_name": "", "variables": [{"name": "o", "type": 6, "value": {"v": -2147483649.0}}]})",
       "\"v\" is out of range"},
      {R"({"branch_name": "", "variables": [{"name": "c", "type": 4, "value": {"r": 1, "g": -1e300, "b": 1, "a": 1}}]})",
       "\"g\" is out of range"},
      {R"({"branch_name": "", "variables": [{"name": "k", "type": 7, "value": {"interpolation": 1, "keys": [{"x": 0, "y": 4e38}]}}]})",
       "\"y\" is out of range"},
      {R"({"branch_name": "", "variables": [{"name": "a", "type": 0, "value": {"v": 1e400}}]})", "number overflow"},
      // A valid change before a broken node deeper down: nothing at all is applied.
      {R"({"branch_name": "", "variables": [{"name": "keep", "type": 0, "value": {"v": 99}}],
           "children": [{"branch_name": "globals", "children": [{"branch_name": "x", "open": "yes"}]}]})",
       "\"open\" must be a boolean, at </globals/x>"},
      {deep, "branches nested too deeply"},
  };
  Cvar keep;
  CvarTreeRegisterFloat(&keep, "keep", 1, 0, 10, 0, nullptr);
  CvarTreePushBranch("globals", 0, nullptr);
  CvarTreeCurrentBranch = &CvarTreeRoot;
  const std::string before = CvarTreeNodeToText(&CvarTreeRoot);
  int index = 0;
  for (const Row& row : rows) {
    std::string file = "p/bad" + std::to_string(index++) + ".json";
    write_file("assets/" + file, row.text);
    log_reset_for_tests();
    EXPECT_EQ(CvarTreeLoad(file), nullptr) << row.error;
    std::string log = log_text();
    EXPECT_NE(log.find("Malformed cvar file <assets/" + file + ">"), std::string::npos) << log;
    EXPECT_NE(log.find(row.error), std::string::npos) << row.error << "\n" << log;
    EXPECT_EQ(CvarTreeNodeToText(&CvarTreeRoot), before) << row.error;
    EXPECT_EQ(CvarTreeCurrentBranch, &CvarTreeRoot);
    // No unattended save may write over it.
    EXPECT_TRUE(fileLoadFailed(file)) << row.error;
  }
  EXPECT_EQ(keep.value[0], 1);
  // The largest values that fit are taken, and such a file is not marked.
  write_file("assets/p/edge.json", R"({"branch_name": "", "variables": [
      {"name": "keep", "type": 0, "value": {"v": 3.4028234663852886e38}},
      {"name": "big", "type": 1, "value": {"v": 2147483647}}]})");
  ASSERT_NE(CvarTreeLoad("p/edge.json"), nullptr);
  EXPECT_EQ(keep.value[0], 3.4028234663852886e38f);
  EXPECT_FALSE(fileLoadFailed("p/edge.json"));
  // Whole numbers written as floats and colours in upper case are the same values.
  write_file("assets/p/forms.json", R"({"branch_name": "", "color": "#FF7F00C0", "variables": [
      {"name": "keep", "type": 0.0, "value": {"v": 2}}]})");
  ASSERT_NE(CvarTreeLoad("p/forms.json"), nullptr);
  EXPECT_EQ(keep.value[0], 2.0f);
  EXPECT_EQ(std::string(CvarTreeRoot.ColorToHex()), "#ff7f00c0");
  EXPECT_FALSE(fileLoadFailed("p/forms.json"));
  // Past the largest file the readers take (sparse: no disk used), nothing is read: the
  // whole-file readers' line, and no save writes over it.
  write_file("assets/p/huge.json", R"({"branch_name": ""})");
  std::filesystem::resize_file("assets/p/huge.json", std::uintmax_t{64} << 30);
  log_reset_for_tests();
  EXPECT_EQ(CvarTreeLoad("p/huge.json"), nullptr);
  EXPECT_NE(log_text().find("LoadFile: Failed to find a file: p/huge.json"), std::string::npos) << log_text();
  EXPECT_TRUE(fileLoadFailed("p/huge.json"));
  std::filesystem::remove("assets/p/huge.json");
  EXPECT_EQ(keep.value[0], 2.0f);
  cvar_tree_reset_for_tests();  // `keep` dies with this test
}

// A node object whose one branch holds `count` float variables named alike in length,
// so that a scan for a name compares every name before it.
std::string flat_branch_text(const std::string& branch, int count, int first = 0) {
  std::string text = R"({"branch_name": ")" + branch + R"(", "variables": [)";
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof(name), "variable %07d", first + i);
    if (i > 0) text += ", ";
    text += R"({"name": ")" + std::string(name) + R"(", "type": 0, "value": {"v": 0.5}})";
  }
  return text + "]}";
}

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Reading a file's values into a branch's variables and registering new ones costs
// about as much in a branch of 32,000 variables as in one of 500; a look-up that scans
// the branch would make it tens of times as much.
TEST_F(CvarFileTest, LookUpsCostAboutTheSameWhateverTheBranchHolds) {
  std::vector<Cvar> held(32000);
  std::vector<std::string> held_names;
  for (size_t i = 0; i < held.size(); ++i) held_names.push_back("held " + std::to_string(100000 + i));
  std::vector<Cvar> members(1000);
  std::vector<std::string> member_names;
  for (size_t i = 0; i < members.size(); ++i) member_names.push_back("member " + std::to_string(100000 + i));

  using Timed = std::function<void(CvarTreeNode&)>;
  struct Row {
    const char* what;
    // Prepares what is timed on a branch holding `count` variables.
    std::function<Timed(size_t count)> prepare;
  };
  const Row rows[] = {
      {"a file's values for the last 500 variables",
       [&](size_t count) -> Timed {
         std::string text = R"({"branch_name": "Comp", "variables": [)";
         for (size_t i = count - 500; i < count; ++i) {
           text += R"({"name": ")" + held_names[i] + R"(", "type": 0, "value": {"v": 0.25}})";
           text += i + 1 < count ? ", " : "]}";
         }
         return [&, text, count](CvarTreeNode& top) {
           ASSERT_EQ(CvarTreeLoadFromString(text, 2, &top), &top);
           ASSERT_EQ(held[count - 1].value[0], 0.25f);
         };
       }},
      {"1,000 new registrations",
       [&](size_t) -> Timed {
         return [&](CvarTreeNode& top) {
           for (size_t i = 0; i < members.size(); ++i) CvarTreeRegisterFloat(&members[i], member_names[i], 0, 0, 1, 2, &top);
         };
       }},
  };
  // The fastest of a few runs, in this thread's processor time: the machine's other
  // work only ever adds time.
  auto seconds = [&](const Row& row, size_t count) {
    const Timed timed = row.prepare(count);
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
      CvarTreeNode top("Comp", nullptr);
      for (size_t i = 0; i < count; ++i) CvarTreeRegisterFloat(&held[i], held_names[i], 0, 0, 1, 2, &top);
      const double start = thread_seconds();
      timed(top);
      best = std::min(best, thread_seconds() - start);
    }
    return best;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const double small = seconds(row, 500);
    const double large = seconds(row, 32000);
    std::printf("%s: in a branch of 500 %.5f s, of 32,000 %.5f s (%.1f times)\n", row.what, small, large,
                large / small);
    EXPECT_LT(large, 8.0 * small) << "in a branch 64 times as full it took " << large / small << " times as long";
  }
}

// VmHWM and VmRSS of /proc/self/status, in kB.
long status_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(key));
  }
  return -1;
}

// Branches nested as deep as a file may nest them, each named with 2,048 bytes: the
// load's peak memory grows with the file, never with each level keeping the path above
// it (which would hold 67 MB at the deepest level here).
TEST_F(CvarFileTest, DeeplyNestedLongNamesLoadInMemoryThatGrowsWithTheFile) {
  constexpr int kDepth = 257;  // the top branch at depth 0, the deepest at 256
  std::string text;
  for (int d = 0; d < kDepth; ++d) {
    text += R"({"branch_name": ")" + std::string(2048, static_cast<char>('a' + d % 26)) + R"(", "variables": [)";
    text += R"({"name": "x", "type": 0, "value": {"v": 1}}])";
    text += d + 1 < kDepth ? R"(, "children": [)" : "}";
  }
  for (int d = 1; d < kDepth; ++d) text += "]}";
  write_file("assets/p/deep.json", text);

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before_kb = status_kb("VmRSS:");
  ASSERT_LE(status_kb("VmHWM:") - before_kb, 512) << "the peak could not be reset";
  ASSERT_EQ(CvarTreeLoad("p/deep.json"), &CvarTreeRoot);
  const long grown_kb = status_kb("VmHWM:") - before_kb;

  CvarTreeNode* branch = &CvarTreeRoot;
  int depth = 0;
  while (!branch->children.empty()) {
    branch = branch->children.front();
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_NE(CvarTreeFindVariable("x", branch), nullptr);
  const long file_kb = static_cast<long>(text.size() / 1024);
  std::printf("a file of %ld kB grew the peak by %ld kB\n", file_kb, grown_kb);
  EXPECT_LT(grown_kb, 12 * file_kb + 4096);
}

// The line that refuses a file says what is wrong first, then where, and stays short
// however long the names on the way are.
TEST_F(CvarFileTest, RefusalLinesSayWhyFirstAndShortenLongNames) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += R"({"branch_name": ")" + std::string(5000, 'd') + R"(", "children": [)";
  deep += R"({"branch_name": "leaf"})";
  for (int i = 0; i < 300; ++i) deep += "]}";
  const std::string long_name(50000, 'v');
  std::string euros;
  for (int i = 0; i < 30; ++i) euros += "\xe2\x82\xac";  // 90 bytes, 30 three-byte characters
  struct Row {
    std::string what, text, error;  // the error as the line gives it after the file's name
  } rows[] = {
      {"too deep", deep,
       "branches nested too deeply, at <" + std::string(64, 'd') + "...(5000 bytes)/" + std::string(64, 'd') +
           "...(5000 bytes)/" + std::string(64, 'd') + "...(5000 bytes)/" + std::string(64, 'd') +
           "...(5000 bytes)/...(249 more levels).../" + std::string(64, 'd') + "...(5000 bytes)/" +
           std::string(64, 'd') + "...(5000 bytes)/" + std::string(64, 'd') + "...(5000 bytes)/" +
           std::string(64, 'd') + "...(5000 bytes)>"},
      {"a long variable name",
       R"({"branch_name": "", "variables": [{"name": ")" + long_name + R"(", "type": "0", "value": {"v": 1}}]})",
       "\"type\" must be an integer, at <:" + std::string(64, 'v') + "...(50000 bytes)>"},
      {"a long name cut between characters",
       R"({"branch_name": "", "children": [{"branch_name": ")" + euros + R"(", "open": 1}]})",
       "\"open\" must be a boolean, at </" + euros.substr(0, 63) + "...(90 bytes)>"},
      {"a long colour",
       R"({"branch_name": "c", "color": "#)" + std::string(10000, 'f') + R"("})",
       "\"color\" \"#" + std::string(62, 'f') + "...(10003 bytes) is not \"#\" and eight hexadecimal digits, at <c>"},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string file = "p/refused" + std::to_string(index++) + ".json";
    write_file("assets/" + file, row.text);
    log_reset_for_tests();
    EXPECT_EQ(CvarTreeLoad(file), nullptr);
    const std::string log = log_text();
    const std::string head = "Malformed cvar file <assets/" + file + ">: ";
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
    const std::string line = log.substr(at + head.size(), log.find('\n', at) - at - head.size());
    EXPECT_EQ(line, row.error + "\"");
    EXPECT_LT(line.size(), 1000u);
  }
}

// The load of a variable file stops at a quit signal, before or while it takes the
// values: the program then ends (start-up), so the tree it leaves never gets saved. A
// signal cannot be taken back, so each case runs in a child process of its own.
TEST_F(CvarFileTest, AQuitSignalStopsTheLoadOfAVariableFile) {
  // A material variable comes first: looking its material up raises the signal while
  // the values are being read.
  std::string text = flat_branch_text("", 20000);
  text.insert(text.find('[') + 1, R"({"name": "look", "type": 8, "value": {"material_name": "Gold"}}, )");
  write_file("assets/p/variables.json", text);
  struct Row {
    const char* what;
    bool raise_first;
  } rows[] = {{"a signal before the load", true}, {"a signal while the values are read", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log_reset_for_tests();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      quit_signal_install();
      testsupport::HookScope<CoreHookTable> hooks(CoreHooks());
      hooks.set(&CoreHookTable::find_material, [](const Material*, const std::string&) -> Material* {
        raise(SIGTERM);
        return nullptr;
      });
      static Material root{"Standard"};
      static Cvar look;
      CvarTreeRegisterMaterial(&look, "look", &root, 0, nullptr);
      if (row.raise_first) raise(SIGTERM);
      const CvarTreeNode* loaded = CvarTreeLoad("p/variables.json");
      // Stopped within a few thousand variables of the signal, the cursor put back.
      const bool stopped = loaded == nullptr && quit_signal_received() && CvarTreeRoot.variables.size() < 10000 &&
                           CvarTreeCurrentBranch == &CvarTreeRoot && fileLoadFailed("p/variables.json");
      std::fflush(nullptr);
      _exit(stopped ? 0 : 1);
    }
    int status = 0;
    ASSERT_TRUE(testsupport::wait_child_or_kill(child, std::chrono::seconds(60), status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log_text();
    EXPECT_TRUE(logged("\"Loading the cvar tree <p/variables.json> stopped: the program was asked to end\""))
        << log_text();
    EXPECT_FALSE(logged("Malformed")) << log_text();
  }
}

}  // namespace

/*
 * Exercises the variable tree: branches that list variables, registration that takes over an older
 * variable of the same name, look-up by name, path and uuid, traversal, pruning, colour text and
 * visibility conditions. Most variables live on the stack or in a deque, as members of components
 * would, while make_stale builds heap ones that the branch adopts. Register, push and find calls
 * take a target number and a node: 0 means the root, 1 the current branch, 2 the node passed in.
 * CvarTreeRoot and CvarTreeCurrentBranch are global, and a push also moves the current branch, so
 * the order of pushes and resets matters within a test.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/core_fixture.h"
#include "support/renderer_hooks.h"
#include "engine/core/cvar/cvar_file.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/renderer/materials/material.h"

namespace {

// Material variables find their materials through the renderer, as after start-up.
class CvarTreeTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    renderer_hooks_.fill_materials();
  }

  // As a fixture member it is constructed before SetUp runs and outlives the test body, so the
  // materials stay available for the whole test.
  testsupport::RendererHooksScope renderer_hooks_;
};

// Both tables end with a null entry. The tests compare the address of a table, not its strings, so
// the two must stay separate objects.
const char* const kOldOptions[] = {"Keep", "Override", nullptr};
const char* const kNewOptions[] = {"A", "B", nullptr};

// A stale heap-owned variable as the file reader leaves it.
Cvar* make_stale(CvarTreeNode& branch, const char* name, int type, std::vector<float> value,
                 const std::string& text = "") {
  // Adopting gives the branch ownership but does not list the variable; the push_back below does
  // that. Both steps are needed for a variable that look-ups can find and that the caller need not
  // delete.
  Cvar* v = branch.AdoptVariable(new Cvar());
  v->stale = true;
  v->name = name;
  v->type = type;
  // Writes straight into the variable's four value slots, so callers must pass at most four
  // numbers. Slots that are not given keep what a new Cvar holds.
  for (size_t i = 0; i < value.size(); ++i) v->value[i] = value[i];
  v->text = text;
  branch.variables.push_back(v);
  return v;
}

// Each row puts an old variable in a branch, or none, registers a fresh one over it and compares
// the complete result. The new type decides how much of the old value survives.
TEST_F(CvarTreeTest, RegistrationTakesOverTheOldVariableByTypeTable) {
  // Static storage lets the capture-free lambdas in the table take the addresses of these curves.
  static CvarCurve old_curve, new_curve;
  struct Row {
    const char* label;
    std::function<void(CvarTreeNode&)> existing;  // what the branch holds before
    std::function<void(Cvar*, CvarTreeNode&)> reg;
    // Expected contents of all four slots of value and default_value after registration. Listing
    // the unused slots too proves that leftovers of the old variable are cleared.
    std::vector<float> value, def;
    float min, max;
    std::string text;
  };
  const float color[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const float vec[3] = {7, 8, 9};
  // The int rows show truncation toward zero: 2.7 becomes 2 and -2.7 becomes -2, not -3. Component
  // counts follow the new type: a vec2 over {4, 5, 6} keeps 4 and 5, a vec3 over a float holding
  // {1, 2, 3, 4} keeps three, and a colour over a vec3 keeps all four. A button ignores the old 5
  // and stays at 0. Text is carried over for resources and text variables, while a float drops the
  // old "junk".
  std::vector<Row> rows = {
      {"float over stale lower-case name",
       [](CvarTreeNode& b) { make_stale(b, "scale", CvarTypeFloat, {3, 9, 9, 9}, "junk"); },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterFloat(v, "Scale", 1, 0, 10, 2, &b); },
       {3, 0, 0, 0}, {1, 0, 0, 0}, 0, 10, ""},
      {"float without old", nullptr,
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterFloat(v, "Scale", 1, -1, 5, 2, &b); },
       {1, 0, 0, 0}, {1, 0, 0, 0}, -1, 5, ""},
      {"int over 2.7", [](CvarTreeNode& b) { make_stale(b, "n", CvarTypeFloat, {2.7f}); },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterInt(v, "n", 5, 2, &b); },
       {2, 0, 0, 0}, {5, 0, 0, 0}, 0, 0, ""},
      {"int over -2.7", [](CvarTreeNode& b) { make_stale(b, "n", CvarTypeInt, {-2.7f}); },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterInt(v, "n", 5, 2, &b); },
       {-2, 0, 0, 0}, {5, 0, 0, 0}, 0, 0, ""},
      {"button takes nothing", [](CvarTreeNode& b) { make_stale(b, "go", CvarTypeFloat, {5}); },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterButton(v, "go", 2, &b); },
       {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 1, ""},
      {"colour keeps all four", [](CvarTreeNode& b) { make_stale(b, "c", CvarTypeVec3, {1, 2, 3, 4}); },
       [&](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterColor(v, "c", color, 2, &b); },
       {1, 2, 3, 4}, {0.1f, 0.2f, 0.3f, 0.4f}, 0, 0, ""},
      {"vec3 over an old float", [](CvarTreeNode& b) { make_stale(b, "p", CvarTypeFloat, {1, 2, 3, 4}); },
       [&](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterVec3(v, "p", vec, 2, &b); },
       {1, 2, 3, 0}, {7, 8, 9, 0}, 0, 0, ""},
      {"vec3 default", nullptr, [&](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterVec3(v, "p", vec, 2, &b); },
       {7, 8, 9, 0}, {7, 8, 9, 0}, 0, 0, ""},
      {"choice keeps index", [](CvarTreeNode& b) { make_stale(b, "mode", CvarTypeChoice, {2, 5}); },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterChoice(v, "mode", kNewOptions, 1, 2, &b); },
       {2, 0, 0, 0}, {0, 0, 0, 0}, 0, 1, ""},
      {"bool", [](CvarTreeNode& b) { make_stale(b, "on", CvarTypeBool, {1, 1}); },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterBool(v, "on", 0, 2, &b); },
       {1, 0, 0, 0}, {0, 0, 0, 0}, 0, 1, ""},
      {"vec2", [](CvarTreeNode& b) { make_stale(b, "uv", CvarTypeVec2, {4, 5, 6}); },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterVec2(v, "uv", 1, 2, 2, &b); },
       {4, 5, 0, 0}, {1, 2, 0, 0}, 0, 0, ""},
      {"resource keeps the old name", [](CvarTreeNode& b) { make_stale(b, "tex", CvarTypeResource, {3}, "Textures/old"); },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterResource(v, "tex", "Textures/new", 15, 2, &b); },
       {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, "Textures/old"},
      {"resource default", nullptr,
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterResource(v, "tex", "Textures/new", 15, 2, &b); },
       {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, "Textures/new"},
      {"text keeps the old text", [](CvarTreeNode& b) { make_stale(b, "code", CvarTypeText, {}, "old code"); },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterText(v, "code", "default", 2, &b); },
       {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, "old code"},
      {"curve", [](CvarTreeNode& b) { make_stale(b, "k", CvarTypeCurve, {1, 1})->curve = &old_curve; },
       [](Cvar* v, CvarTreeNode& b) { CvarTreeRegisterCurve(v, "k", &new_curve, 2, &b); },
       {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, ""},
  };
  for (const Row& row : rows) {
    CvarTreeNode branch("Comp", nullptr);
    Cvar first;
    // A neighbour registered first makes the position visible: after the takeover the branch must
    // hold exactly this one in front and the new variable at the back.
    CvarTreeRegisterFloat(&first, "first", 0, 0, 1, 2, &branch);
    if (row.existing) row.existing(branch);
    Cvar v;
    // Preset so that the row shows registration overwriting the member's own text: a float must
    // end with none, a resource with the old or the given name. The uuid is preset for the
    // opposite reason, since it must survive.
    v.text = "member text";
    v.uuid = 77;
    row.reg(&v, branch);
    SCOPED_TRACE(row.label);
    // Two entries, not three: the old variable has to leave the list when the new one takes its
    // name. An assertion, because front and back mean little if the count is off.
    ASSERT_EQ(branch.variables.size(), 2u);
    EXPECT_EQ(branch.variables.back(), &v);
    EXPECT_EQ(branch.variables.front(), &first);
    EXPECT_FALSE(v.stale);
    EXPECT_EQ(v.uuid, 77u);  // the member's own uuid stays
    EXPECT_EQ(std::vector<float>(v.value, v.value + 4), row.value);
    EXPECT_EQ(std::vector<float>(v.default_value, v.default_value + 4), row.def);
    EXPECT_EQ(v.min, row.min);
    EXPECT_EQ(v.max, row.max);
    EXPECT_EQ(v.text, row.text);
  }

  // The option table and the curve object of the old variable win over the given ones.
  CvarTreeNode branch("Comp", nullptr);
  // These two are set apart from the table because the rows do not compare options or curve
  // pointers.
  make_stale(branch, "mode", CvarTypeChoice, {1})->options = kOldOptions;
  make_stale(branch, "k", CvarTypeCurve, {})->curve = &old_curve;
  Cvar choice, curve, fresh_choice;
  CvarTreeRegisterChoice(&choice, "mode", kNewOptions, 0, 2, &branch);
  CvarTreeRegisterCurve(&curve, "k", &new_curve, 2, &branch);
  // No variable called "other" exists in the branch, so this one shows the opposite case, where
  // the table passed in is used.
  CvarTreeRegisterChoice(&fresh_choice, "other", kNewOptions, 0, 2, &branch);
  EXPECT_EQ(choice.options, kOldOptions);
  EXPECT_EQ(curve.curve, &old_curve);
  EXPECT_EQ(fresh_choice.options, kNewOptions);
}

TEST_F(CvarTreeTest, ReRegisteringMovesToTheEndAndMembersAreOnlyUnlinked) {
  CvarTreeNode branch("Comp", nullptr);
  Cvar a, b, member_b;
  CvarTreeRegisterFloat(&a, "a", 1, 0, 1, 2, &branch);
  CvarTreeRegisterFloat(&b, "b", 2, 0, 1, 2, &branch);
  // The same object under the same name must not be listed twice. It leaves its old place and is
  // appended, which turns a, b into b, a.
  CvarTreeRegisterFloat(&a, "a", 1, 0, 1, 2, &branch);
  EXPECT_EQ(branch.variables, (std::vector<Cvar*>{&b, &a}));
  // Another object's member is unlinked, never destroyed.
  b.value[0] = 6;
  // "B" matches "b" because variable names ignore case. The stored 6 is taken over although the
  // range given here is 0 to 1, so registration does not clamp an inherited value.
  CvarTreeRegisterFloat(&member_b, "B", 0, 0, 1, 2, &branch);
  EXPECT_EQ(branch.variables, (std::vector<Cvar*>{&a, &member_b}));
  EXPECT_EQ(member_b.value[0], 6);
  // Reading b after it was replaced shows that its contents were left alone; only the list entry
  // is gone.
  EXPECT_EQ(b.name, "b");
}

// What a look-up must answer, read off the list itself: the first variable whose name
// equals the text without regard to ASCII case.
Cvar* first_by_scan(const CvarTreeNode& branch, const std::string& name) {
  // The length is compared first because std::equal is given only the start of the second range
  // and would otherwise read past a shorter name.
  const auto same = [&](const Cvar* v) {
    return v->name.size() == name.size() &&
           std::equal(name.begin(), name.end(), v->name.begin(), [](char a, char b) {
             // The casts are needed because tolower has undefined behaviour for negative char
             // values other than EOF.
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  auto found = std::find_if(branch.variables.begin(), branch.variables.end(), same);
  return found == branch.variables.end() ? nullptr : *found;
}

// Large branches find their variables through an index of names. Every edit the tree
// allows is made in turn on a branch that large, and after each one every name ever used
// (as written, in upper and in lower case) finds what a scan of the list finds.
TEST_F(CvarTreeTest, LookUpsInALargeBranchAnswerAsAScanThroughEveryEdit) {
  // Two branches are needed for the step that registers a variable of the first one in the second.
  CvarTreeNode a("A", nullptr), b("B", nullptr);
  // A deque keeps the addresses of its elements when it grows at the end. The branches store plain
  // pointers to these variables, so a vector could leave them dangling.
  std::deque<Cvar> members;  // components' variables: never freed by the tree
  // Names to probe after every edit. Names are added and never removed, so those of variables that
  // have since gone keep being asked for; "absent" is never registered and covers a plain miss.
  std::vector<std::string> names = {"absent", ""};
  auto member = [&](const std::string& name, CvarTreeNode& branch) {
    Cvar& v = members.emplace_back();
    CvarTreeRegisterFloat(&v, name, 0, 0, 1, 2, &branch);
    names.push_back(name);
    return &v;
  };
  // Keeps the first forty by number, so that vars[i] is the variable registered as "Var i" and
  // later edits can pick one out.
  std::vector<Cvar*> vars;
  for (int i = 0; i < 40; ++i) vars.push_back(member("Var " + std::to_string(i), a));
  const float xyz[3] = {1, 2, 3};

  struct Edit {
    const char* what;
    std::function<void()> apply;
  };
  // The edits build on each other and must run in this order. For example, the file read creates
  // the stale "Stale A" that the next step takes over, and "stale b" stays behind for the prune
  // step.
  const std::vector<Edit> edits = {
      {"forty registrations", [] {}},
      {"a file read in: stored values reach variables of another case, unknown names turn stale",
       [&] {
         // The file spells one name "VAR 5" where the branch has "Var 5", so its value must reach
         // the existing variable. The other two names match nothing and become stale entries,
         // which have to be findable as well.
         names.insert(names.end(), {"Stale A", "stale b"});
         // ASSERT_NE returns from this lambda only, so after a failure the loop would still go on
         // to its checks.
         ASSERT_NE(CvarTreeLoadFromString(R"({"branch_name": "A", "variables": [
             {"name": "VAR 5", "type": 0, "value": {"v": 0.5}},
             {"name": "Stale A", "type": 0, "value": {"v": 0.25}},
             {"name": "stale b", "type": 5, "value": {"x": 1, "y": 2, "z": 3}}]})",
                                          2, &a),
                   nullptr);
       }},
      {"a member takes a stale variable over (destroyed)", [&] { member("STALE A", a); }},
      {"re-registering under the same name moves to the end", [&] { CvarTreeRegisterFloat(vars[3], "Var 3", 0, 0, 1, 2, &a); }},
      {"a member takes another member's name in another case (unlinked)", [&] { member("var 7", a); }},
      {"two of one name added unchecked, then the first unlinked",
       [&] {
         // CvarTreeAddVariable does not replace an entry of the same name, so "Var 10" and "VAR
         // 10" are listed together. Once the first is removed, the name must lead to the twin
         // instead of to nothing.
         Cvar& twin = members.emplace_back();
         twin.name = "VAR 10";
         CvarTreeAddVariable(&twin, 2, &a);
         a.variables.remove(vars[10]);
       }},
      {"one variable added twice, then unlinked", [&] {
         // The list now holds the same pointer more than once. The check does not fix what removal
         // leaves; it only demands that look-up and scan agree on it.
         CvarTreeAddVariable(vars[12], 2, &a);
         a.variables.remove(vars[12]);
       }},
      {"renamed by registration, still in the list under its old place",
       [&] {
         // The variable changes its name while it is already listed. "Var 20" stays among the
         // probes, so an index that still answered under the old name would be caught here.
         names.push_back("Renamed 20");
         CvarTreeRegisterVec3(vars[20], "Renamed 20", xyz, 2, &a);
       }},
      {"moved to another branch under a new name, still in the first",
       [&] {
         // The rename happens through branch b while a still lists the variable. A look-up in a
         // must notice it too, although a itself was not edited.
         names.push_back("Moved 21");
         CvarTreeRegisterFloat(vars[21], "Moved 21", 0, 0, 1, 2, &b);
       }},
      {"unlinked by its owner", [&] { a.variables.remove(vars[22]); }},
      {"pruned: the stale variables go", [&] { CvarTreePrune(&a); }},
      {"reset, then filled again", [&] {
         // Every earlier name is still probed after the reset, so entries surviving in the index
         // would show up. The refill makes the branch large enough for the size check below.
         a.Reset();
         for (int i = 0; i < 20; ++i) member("again " + std::to_string(i), a);
       }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    edit.apply();
    // Below kIndexFrom the comparison would no longer exercise the index and could pass without
    // testing it. An edit that shrinks the branch too far therefore stops the test.
    ASSERT_GE(a.variables.size(), CvarList::kIndexFrom) << "the branch must be large enough for the index";
    for (const std::string& name : names) {
      std::string upper = name, lower = name;
      std::transform(name.begin(), name.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      std::transform(name.begin(), name.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      for (const std::string& probe : {name, upper, lower}) {
        for (CvarTreeNode* branch : {&a, &b}) {
          // Pointers are compared, so with several variables of one name the look-up must return
          // the first in list order, not just any match.
          EXPECT_EQ(CvarTreeFindVariable(probe, branch), first_by_scan(*branch, probe))
              << "<" << probe << "> in " << branch->name;
        }
      }
    }
  }
}

TEST_F(CvarTreeTest, MaterialRegistrationFallsBackToTheRootWhenTheStoredMaterialIsMissing) {
  Material root{"Standard"};
  CvarTreeNode branch("Comp", nullptr);
  // The stale variable stores only a material name, as text. Registration has to resolve "Gold"
  // under the given root, and when that fails both pointers end up at the root instead of null.
  make_stale(branch, "mat", CvarTypeMaterial, {})->material_name = "Gold";
  Cvar v;
  CvarTreeRegisterMaterial(&v, "mat", &root, 2, &branch);
  EXPECT_EQ(v.root_material, &root);
  EXPECT_EQ(v.material, &root);
  EXPECT_TRUE(logged("Loaded material <Gold> for root_material <Standard> does not exist, ignoring"));
  EXPECT_TRUE(logged("[CvarTreeRegisterMaterial : "));
}

TEST_F(CvarTreeTest, TargetsPushAndPop) {
  Cvar in_root, in_current, in_node;
  CvarTreeNode top("Comp", nullptr);
  // One registration per target number. The node argument may be null for 0 and 1, since only
  // target 2 uses it.
  CvarTreeRegisterFloat(&in_root, "r", 0, 0, 1, 0, nullptr);
  CvarTreeNode* globals = CvarTreePushBranch("globals", 1, nullptr);
  EXPECT_EQ(CvarTreeCurrentBranch, globals);
  EXPECT_EQ(globals->parent, &CvarTreeRoot);
  CvarTreeRegisterFloat(&in_current, "c", 0, 0, 1, 1, nullptr);
  CvarTreeRegisterFloat(&in_node, "n", 0, 0, 1, 2, &top);
  EXPECT_EQ(CvarTreeRoot.variables, std::vector<Cvar*>{&in_root});
  EXPECT_EQ(globals->variables, std::vector<Cvar*>{&in_current});
  EXPECT_EQ(top.variables, std::vector<Cvar*>{&in_node});
  // Pushing an existing name finds it instead of creating another.
  EXPECT_EQ(CvarTreePopBranch(), &CvarTreeRoot);
  // The pop above made the root current again, so this push must both find the existing branch and
  // make it current once more; the count below shows that no second child was created.
  EXPECT_EQ(CvarTreePushBranch("globals", 0, nullptr), globals);
  EXPECT_EQ(CvarTreeRoot.children.size(), 1u);
  // Branch names are case-sensitive, unlike variable names.
  EXPECT_EQ(CvarTreeFindChild("Globals", 0, nullptr), nullptr);  // exact names
  EXPECT_EQ(CvarTreeFindChild("globals", 2, nullptr), nullptr);
  EXPECT_EQ(CvarTreePushBranch("x", 2, nullptr), nullptr);        // no node: nothing happens
  // The refused push must leave the current branch where it was.
  EXPECT_EQ(CvarTreeCurrentBranch, globals);

  // A component's top branch has no parent: popping it returns to the root silently.
  CvarTreeCurrentBranch = &top;
  EXPECT_EQ(CvarTreePopBranch(), &CvarTreeRoot);
  // Has to be checked before the next pop, which starts at the root itself and does log this
  // message.
  EXPECT_FALSE(logged("Reached tree root node"));
  EXPECT_EQ(CvarTreePopBranch(), &CvarTreeRoot);
  EXPECT_TRUE(logged("[CvarTreePopBranch : "));
  EXPECT_TRUE(logged("\"Reached tree root node. Can not go to parent\""));
}

// CvarTreeGetPath leaves out the name of the top branch, while CvarTreeFindByPath expects it as
// the first component. The test joins the two to get a round trip.
TEST_F(CvarTreeTest, PathsResolveBackToTheirBranches) {
  CvarTreeNode top("Comp", nullptr);
  CvarTreeNode* material = CvarTreePushBranch("Material 0", 2, &top);
  // Target 1 puts this under "Material 0" because the push before it made that branch current.
  CvarTreeNode* layer = CvarTreePushBranch("Layer", 1, nullptr);
  // The pushes left the global current branch inside the tree of a local variable, which ends with
  // this test.
  CvarTreeCurrentBranch = &CvarTreeRoot;
  EXPECT_EQ(CvarTreeGetPath(&top), "");
  EXPECT_EQ(CvarTreeGetPath(material), "Material 0");
  EXPECT_EQ(CvarTreeGetPath(layer), "Material 0/Layer");
  for (CvarTreeNode* b : {&top, material, layer}) {
    std::string path = CvarTreeGetPath(b);
    // The top branch needs the bare name: "Comp/" with a trailing slash does not resolve, as the
    // list of misses below shows.
    EXPECT_EQ(CvarTreeFindByPath(path.empty() ? "Comp" : "Comp/" + path, &top), b) << path;
  }
  // The global tree's root has an empty name: its paths start with "/".
  CvarTreeNode* globals = CvarTreePushBranch("globals", 0, nullptr);
  EXPECT_EQ(CvarTreeFindByPath("/globals", &CvarTreeRoot), globals);

  struct Row {
    std::string path;
    const char* warning;
  } misses[] = {
      {"", "\"Empty path encountered\""},
      {"Comp/", "\"Path <Comp/> could not be resolved to tree node\""},
      {"Comp/Material 0/layer", "\"Path <Comp/Material 0/layer> could not be resolved to tree node\""},
      {"Other/Layer", "\"Root node <Comp> for path <Other/Layer> not matching\\n\""},
  };
  // The misses cover separate reasons: no path, an empty last component, a child name in the wrong
  // case, and a first component that is not the top branch. Each returns null and logs its own
  // text.
  for (const Row& row : misses) {
    EXPECT_EQ(CvarTreeFindByPath(row.path, &top), nullptr) << row.path;
    EXPECT_TRUE(logged(row.warning)) << row.warning;
  }
}

TEST_F(CvarTreeTest, LongPathsAndTheComponentLimit) {
  // A top name of 2047 characters is found; one more character and nothing is.
  CvarTreeNode fits(std::string(2047, 'a'), nullptr);
  CvarTreeNode too_long(std::string(2048, 'a'), nullptr);
  EXPECT_EQ(CvarTreeFindByPath(fits.name, &fits), &fits);
  EXPECT_EQ(CvarTreeFindByPath(too_long.name, &too_long), nullptr);

  // The 128th component keeps the rest of the path, slashes included.
  CvarTreeNode top("T", nullptr);
  CvarTreeNode* branch = &top;
  std::string path = "T";
  // Adds 126 levels below "T", which makes 127 components. The branch pushed after the loop is the
  // 128th, and its name contains slashes that would otherwise split it into three.
  for (int i = 1; i < 127; ++i) {
    branch = CvarTreePushBranch("b", 2, branch);
    path += "/b";
  }
  CvarTreeNode* last = CvarTreePushBranch("x/y/z", 2, branch);
  CvarTreeCurrentBranch = &CvarTreeRoot;
  EXPECT_EQ(CvarTreeFindByPath(path + "/x/y/z", &top), last);
}

TEST_F(CvarTreeTest, TraversalVisitsOwnVariablesThenChildrenInOrder) {
  CvarTreeNode top("Comp", nullptr);
  Cvar a, b, c, d;
  CvarTreeRegisterFloat(&a, "a", 0, 0, 1, 2, &top);
  CvarTreeNode* child = CvarTreePushBranch("child", 2, &top);
  // Target 1 depends on the push just above having made the child current; the same holds for the
  // variable in the grandchild.
  CvarTreeRegisterResource(&b, "b", "", 15, 1, nullptr);
  CvarTreeNode* grandchild = CvarTreePushBranch("grandchild", 1, nullptr);
  CvarTreeRegisterResource(&c, "c", "", 5, 1, nullptr);
  CvarTreeCurrentBranch = &CvarTreeRoot;
  CvarTreeRegisterFloat(&d, "d", 0, 0, 1, 2, &top);  // own variables come before children
  // Two variables share uuid 5 on purpose. The search returns the first in traversal order, so it
  // finds a from the top but c when started at the child.
  a.uuid = 5;
  c.uuid = 5;
  d.uuid = 9;

  // A type of -1 selects all variables; any other value filters by type without changing the
  // order.
  EXPECT_EQ(CvarTreeCollectVariables(&top, -1), (std::vector<Cvar*>{&a, &d, &b, &c}));
  EXPECT_EQ(CvarTreeCollectVariables(&top, CvarTypeResource), (std::vector<Cvar*>{&b, &c}));
  EXPECT_EQ(CvarTreeCollectVariables(nullptr, -1), std::vector<Cvar*>{});
  std::vector<Cvar*> appended{&d};
  // This overload appends to the given list and keeps what is already there.
  CvarTreeCollectVariables(appended, child, -1);
  EXPECT_EQ(appended, (std::vector<Cvar*>{&d, &b, &c}));
  EXPECT_EQ(CvarTreeFindByUuid(5, &top), &a);
  EXPECT_EQ(CvarTreeFindByUuid(5, child), &c);
  EXPECT_EQ(CvarTreeFindByUuid(6, &top), nullptr);

  std::vector<std::string> seen;
  // The callback returns true at b, which ends the walk: c comes later in the order and must not
  // appear in the recorded names.
  EXPECT_TRUE(CvarTreeAnyVariable(&top, [&](CvarTreeNode* holder, Cvar* v) {
    seen.push_back(holder->name + ":" + v->name);
    return v == &b;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"Comp:a", "Comp:d", "child:b"}));
  EXPECT_FALSE(CvarTreeAnyVariable(&top, [](Cvar*) { return false; }));

  int marker = 0;
  // Only the pointer value is compared, so the address of an int is enough. The owner is set on
  // the top branch alone and must be found by climbing from the grandchild.
  top.owner = reinterpret_cast<EngineComponent*>(&marker);
  EXPECT_EQ(CvarTreeFindOwner(grandchild), top.owner);
  EXPECT_EQ(CvarTreeFindOwner(&CvarTreeRoot), nullptr);
}

TEST_F(CvarTreeTest, PruneUnlinksStaleVariablesAndEmptiedBranches) {
  CvarTreeNode top("Comp", nullptr);
  Cvar kept;
  CvarTreeRegisterFloat(&kept, "kept", 0, 0, 1, 2, &top);
  Cvar* stale_top = make_stale(top, "old", CvarTypeFloat, {1});
  CvarTreeNode* only_stale = CvarTreePushBranch("only stale", 2, &top);
  Cvar* stale_child = make_stale(*only_stale, "x", CvarTypeFloat, {2});
  CvarTreeNode* mixed = CvarTreePushBranch("mixed", 2, &top);
  Cvar live;
  CvarTreeRegisterFloat(&live, "live", 0, 0, 1, 2, mixed);
  make_stale(*mixed, "gone", CvarTypeFloat, {3});
  // A branch that never held a variable is pruned as well, not just those emptied by losing stale
  // ones.
  CvarTreePushBranch("empty", 2, mixed);
  CvarTreeCurrentBranch = &CvarTreeRoot;

  CvarTreePrune(&top);
  EXPECT_EQ(top.variables, std::vector<Cvar*>{&kept});
  // "only stale" goes because nothing is left in it, while "mixed" stays for its live variable.
  EXPECT_EQ(top.children, std::vector<CvarTreeNode*>{mixed});
  EXPECT_EQ(mixed->variables, std::vector<Cvar*>{&live});
  EXPECT_TRUE(mixed->children.empty());
  EXPECT_TRUE(only_stale->variables.empty());
  // Unlinked, not destroyed: whoever still points to them can read them.
  EXPECT_EQ(stale_top->value[0], 1);
  EXPECT_EQ(stale_child->name, "x");

  // The branch passed in stays even when it ends up empty.
  CvarTreeNode lonely("Lonely", nullptr);
  make_stale(lonely, "s", CvarTypeFloat, {});
  CvarTreePrune(&lonely);
  EXPECT_TRUE(lonely.variables.empty());
}

// Channels are scaled by 255 and cut off, not rounded: 0.5 gives 127.5 and so 7f, 0.999 gives
// 254.7 and so fe, 0.004 gives 1.02 and so 01. Values above 1 become ff, negative ones and NaN
// become 00.
TEST_F(CvarTreeTest, ColorToHexTruncatesAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float color[4];
    const char* hex;
  } rows[] = {
      {{1, 0.5f, 0, 1}, "#ff7f00ff"},
      {{2, -1, 0.999f, 0}, "#ff00fe00"},
      {{0, 0, 0, 1}, "#000000ff"},
      {{nan, 1e30f, -1e30f, 0.004f}, "#00ff0001"},
  };
  CvarTreeNode node("n", nullptr);
  for (const Row& row : rows) {
    std::copy(row.color, row.color + 4, node.color);
    EXPECT_STREQ(node.ColorToHex(), row.hex);
  }
}

TEST_F(CvarTreeTest, NewObjectsAndVisibilityConditions) {
  Cvar v;
  EXPECT_EQ(v.type, -1);
  EXPECT_EQ(v.remap_to, 1.0f);
  EXPECT_TRUE(v.show_alpha);
  EXPECT_TRUE(v.multiline);
  EXPECT_FALSE(v.visibility.set);
  CvarCurve curve;
  ASSERT_EQ(curve.points.size(), 2u);
  EXPECT_EQ(curve.points[1].x, 1.0f);
  EXPECT_EQ(curve.points[1].y, 1.0f);
  EXPECT_EQ(curve.interpolation, 1);
  EXPECT_EQ(curve.texture_row, -1);
  // The parent is passed to the constructor, yet the parent's own child list is untouched.
  CvarTreeNode node("n", &CvarTreeRoot);
  EXPECT_TRUE(CvarTreeRoot.children.empty());  // a new branch does not append itself
  EXPECT_EQ(node.color[3], 1.0f);

  Cvar source;
  // Results are 0 for visible, 1 for disabled and 2 for hidden. DependsOn truncates the source
  // first, so 0.9 and -0.5 both count as 0 and hide, while 1.0 shows.
  struct Row {
    CvarVisibilityCondition condition;
    float source_value;
    int expected;
  } rows[] = {
      {CvarVisibilityCondition(), 0, 0},
      {CvarVisibilityCondition::Fixed(1), 0, 1},
      {CvarVisibilityCondition::DependsOn(&source), 0.9f, 2},  // truncated to 0: hidden
      {CvarVisibilityCondition::DependsOn(&source), 1.0f, 0},
      {CvarVisibilityCondition::DependsOn(&source), -0.5f, 2},
      {CvarVisibilityCondition::FromSource(&source, 3, 1, 1), 3.0f, 0},
      {CvarVisibilityCondition::FromSource(&source, 3, 1, 1), 2.0f, 1},
      {CvarVisibilityCondition::FromFunction([] { return CvarVisibilityCondition::Disabled; }), 0, 1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The conditions were built before this write, so they must read the source when evaluated and
    // not keep a copy of its value.
    source.value[0] = rows[i].source_value;
    EXPECT_EQ(rows[i].condition.Evaluate(), rows[i].expected) << "row " << i;
  }
}

// Assign replaces the rule by op; MoveFrom carries the active flag and the rule over.
TEST_F(CvarTreeTest, VisibilityConditionsAreAssignedAndMoved) {
  Cvar source;
  source.value[0] = 0.0f;
  // The function below captures this pointer by value, so its use count tells how many copies of
  // the function are alive.
  auto calls = std::make_shared<int>(0);
  using C = CvarVisibilityCondition;
  const C::Function hide = [calls] {
    ++*calls;
    return C::Hidden;
  };
  struct Row {
    const char* what;
    int32_t op;
    C::Rule value;
    bool accepted;
    int expected;  // Evaluate() of an active condition afterwards
  };
  const std::vector<Row> rows = {
      {"constant", 1, int32_t{1}, true, 1},
      {"comparison", 2, C::SourceRule{&source, 0, 0, 2}, true, 2},
      {"function", 3, hide, true, 2},
      {"reset", 0, std::monostate{}, true, 0},
      {"op and value disagree", 1, C::SourceRule{&source, 0, 0, 2}, false, 1},
      {"unknown op", 4, int32_t{2}, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Starts from a constant 1, so a refused assignment can be recognised: both rejected rows must
    // still evaluate to 1, meaning the old rule was left in place.
    C condition = C::Fixed(1);
    EXPECT_EQ(condition.Assign(row.op, row.value), row.accepted);
    EXPECT_TRUE(condition.set);
    EXPECT_EQ(condition.Evaluate(), row.expected);
  }

  // Resetting a condition that holds a function destroys that function.
  C held = C::FromFunction(hide);
  // The count includes the copy inside the condition. Resetting must release exactly that one,
  // since the copies in hide and in the rows stay alive.
  const long before = calls.use_count();
  ASSERT_TRUE(held.Assign(0));
  EXPECT_EQ(calls.use_count(), before - 1);

  for (const bool active : {true, false}) {
    SCOPED_TRACE(active);
    C from = C::FromFunction(hide);
    // An inactive condition must still hand over its function, but evaluates to 0 instead of
    // calling for 2. That separates carrying the rule from carrying the flag.
    from.set = active;
    C to = C::Fixed(2);
    C::MoveFrom(to, std::move(from));
    EXPECT_EQ(to.set, active);
    ASSERT_TRUE(std::holds_alternative<C::Function>(to.rule));
    EXPECT_EQ(to.Evaluate(), active ? 2 : 0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(from.rule));
  }
  C comparison = C::FromSource(&source, 3, 1, 1);
  C moved;
  C::MoveFrom(moved, std::move(comparison));
  // The source is still 0 here, which is not the 3 being compared with, so the moved rule yields
  // 1.
  EXPECT_EQ(moved.Evaluate(), 1);
  EXPECT_EQ(std::get<C::SourceRule>(moved.rule).source, &source);
}

// A moved variable carries everything over; its strings and rule leave the source, its
// plain fields and the pointers it never owns stay readable in both.
TEST_F(CvarTreeTest, MovingAVariableKeepsEveryField) {
  CvarCurve curve;
  Material root{"moved root"};
  Material chosen{"moved chosen"};
  Cvar source;
  source.uuid = 77;
  source.name = "diffuse";
  source.text = "bricks";
  source.label = "Diffuse";
  // Each slot gets a different number, 0.25 to 1 and 0 to -3, so that swapped, shifted or skipped
  // slots would be noticed.
  for (int i = 0; i < 4; ++i) {
    source.value[i] = 0.25f * static_cast<float>(i + 1);
    source.default_value[i] = -static_cast<float>(i);
  }
  source.min = -2.0f;
  source.max = 3.0f;
  source.type = CvarTypeColor;
  source.resource_type = 15;
  source.clip_01 = 1;
  // Fields that start out non-zero are given other values, such as remap_to 0.75 against its
  // initial 1 and show_alpha and multiline false against true. A field missed by the move would
  // then show its initial value. A new field in Cvar needs a line here and a check below.
  source.remap_from = 0.5f;
  source.remap_to = 0.75f;
  source.show_alpha = false;
  source.stale = true;
  source.unsaved = true;
  source.graph_exposed = true;
  source.keyframeable = true;
  source.multiline = false;
  source.fine_step = true;
  source.texture_options = true;
  source.root_material = &root;
  source.material = &chosen;
  source.material_name = "moved chosen";
  source.curve = &curve;
  source.options = kOldOptions;
  source.visibility = CvarVisibilityCondition::Fixed(CvarVisibilityCondition::Hidden);

  Cvar moved;
  // The destination comes first. It is a new object, so anything it holds afterwards beyond the
  // initial values came from the source.
  Cvar::MoveFrom(moved, std::move(source));
  EXPECT_EQ(moved.uuid, 77u);
  EXPECT_EQ(moved.name, "diffuse");
  EXPECT_EQ(moved.text, "bricks");
  EXPECT_EQ(moved.label, "Diffuse");
  EXPECT_EQ(moved.material_name, "moved chosen");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(moved.value[i], 0.25f * static_cast<float>(i + 1)) << i;
    EXPECT_EQ(moved.default_value[i], -static_cast<float>(i)) << i;
  }
  EXPECT_EQ(moved.min, -2.0f);
  EXPECT_EQ(moved.max, 3.0f);
  EXPECT_EQ(moved.type, CvarTypeColor);
  EXPECT_EQ(moved.resource_type, 15);
  EXPECT_EQ(moved.clip_01, 1);
  EXPECT_EQ(moved.remap_from, 0.5f);
  EXPECT_EQ(moved.remap_to, 0.75f);
  EXPECT_FALSE(moved.show_alpha);
  EXPECT_TRUE(moved.stale && moved.unsaved && moved.graph_exposed && moved.keyframeable && moved.fine_step &&
              moved.texture_options);
  EXPECT_FALSE(moved.multiline);
  EXPECT_EQ(moved.root_material, &root);
  EXPECT_EQ(moved.material, &chosen);
  EXPECT_EQ(moved.curve, &curve);
  EXPECT_EQ(moved.options, kOldOptions);
  EXPECT_EQ(moved.visibility.Evaluate(), CvarVisibilityCondition::Hidden);

  EXPECT_TRUE(source.name.empty() && source.text.empty() && source.label.empty() && source.material_name.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(source.visibility.rule));
  EXPECT_EQ(source.uuid, 77u);
  EXPECT_EQ(source.curve, &curve);
}

}  // namespace

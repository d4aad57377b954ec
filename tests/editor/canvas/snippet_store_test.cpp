// The snippet store against real snippets.json files in a scratch asset folder, and
// pasting into a real graph (also once the program was asked to end: what is pasted is
// still configured, since the exit save writes it).
#include "editor/canvas/snippet_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "editor/canvas/node_canvas.h"
#include "editor/canvas/snippet_fixture.h"
#include "editor/canvas/node_editor.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/core/graph/graph_save.h"
#include "support/child_wait.h"
#include "support/test_components.h"
#include "support/ui_harness.h"
#include "system/event_log.h"
#include "system/file_load_status.h"
#include "system/quit_signal.h"

namespace {

namespace fs = std::filesystem;
using testsupport::UiHarness;

// The entries are added out of order (category 1, then 0, 0 and the ignored 5), so the comparison
// also fixes the order on disk: category 0 first, then 1, with entries inside a category in the
// order they were added.
TEST_F(SnippetsTest, SaveAndLoadRoundTripOverBothCategories) {
  SnippetStore store;
  store.Add(1, {"wind", "{\"components\": []}"});
  store.Add(0, {"gold", "{}"});
  store.Add(0, {"rust", "x\"y"});
  store.Add(5, {"nowhere", "{}"});  // no such category: ignored
  ASSERT_TRUE(ui_save_snippets(store));
  // The snippet's own JSON is stored as a string, not as a nested object, so its quotes are
  // escaped once more: x"y in the store becomes x\"y in the file. The keys come out alphabetically
  // because nlohmann's default object type is sorted. The text ends at the closing brace, with no
  // newline after it.
  const std::string expected =
      "{\n"
      "    \"snippets\": [\n"
      "        {\n"
      "            \"category\": 0,\n"
      "            \"description\": \"gold\",\n"
      "            \"json\": \"{}\"\n"
      "        },\n"
      "        {\n"
      "            \"category\": 0,\n"
      "            \"description\": \"rust\",\n"
      "            \"json\": \"x\\\"y\"\n"
      "        },\n"
      "        {\n"
      "            \"category\": 1,\n"
      "            \"description\": \"wind\",\n"
      "            \"json\": \"{\\\"components\\\": []}\"\n"
      "        }\n"
      "    ]\n"
      "}";
  EXPECT_EQ(testsupport::read_file(file()), expected);

  // A second store, so that what it holds can have come from the file alone.
  SnippetStore loaded;
  ui_load_snippets(&loaded);
  EXPECT_TRUE(loaded.loaded);
  EXPECT_EQ(Descriptions(loaded.lists[0]), (Names{"gold", "rust"}));
  EXPECT_EQ(Descriptions(loaded.lists[1]), (Names{"wind"}));
  EXPECT_EQ(loaded.lists[0][1].json, "x\"y");
  EXPECT_FALSE(fileLoadFailed("projects/global/snippets.json"));

  // Loaded once: a changed file is not read again.
  Write("null");
  // Reading "null" would leave the lists empty, as the next test shows, so two remaining entries
  // prove that a store already marked as loaded is left as it is.
  ui_load_snippets(&loaded);
  EXPECT_EQ(loaded.lists[0].size(), 2u);
}

// An empty store is still saved as a real file, holding the bare JSON value null. The loader has
// to take that as an ordinary empty store and not as a malformed file.
TEST_F(SnippetsTest, EmptyStoreWritesNullAndLoadsEmpty) {
  SnippetStore empty;
  ASSERT_TRUE(ui_save_snippets(empty));
  EXPECT_EQ(testsupport::read_file(file()), "null");
  SnippetStore loaded;
  ui_load_snippets(&loaded);
  EXPECT_TRUE(loaded.lists[0].empty() && loaded.lists[1].empty());
  // SetUp clears the event log, so text found here could only come from this test's save or load.
  EXPECT_TRUE(EventLog::Text().empty()) << EventLog::Text();
  // No file at all: empty too, and nothing to report.
  fs::remove(file());
  // A fresh store is needed here: the one above is already marked as loaded and would not look at
  // the disk again.
  SnippetStore none;
  ui_load_snippets(&none);
  EXPECT_TRUE(none.loaded && none.lists[0].empty());
  EXPECT_TRUE(EventLog::Text().empty()) << EventLog::Text();
}

// A description has to be non-empty, differ from those already in its own category, and belong to
// a real category. Duplicates are looked for per category, with case counting.
TEST_F(SnippetsTest, DescriptionRules) {
  SnippetStore store;
  store.Add(0, {"gold", "{}"});
  EXPECT_FALSE(store.IsDescriptionValid(0, "gold"));
  EXPECT_TRUE(store.IsDescriptionValid(1, "gold")) << "the same description in the other category";
  EXPECT_TRUE(store.IsDescriptionValid(0, "Gold")) << "compared exactly";
  EXPECT_FALSE(store.IsDescriptionValid(0, ""));
  // "new" is neither empty nor taken, so the missing category alone makes it invalid.
  EXPECT_FALSE(store.IsDescriptionValid(kSnippetNoCategory, "new"));
  EXPECT_STREQ(ui_snippet_category_name(0), "Material");
  EXPECT_STREQ(ui_snippet_category_name(1), "Misc");
  // One past the last category gives an empty string and not a null pointer; EXPECT_STREQ tells
  // the two apart.
  EXPECT_STREQ(ui_snippet_category_name(2), "");
}

// There are two kinds of damage. A value of the wrong type ends the load at that element, so
// "later" is lost while "keep" stays. A number that is no category, or a missing key, drops just
// that element, and "later" is still read. Text that does not parse gives nothing, not even the
// intact "keep" before the break.
TEST_F(SnippetsTest, MalformedFilesAreReportedKeepWhatCameBeforeAndAreNotWrittenOver) {
  // Both are valid elements: "keep" stands before the damage, and "later", where a row has it,
  // after. They go to different categories, so each list shows by itself which of them was loaded.
  const std::string keep = R"({"category": 0, "description": "keep", "json": "{}"})";
  const std::string later = R"({"category": 1, "description": "later", "json": "{}"})";
  struct Row {
    const char* what;
    std::string text;
    std::string line;  // after "Malformed snippets file <projects/global/snippets.json>: "
    Names material, misc;
  };
  // Indices in the expected messages count from 0: "keep" is snippets[0], so the damaged element
  // is snippets[1].
  const Row rows[] = {
      {"not JSON", "{\"snippets\": [" + keep + ",", "[json.exception.parse_error", {}, {}},
      {"element not an object", "{\"snippets\": [" + keep + ", 7, " + later + "]}", "snippets[1] is not an object",
       {"keep"}, {}},
      {"description a number",
       "{\"snippets\": [" + keep + R"(, {"category": 0, "description": 5, "json": "{}"}, )" + later + "]}",
       "snippets[1].description is not a string", {"keep"}, {}},
      {"json not a string", "{\"snippets\": [" + keep + R"(, {"category": 0, "description": "d", "json": {}}]})",
       "snippets[1].json is not a string", {"keep"}, {}},
      {"category 5", "{\"snippets\": [" + keep + R"(, {"category": 5, "description": "d", "json": "{}"}, )" + later + "]}",
       "snippets[1].category 5 is neither 0 nor 1; skipped", {"keep"}, {"later"}},
      {"category a string",
       "{\"snippets\": [" + keep + R"(, {"category": "0", "description": "d", "json": "{}"}]})",
       "snippets[1].category is not a number", {"keep"}, {}},
      {"category with a fraction",
       "{\"snippets\": [" + keep + R"(, {"category": 0.5, "description": "d", "json": "{}"}, )" + later + "]}",
       "snippets[1].category 0.5 is neither 0 nor 1; skipped", {"keep"}, {"later"}},
      {"a missing key", "{\"snippets\": [" + keep + R"(, {"category": 0, "json": "{}"}, )" + later + "]}",
       "snippets[1] lacks \"description\"; skipped", {"keep"}, {"later"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The load status and the log outlive a single store, so both are reset for each row;
    // otherwise a row could pass on what the row before it left behind.
    fileLoadStatusResetForTests();
    EventLog::Clear();
    // Removed so that finding it after the save proves this row wrote it. Removing a file that
    // does not exist is no error for fs::remove.
    fs::remove(global_folder() / "snippets.edited.json");
    Write(row.text);
    SnippetStore store;
    // The parser's exception has to be caught inside the loader and turned into the log line.
    ASSERT_NO_THROW(ui_load_snippets(&store));
    const std::string line = "Malformed snippets file <projects/global/snippets.json>: " + row.line;
    EXPECT_NE(EventLog::Text().find(line), std::string::npos) << EventLog::Text();
    EXPECT_TRUE(logged(line));
    EXPECT_EQ(Descriptions(store.lists[0]), row.material);
    EXPECT_EQ(Descriptions(store.lists[1]), row.misc);
    // The file counts as failed even where some of its entries were loaded, since saving those few
    // over it would lose the rest.
    EXPECT_TRUE(fileLoadFailed("projects/global/snippets.json"));

    // "Save" leaves the file alone and puts the store beside it.
    ASSERT_TRUE(ui_save_snippets(store));
    EXPECT_EQ(testsupport::read_file(file()), row.text);
    EXPECT_TRUE(fs::exists(global_folder() / "snippets.edited.json"));
    EXPECT_NE(EventLog::Text().find("Not saving projects/global/snippets.json"), std::string::npos);
  }
}

// A category is a number: 1.0 is 1, as another writer may store it. Such a file loads
// whole, so "Save" writes over it.
TEST_F(SnippetsTest, ACategoryWrittenAsAFloatIsThatCategory) {
  Write(R"({"snippets": [{"category": 1.0, "description": "wind", "json": "{}"},
      {"category": 0.0, "description": "gold", "json": "{}"}]})");
  // The file lists category 1 before category 0, while the saved file is ordered by category, so
  // "gold" is expected first after the save.
  SnippetStore store;
  ui_load_snippets(&store);
  EXPECT_EQ(Descriptions(store.lists[0]), Names{"gold"});
  EXPECT_EQ(Descriptions(store.lists[1]), Names{"wind"});
  EXPECT_FALSE(fileLoadFailed("projects/global/snippets.json"));
  EXPECT_TRUE(EventLog::Text().empty()) << EventLog::Text();
  ASSERT_TRUE(ui_save_snippets(store));
  const nlohmann::json saved = nlohmann::json::parse(testsupport::read_file(file()));
  EXPECT_EQ(saved["snippets"][0]["category"], 0);
  EXPECT_EQ(saved["snippets"][1]["category"], 1);
  // No file beside it: the save went to snippets.json itself.
  EXPECT_FALSE(fs::exists(global_folder() / "snippets.edited.json"));
}

// The file belongs to the "global" project: without one there is nothing to read (a file
// in the usual folder is not taken for it) and nowhere to save, which "Save" reports.
TEST_F(SnippetsTest, WithoutAGlobalProjectNothingIsReadAndSavingReportsIt) {
  const std::string text = R"({"snippets": [{"category": 0, "description": "gold", "json": "{}"}]})";
  Write(text);
  // Cleared only after Write, so a readable file with a valid entry lies in the usual folder and
  // an empty result cannot be put down to a missing file.
  GlobalProject = nullptr;
  EXPECT_EQ(ui_snippets_path(), "");
  SnippetStore store;
  ui_load_snippets(&store);
  // Having nothing to read still counts as loaded.
  EXPECT_TRUE(store.loaded);
  EXPECT_TRUE(store.lists[0].empty() && store.lists[1].empty());
  store.Add(1, {"wind", "{}"});
  EXPECT_FALSE(ui_save_snippets(store));
  const std::string line = "Failed to save snippets file <snippets.json>: there is no \"global\" project";
  EXPECT_NE(EventLog::Text().find(line), std::string::npos) << EventLog::Text();
  EXPECT_TRUE(logged(line));
  EXPECT_EQ(testsupport::read_file(file()), text);
  // With an empty project path, the bare file name could end up directly in the asset folder;
  // nothing may be written there.
  EXPECT_FALSE(fs::exists(dir_ / "assets/snippets.json"));
}

TEST_F(SnippetsTest, AWriteThatFailsIsReportedAndTheStoreStays) {
  // A regular file takes the folder's place, so opening a path below it fails whatever rights the
  // user running the tests has.
  fs::remove_all(global_folder());
  std::ofstream(global_folder(), std::ios::binary) << "a file where the folder should be";
  SnippetStore store;
  store.Add(0, {"gold", "{}"});
  EXPECT_FALSE(ui_save_snippets(store));
  const std::string line = "Failed to save snippets file <projects/global/snippets.json>";
  EXPECT_NE(EventLog::Text().find(line), std::string::npos) << EventLog::Text();
  EXPECT_TRUE(logged(line));
  EXPECT_EQ(Descriptions(store.lists[0]), Names{"gold"});
}

TEST_F(SnippetsTest, PastingTwiceMakesTwoSelectedGroupsWithFreshUuidsAndTheLayoutKept) {
  UiHarness ui;
  NodeCanvas::Initialize();
  NodeCanvasContext* canvas = NodeCanvas::CreateContext();
  NodeCanvas::SetCurrentContext(canvas);
  UI::NodeEditor editor;
  auto* before = new TestComponent("before");
  CurrentRoot->AddComponent(before);
  // The selection is kept in two places, the editor's set of ids and the canvas, so the earlier
  // selection is entered in both.
  editor.selected_ids.insert(before->instance_id);
  NodeCanvas::SelectNode(before->instance_id);

  const Snippet snippet = MakeSnippet("pair");
  ComponentGroup* first = ui_paste_snippet(snippet, &editor);
  ComponentGroup* second = ui_paste_snippet(snippet, &editor);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(CurrentRoot->child_groups, (std::vector<ComponentGroup*>{first, second}));
  // Seeded with the uuids stored in the snippet. An insert then fails if a paste keeps 101 or 102,
  // and also if the second paste repeats a uuid of the first.
  std::unordered_set<uint64_t> uuids{101, 102};
  std::unordered_set<int32_t> expected_selection{before->instance_id};
  for (ComponentGroup* group : {first, second}) {
    EXPECT_EQ(group->name, "pair");
    ASSERT_EQ(group->components.size(), 2u);
    auto* a = static_cast<TestComponent*>(group->components[0]);
    auto* b = static_cast<TestComponent*>(group->components[1]);
    EXPECT_TRUE(uuids.insert(a->uuid).second && uuids.insert(b->uuid).second) << "fresh uuids";
    // The top-left of the two (x of a, y of b) lands at (400, 200).
    EXPECT_EQ(a->node_position[0], 400.0f);
    // Both components move by the same offset. The smallest x is 700 and the smallest y is 300, so
    // the offset is (-300, -100): a goes from (700, 350) to (400, 250), and b from (760, 300) to
    // (460, 200).
    EXPECT_EQ(a->node_position[1], 250.0f);
    EXPECT_EQ(b->node_position[0], 460.0f);
    EXPECT_EQ(b->node_position[1], 200.0f);
    // The canvas holds its own node positions, which have to agree with the component's.
    EXPECT_EQ(NodeCanvas::GetNodePos(b->instance_id).x, 460.0f);
    // The stored link names the output id of the original a; after the paste it has to name the
    // output of the a in the same group.
    EXPECT_EQ(b->all_inputs[0]->connections, std::vector<int32_t>{a->out->id}) << "links inside the snippet";
    expected_selection.insert(a->instance_id);
    expected_selection.insert(b->instance_id);
  }
  EXPECT_EQ(editor.selected_ids, expected_selection) << "both pastes selected, the earlier selection kept";
  // One node selected earlier plus two from each of the two pastes.
  EXPECT_EQ(NodeCanvas::NumSelectedNodes(), 5);

  // A snippet whose text is null has no components: the paste returns null and leaves no empty
  // group in the graph.
  EXPECT_EQ(ui_paste_snippet({"nothing", "null"}, &editor), nullptr);
  EXPECT_EQ(CurrentRoot->child_groups.size(), 2u);
  NodeCanvas::DestroyContext(canvas);
  NodeCanvas::Shutdown();
}

// A quit signal (the editor closing at SIGTERM, whose exit save writes the graph) before
// a paste is resolved: the pasted components still take the values the snippet stored.
// The signal cannot be taken back, so the paste runs in a child process, which writes
// what it pasted as the save would.
TEST_F(SnippetsTest, APasteAfterAQuitSignalConfiguresWhatItPastes) {
  auto* a = new TestComponent("a");
  auto* b = new TestComponent("b");
  // Both values are exact in binary, so they survive the way from float through JSON text to
  // double and can be compared for equality at the end.
  a->amount.value[0] = 0.125f;  // the default is 0.5
  b->amount.value[0] = 0.75f;
  b->all_inputs[0]->connections = {a->out->id};
  const Snippet snippet{"pair", SerializeComponents({a, b})};
  // The originals are gone before the paste, which has just the snippet's text to work from.
  delete a;
  delete b;
  const fs::path pasted = dir_ / "pasted.json";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The handler has to be in place before the raise: by default SIGTERM would kill the child,
    // and the parent would see a signal instead of an exit code.
    quit_signal_install();
    raise(SIGTERM);  // the first signal only asks the program to end
    ComponentGroup* group = quit_signal_received() ? ui_paste_snippet(snippet, nullptr) : nullptr;
    // Code 3 means that nothing was pasted, or that the signal was not noted. _exit ends the child
    // here, without going back into the test runner it copied from the parent.
    if (!group) _exit(3);
    // The temporary stream is flushed and closed at the end of this statement. That matters
    // because _exit does not flush C++ streams.
    std::ofstream(pasted, std::ios::binary) << SerializeComponents(group->components);
    _exit(0);
  }
  int status = 0;
  ASSERT_TRUE(testsupport::wait_child_or_kill(child, std::chrono::seconds(30), status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  const nlohmann::json saved = nlohmann::json::parse(testsupport::read_file(pasted));
  std::map<std::string, double> amounts;
  for (const nlohmann::json& component : saved["components"]) {
    for (const nlohmann::json& variable : component["variables"]["variables"]) {
      if (variable["name"] == "amount") amounts[component["name"]] = variable["value"]["v"].get<double>();
    }
  }
  // A component left unconfigured would show the default 0.5 here, and a missing one would leave
  // its name out of the map.
  EXPECT_EQ(amounts, (std::map<std::string, double>{{"a", 0.125}, {"b", 0.75}}));
}

}  // namespace

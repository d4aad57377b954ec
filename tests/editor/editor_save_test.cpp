// Saves the user asks for in the editor: a project file that did not load whole stays as
// it is on disk, and the text goes beside it instead, with one warning.
#include "editor/editor_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_test.h"
#include "support/text_count.h"
#include "system/event_log.h"
#include "system/file_load_status.h"

namespace {

namespace fs = std::filesystem;

class EditorSaveTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    EventLog::Clear();
    fs::create_directories(dir_ / "assets/projects/p");
  }
  void TearDown() override {
    EventLog::Clear();
    ScratchTest::TearDown();
  }
};

TEST_F(EditorSaveTest, AFileThatDidNotLoadWholeIsKeptAndTheEditsGoBesideIt) {
  struct Case {
    const char* label;
    const char* path;
    const char* failed_reason;  // null: loaded whole
    const char* written;        // asset-relative
  };
  const Case cases[] = {
      {"loaded whole: written in place", "projects/p/sequencer.json", nullptr, "projects/p/sequencer.json"},
      {"not loaded whole: beside it", "projects/p/graph.json", "not JSON", "projects/p/graph.edited.json"},
      {"a stem with dots keeps them", "projects/p/a.b.json", "an element skipped", "projects/p/a.b.edited.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path original = dir_ / "assets" / c.path;
    testsupport::write_file(original, "{ \"as\": \"on disk\" }");
    if (c.failed_reason) fileLoadMarkFailed(c.path, c.failed_reason);
    log_reset_for_tests();
    EventLog::Clear();

    std::string sibling;
    EXPECT_EQ(editor_save_allowed(c.path, &sibling), c.failed_reason == nullptr);
    ASSERT_TRUE(editor_save_text(c.path, "{ \"edited\": 1 }"));
    EXPECT_EQ(testsupport::read_file(dir_ / "assets" / c.written), "{ \"edited\": 1 }");
    EXPECT_TRUE(testsupport::temporaries_beside(dir_ / "assets" / c.written).empty());
    if (!c.failed_reason) {
      EXPECT_EQ(EventLog::Text(), "");
      EXPECT_FALSE(logged("Not saving"));
      continue;
    }
    EXPECT_EQ(sibling, c.written);
    EXPECT_EQ(testsupport::read_file(original), "{ \"as\": \"on disk\" }") << "the user's file stays";
    const std::string warning = std::string("Not saving ") + c.path + ": it did not load whole in this run (" +
                                c.failed_reason + "); saved to " + c.written + " instead";
    EXPECT_TRUE(logged(warning)) << log_text();
    EXPECT_EQ(EventLog::Text(), warning + "\n");
  }
}

// A copy an earlier session left ("graph.edited.json", "graph.edited-2.json") holds edits
// still to be merged: this run's edits take the next free name and keep it for the run,
// and the earlier copies stay byte for byte; start-up names each copy in one line.
TEST_F(EditorSaveTest, AnEarlierSessionsCopyIsNeverWrittenOverAndEachIsNamedAtStart) {
  const fs::path folder = dir_ / "assets/projects/p";
  testsupport::write_file(folder / "graph.json", "{ \"as\": \"on disk\" }");
  testsupport::write_file(folder / "graph.edited.json", "first session");
  testsupport::write_file(folder / "graph.edited-2.json", "second session");
  fileLoadMarkFailed("projects/p/graph.json", "not JSON");

  for (const char* text : {"{ \"edited\": 1 }", "{ \"edited\": 2 }"}) {
    ASSERT_TRUE(editor_save_text("projects/p/graph.json", text));
    EXPECT_EQ(testsupport::read_file(folder / "graph.edited-3.json"), text);
  }
  EXPECT_EQ(testsupport::read_file(folder / "graph.edited.json"), "first session");
  EXPECT_EQ(testsupport::read_file(folder / "graph.edited-2.json"), "second session");
  EXPECT_EQ(testsupport::read_file(folder / "graph.json"), "{ \"as\": \"on disk\" }");
  EXPECT_FALSE(fs::exists(folder / "graph.edited-4.json"));

  // What start-up reports: the copies, and nothing of names that only look alike.
  for (const char* name : {"resources.edited-10.json", "notes.edited.txt", "graph.edited-.json", "graph.edited-x.json",
                           "graph.edited-02.json", ".edited.json", "graph.editedjson", "graph.json.edited.json.tmp"})
    testsupport::write_file(folder / name, "");
  fs::create_directories(folder / "folder.edited.json");
  log_reset_for_tests();
  EventLog::Clear();
  editor_report_unmerged_copies("projects/p");
  const std::string line = "An unmerged copy of <projects/p/";
  const std::string expected = line + "graph.json> is there: <projects/p/graph.edited-2.json>; merge it by hand\n" +
                               line + "graph.json> is there: <projects/p/graph.edited-3.json>; merge it by hand\n" +
                               line + "graph.json> is there: <projects/p/graph.edited.json>; merge it by hand\n" +
                               line + "resources.json> is there: <projects/p/resources.edited-10.json>; merge it by hand\n";
  EXPECT_EQ(EventLog::Text(), expected);
  EXPECT_EQ(testsupport::count_of(log_text(), line), 4u) << log_text();
}

TEST_F(EditorSaveTest, AFolderThatCannotBeWrittenFailsWithAnError) {
  EXPECT_FALSE(editor_save_text("projects/missing/graph.json", "{}"));
  EXPECT_TRUE(logged("Failed to save <projects/missing/graph.json>")) << log_text();
  EXPECT_FALSE(fs::exists(dir_ / "assets/projects/missing"));
}

}  // namespace

// Saves the user asks for in the editor: a project file that did not load whole stays as
// it is on disk, and the text goes beside it instead, with one warning.
#include "editor/editor_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_test.h"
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

TEST_F(EditorSaveTest, AFolderThatCannotBeWrittenFailsWithAnError) {
  EXPECT_FALSE(editor_save_text("projects/missing/graph.json", "{}"));
  EXPECT_TRUE(logged("Failed to save <projects/missing/graph.json>")) << log_text();
  EXPECT_FALSE(fs::exists(dir_ / "assets/projects/missing"));
}

}  // namespace

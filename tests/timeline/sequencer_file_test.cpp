// sequencer.json through the timeline's file stand-in: what Load takes into a project's
// row, what it refuses (and then marks as not loaded whole), and that Save writes back
// everything of the file it does not model.
#include "timeline/sequencer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/project_context.h"
#include "support/scratch_test.h"
#include "system/file_load_status.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;
using Ranges = std::vector<FrameRange>;

constexpr int kMax = std::numeric_limits<int>::max();
// A project without a stored row has the one range a new row gets.
const Ranges kNewRow = {{0, 300}};

class SequencerFileTest : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    project_contexts_reset_for_tests();
    sequencer_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectList.push_back(project_);
    ProjectContext::MakeCurrent(project_);
  }
  void TearDown() override {
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    ScratchTest::TearDown();
  }
  Ranges ranges_now() { return Sequencer::GetSequenceItemForProject(project_)->ranges; }
  ProjectContext* project_ = nullptr;
};

// Every frame number is a 32-bit integer or it is not taken: the row keeps what it had,
// the error names the key, and the file counts as not loaded whole.
TEST_F(SequencerFileTest, FramesThatAreNotThirtyTwoBitIntegersAreRefusedNeverWrapped) {
  struct Row {
    const char* label;
    std::string text;
    Ranges ranges;       // the row afterwards
    const char* error;   // in the log; null: none
  } rows[] = {
      {"ranges", R"({"projects": [{"name": "p", "ranges": [{"frame_start": 40, "frame_end": 90},
          {"frame_start": 100, "frame_end": 2147483647}]}]})", {{40, 90}, {100, kMax}}, nullptr},
      {"older pair", R"({"projects": [{"name": "p", "frame_start": -5, "frame_end": 7}]})", {{-5, 7}}, nullptr},
      {"other project only", R"({"projects": [{"name": "q", "frame_start": 1, "frame_end": 2}]})", kNewRow,
       nullptr},
      {"end past 32 bits", R"({"projects": [{"name": "p", "ranges": [{"frame_start": 0, "frame_end": 99999999999}]}]})",
       kNewRow, R"("frame_end" of project <p> is out of range (99999999999); not taken)"},
      {"start below 32 bits", R"({"projects": [{"name": "p", "ranges": [{"frame_start": -2147483649, "frame_end": 3}]}]})",
       kNewRow, R"("frame_start" of project <p> is out of range (-2147483649); not taken)"},
      {"one good range before a bad one",
       R"({"projects": [{"name": "p", "ranges": [{"frame_start": 1, "frame_end": 2}, {"frame_start": 3, "frame_end": 18446744073709551615}]}]})",
       kNewRow, R"("frame_end" of project <p> is out of range (18446744073709551615))"},
      {"older pair past 32 bits", R"({"projects": [{"name": "p", "frame_start": 0, "frame_end": 4294967296}]})",
       kNewRow, R"("frame_end" of project <p> is out of range)"},
      {"fraction", R"({"projects": [{"name": "p", "ranges": [{"frame_start": 0, "frame_end": 12.5}]}]})", kNewRow,
       R"("frame_end" of project <p> must be an integer; not taken)"},
      {"text", R"({"projects": [{"name": "p", "ranges": [{"frame_start": "0", "frame_end": 5}]}]})", kNewRow,
       R"("frame_start" of project <p> must be an integer)"},
      {"end missing", R"({"projects": [{"name": "p", "ranges": [{"frame_start": 0}]}]})", kNewRow,
       R"("frame_end" of project <p> is missing)"},
      {"ranges not a list", R"({"projects": [{"name": "p", "ranges": {"frame_start": 0}}]})", kNewRow,
       R"("ranges" of project <p> must be an array)"},
      {"projects not a list", R"({"projects": {"name": "p"}})", kNewRow, R"("projects" must be an array)"},
      {"global not an object", R"({"global": [], "projects": [{"name": "p", "frame_start": 3, "frame_end": 4}]})",
       {{3, 4}}, R"("global" must be an object)"},
      {"stray comma", R"({"global": {}, "projects": [],})", kNewRow, "Failed to parse sequencer file"},
  };
  for (const Row& row : rows) {
    sequencer_reset_for_tests();
    fileLoadStatusResetForTests();
    log_reset_for_tests();
    write_file(dir_ / "assets/projects/p/sequencer.json", row.text);
    SequencerManager::Load(project_->SequencerPath());
    EXPECT_EQ(ranges_now(), row.ranges) << row.label;
    if (row.error) {
      EXPECT_TRUE(logged(row.error)) << row.label << "\n" << log_text();
      EXPECT_TRUE(logged("projects/p/sequencer.json")) << row.label;
    }
    EXPECT_EQ(fileLoadFailed(project_->SequencerPath()), row.error != nullptr) << row.label;
  }
}

TEST_F(SequencerFileTest, SaveWritesTheRowsAndKeepsWhatItDoesNotModel) {
  ProjectContext* other = ProjectContext::Create("o");
  ProjectList.push_back(other);
  write_file(dir_ / "assets/projects/p/sequencer.json", R"({
    "global": {"audio_track_name": "song.mp3", "frame_end": 31000},
    "projects": [
        {"name": "gone", "ranges": [{"frame_start": 5, "frame_end": 6}]},
        {"name": "p", "note": "kept", "ranges": [{"frame_start": 40, "frame_end": 90}]},
        "not an entry"
    ],
    "tracks": [1, 2]
})");
  ASSERT_TRUE(SequencerManager::Load(project_->SequencerPath()));
  Sequencer::GetSequenceItemForProject(project_)->ranges = {{10, 20}};
  Sequencer::GetSequenceItemForProject(other)->ranges = {};
  ASSERT_TRUE(SequencerManager::Save((dir_ / "assets/projects/p/sequencer.json").string()));
  EXPECT_EQ(read_file(dir_ / "assets/projects/p/sequencer.json"), R"({
    "global": {
        "audio_track_name": "song.mp3",
        "frame_end": 31000
    },
    "projects": [
        {
            "name": "gone",
            "ranges": [
                {
                    "frame_end": 6,
                    "frame_start": 5
                }
            ]
        },
        {
            "name": "p",
            "note": "kept",
            "ranges": [
                {
                    "frame_end": 20,
                    "frame_start": 10
                }
            ]
        },
        "not an entry",
        {
            "name": "o"
        }
    ],
    "tracks": [
        1,
        2
    ]
})");
}

}  // namespace

// sequencer.json: what Save writes (format, settings, ranges, keyframes), that Load
// takes back exactly that, the defaults and the older project form, the warnings for
// unknown uuids, the malformed files that are refused whole, and the settings a player
// run writes back.
#include "timeline/sequencer_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/component_group.h"
#include "support/process_io.h"
#include "support/test_dirs.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/file_load_status.h"
#include "timeline/timeline_fixture.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;
using Ranges = std::vector<FrameRange>;

// The settings the file holds, as the program sees them.
struct Settings {
  // settings_now and the brace lists in the tests fill these members by position. Swapping two
  // members of one type would still compile and silently exchange their values, so a reordering
  // has to be carried into settings_now and into each list of values.
  bool export_time_to_global, export_variables;
  int frame_count, current_frame, loop_start, loop_end;
  bool loop_enabled;
  int view_first_frame;
  float view_zoom;
  std::string audio_track_name;
  bool preview_selected_project, auto_keyframes;
  // Compares member by member, the zoom included, with exact float equality. A zoom such as 0.37f
  // must therefore come back from the file's decimal text as the very same float.
  bool operator==(const Settings&) const = default;
};

// Gathers one snapshot from two places: fields of the Sequence object and static members of
// Sequencer. A check that looked at the Sequence alone would miss the variable export, the audio
// track, the project preview and Auto Keyframes.
Settings settings_now() {
  const Sequence& s = Sequencer::GetSequence();
  return {s.exportTimeToGlobal, Sequencer::ExportVariables, s.frameCount,   s.currentFrame,
          s.loopStart,          s.loopEnd,                   s.loopEnabled, s.viewFirstFrame,
          s.viewZoom,           Sequencer::AudioTrackName,   Sequencer::PreviewSelectedProject,
          Sequencer::AutoKeyframes};
}

// The inverse of settings_now, assigning straight to the live state without any range check. Tests
// use that to plant values such as a frame count of -5 and see how the writer handles them.
void set_settings(const Settings& to) {
  Sequence& s = Sequencer::GetSequence();
  s.exportTimeToGlobal = to.export_time_to_global;
  Sequencer::ExportVariables = to.export_variables;
  s.frameCount = to.frame_count;
  s.currentFrame = to.current_frame;
  s.loopStart = to.loop_start;
  s.loopEnd = to.loop_end;
  s.loopEnabled = to.loop_enabled;
  s.viewFirstFrame = to.view_first_frame;
  s.viewZoom = to.view_zoom;
  Sequencer::AudioTrackName = to.audio_track_name;
  Sequencer::PreviewSelectedProject = to.preview_selected_project;
  Sequencer::AutoKeyframes = to.auto_keyframes;
}

// Adds to the timeline fixture a way to load and save as a given project and a text form of its
// tracks. Load and Save work on the current project, so both helpers switch to the project first
// and leave it current afterwards; a test that goes on with another project has to switch again.
class SequencerFileTest : public TimelineTest {
 protected:
  // Some tests store a player's command line. Putting the editor's "-ui" back before the base
  // class cleans up keeps that choice from reaching the next test.
  void TearDown() override {
    cmdline_store({"solvane", "-ui"});
    TimelineTest::TearDown();
  }
  // A file of the project's folder under the asset base folder.
  std::filesystem::path FileOf(const ProjectContext* project) const { return dir_ / "assets" / project->SequencerPath(); }
  // Load gets the path relative to the asset base folder and finds the file there, whereas SaveAs
  // has to pass Save the full path from FileOf.
  bool LoadAs(ProjectContext* project) {
    ProjectContext::MakeCurrent(project);
    return SequencerManager::Load(project->SequencerPath());
  }
  // Creates the project's folder first, because Save fails when the folder is absent. It returns
  // the bytes read back from disk, so comparisons cover what was really written and not a text
  // held in memory.
  std::string SaveAs(ProjectContext* project) {
    ProjectContext::MakeCurrent(project);
    std::filesystem::create_directories(FileOf(project).parent_path());
    EXPECT_TRUE(SequencerManager::Save(FileOf(project).string()));
    return read_file(FileOf(project));
  }
  // Every track of the project's components, in graph and variable order.
  static std::string Tracks(ProjectContext* project) {
    // Default stream formatting keeps six significant digits, so two values that differ beyond
    // that look alike here. Tests that need exact values also compare the bytes of the saved
    // files.
    std::ostringstream out;
    for (auto it = ComponentTreeIterator::begin(project->root.get()); it.valid(); ++it) {
      // The callback returns false on both paths, for a variable without a track as well as for
      // one just printed, so that the walk goes on to the next variable.
      CvarTreeAnyVariable((*it)->GetVariablesNode(), [&](Cvar* variable) {
        const KeyframeTrack* track = Sequencer::FindTrack(variable);
        if (!track) return false;
        // The four flags print as digits in the order active, interpolated, linear, spherical:
        // "1110" is a track with the first three on and spherical off. The owner digit is 1 when
        // the track's stored uuid matches the component it was found under.
        out << (*it)->name << "/" << variable->name << " " << track->active << track->interpolated << track->linear
            << track->spherical << " owner " << (track->ownerUuid == (*it)->uuid) << " project "
            << track->project->name << ":";
        // A keyframe prints as frame, four values, then ease-in and ease-out as two digits: "[30 3
        // 0 0 0 10]" is frame 30, value 3 0 0 0, easing in but not out. Keyframes are printed in
        // stored order, so the text also shows whether they are sorted.
        for (const Keyframe& k : track->keyframes) {
          out << " [" << k.frame << " " << k.value[0] << " " << k.value[1] << " " << k.value[2] << " " << k.value[3]
              << " " << k.easeIn << k.easeOut << "]";
        }
        out << "\n";
        return false;
      });
    }
    return out.str();
  }
  // Changes the flags of a track that must already exist. FindTrack gives null for a variable
  // without keyframes, so call SetKey on the variable first.
  static void Track(AnimatedComponent* component, Cvar* variable, bool active, bool interpolated, bool linear,
                    bool spherical) {
    KeyframeTrack* track = Sequencer::FindTrack(variable);
    track->active = active;
    track->interpolated = interpolated;
    track->linear = linear;
    track->spherical = spherical;
    (void)component;
  }
};

TEST_F(SequencerFileTest, SaveWritesSortedKeysWithTwoSpacesAndEaseFlagsOnlyWhenSet) {
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  AnimatedComponent* keyed = AddComponent(a, "keyed");
  AnimatedComponent* plain = AddComponent(a, "plain");
  keyed->uuid = 11;
  plain->uuid = 12;
  keyed->level.uuid = 101;
  ProjectContext::MakeCurrent(a);
  // The later frame is set first, yet the expected text lists frame 10 before frame 20, which
  // shows that the output follows the frames and not the order of the calls.
  SetKey(keyed, &keyed->level, 20, -2);
  SetKey(keyed, &keyed->level, 10, 1.5f);
  Sequencer::SetKeyframeEaseIn(&keyed->level, 10, true);
  Sequencer::SetKeyframeEaseOut(&keyed->level, 20, true);
  // Two flags on and two off: the expected text holds all four, so false is written out too,
  // unlike the ease flags, which appear only when true.
  Track(keyed, &keyed->level, true, false, true, false);
  Sequencer::GetProjectRow(a)->ranges = {{40, 90}};
  // With its ranges empty, B is expected as a bare name without a "ranges" key. The reader takes
  // that form as no ranges, so the two sides must stay in step.
  Sequencer::GetProjectRow(b)->ranges = {};
  // The frame count of -5 is saved as "frame_end" in its unsigned 32-bit reading: 4294967296 - 5 =
  // 4294967291. The other values differ from one another where their types allow it, so a setting
  // written under the wrong key would show.
  set_settings({true, true, -5, 42, 100, 200, true, 7, 2.5f, "song.mp3", true, false});

  // Compared as raw text, not as parsed JSON, so indentation, key order and the ".0" on whole
  // floats are part of the check. A change to any of them breaks this test even if the file still
  // loads.
  EXPECT_EQ(SaveAs(a), R"({
  "components": [
    {
      "cvars": [
        {
          "active": true,
          "interpolated": false,
          "keyframes": [
            {
              "ease_in": true,
              "frame": 10,
              "v0": 1.5,
              "v1": 0.0,
              "v2": 0.0,
              "v3": 0.0
            },
            {
              "ease_out": true,
              "frame": 20,
              "v0": -2.0,
              "v1": 0.0,
              "v2": 0.0,
              "v3": 0.0
            }
          ],
          "linear": true,
          "spherical": false,
          "uuid": 101
        }
      ],
      "uuid": 11
    },
    {
      "uuid": 12
    }
  ],
  "global": {
    "audio_track_name": "song.mp3",
    "auto_keyframe_enabled": false,
    "export_time_to_global": true,
    "export_variables": true,
    "frame_current": 42,
    "frame_end": 4294967291,
    "frame_start": 0,
    "loop_enabled": true,
    "loop_end": 200,
    "loop_start": 100,
    "preview_selected_layer": true,
    "view_frame_range": 2.5,
    "view_frame_start": 7
  },
  "projects": [
    {
      "name": "A",
      "ranges": [
        {
          "frame_end": 90,
          "frame_start": 40
        }
      ]
    },
    {
      "name": "B"
    }
  ]
})");
  // Setting a keyframe had already made a row for "keyed", while "plain" has none until the save
  // adds it. The save logs a line for the component it adds.
  EXPECT_TRUE(logged("Adding new component to the sequencer:plain"));
  EXPECT_FALSE(logged("Adding new component to the sequencer:keyed")) << "its row was made for the display";
}

TEST_F(SequencerFileTest, SavedFilesLoadBackToTheSameBytes) {
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  AnimatedComponent* first = AddComponent(a, "first");
  AnimatedComponent* second = AddComponent(a, "second", a->root->AddGroup("group"));
  AddComponent(a, "still");
  AnimatedComponent* other = AddComponent(b, "other");
  ProjectContext::MakeCurrent(a);
  // Every flag combination that differs from a new track, on variables of both branches.
  SetKey(first, &first->level, 0, 0.1f);
  // Two keyframes on one variable, neither value a short binary fraction in the case of 0.1f, so
  // the writer must print enough digits for the float to return unchanged.
  SetKey(first, &first->level, 350, 7.25f);
  Sequencer::SetKeyframeEaseOut(&first->level, 0, true);
  Track(first, &first->level, false, true, false, false);
  SetKey(first, &first->position, 12, 1, 2, 3);
  Track(first, &first->position, true, false, false, false);
  SetKey(first, &first->rotation, 5, 10, 20, 30);
  // The value 1e-7f puts a very small number, usually printed with an exponent, through the writer
  // and the reader.
  SetKey(first, &first->rotation, 95, -10, 200, 1e-7f);
  Track(first, &first->rotation, true, true, false, true);
  SetKey(second, &second->tint, 7, 1, 0.5f, 0.25f, 0.125f);
  Sequencer::SetKeyframeEaseIn(&second->tint, 7, true);
  Sequencer::SetKeyframeEaseOut(&second->tint, 7, true);
  Track(second, &second->tint, true, true, true, true);
  ProjectContext::MakeCurrent(b);
  SetKey(other, &other->level, 3, 3);
  // The last range of A ends before it starts, and B's starts below zero. Both must come back as
  // they are: saving and loading neither sorts, swaps nor clamps ranges.
  Sequencer::GetProjectRow(a)->ranges = {{0, 299}, {600, 700}, {650, 640}};
  Sequencer::GetProjectRow(b)->ranges = {{-20, 5}};
  // These values sit at the edges of what an int field takes: negative frames, a loop start of -5
  // that is stored unsigned, and 2147483647, the largest int, as the loop end.
  set_settings({false, true, 31000, -3, -5, 2147483647, false, -40, 0.37f, "music/track one.mp3", false, true});

  const std::string saved_a = SaveAs(a);
  const std::string saved_b = SaveAs(b);
  const std::string tracks_a = Tracks(a);
  const Settings settings = settings_now();

  // Clears the timeline so that what is checked below has to come from the files. The component
  // graph stays, and with it the uuids by which the loader finds its variables again.
  sequencer_reset_for_tests();
  ASSERT_TRUE(LoadAs(a));
  // Both files were saved from the same settings, so loading B after A leaves the settings as A's
  // file gave them, and the comparison below does not depend on the order.
  ASSERT_TRUE(LoadAs(b));
  EXPECT_EQ(settings_now(), settings);
  EXPECT_EQ(Tracks(a), tracks_a);
  EXPECT_EQ(Sequencer::GetProjectRow(a)->ranges, (Ranges{{0, 299}, {600, 700}, {650, 640}}));
  EXPECT_EQ(SaveAs(a), saved_a);
  EXPECT_EQ(SaveAs(b), saved_b);
  EXPECT_NE(saved_a.find("\"loop_start\": 4294967291"), std::string::npos) << "-5 as its unsigned reading";
  // The ranges under "projects" also have a "frame_start" key. Including the line break and the
  // following "loop_enabled" key ties the match to the one inside "global".
  EXPECT_NE(saved_a.find("\"frame_start\": 0,\n    \"loop_enabled\""), std::string::npos) << "in \"global\"";
}

TEST_F(SequencerFileTest, MissingSettingsTakeTheirDefaultsAndAFileWithoutGlobalKeepsThem) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  // Each value differs from what the second file below leads to, for instance 500 frames against
  // 300 and zoom 0.3 against 0.4. A setting that the load failed to touch would therefore be
  // noticed.
  const Settings before{true, true, 500, 9, 1, 2, true, 3, 0.3f, "a.mp3", true, false};
  set_settings(before);
  Sequencer::GetProjectRow(p)->ranges = {{5, 6}};

  // "projects" is present but has no entry for p, and that too must leave the row's range {5, 6}
  // alone; the range check further down covers both loads.
  write_file(FileOf(p), R"({"components": [], "projects": []})");
  ASSERT_TRUE(LoadAs(p));
  EXPECT_EQ(settings_now(), before) << "no \"global\": every setting as it was";

  // Holds just the four settings a "global" object may not lack. Leaving out any of them makes the
  // file malformed, while the rest fall back to defaults.
  write_file(FileOf(p), R"({"global": {"frame_end": 300, "frame_current": 0, "loop_start": 0, "loop_end": 0}})");
  ASSERT_TRUE(LoadAs(p));
  EXPECT_EQ(settings_now(), (Settings{false, false, 300, 0, 0, 0, false, 0, 0.4f, "", false, true}))
      << "zoom 0.4 and Auto Keyframes on when missing";
  EXPECT_EQ(Sequencer::GetProjectRow(p)->ranges, (Ranges{{5, 6}})) << "no \"projects\": the row as it was";
  // Neither file has keyframes for the component, and loading must not leave an empty track
  // behind.
  EXPECT_EQ(Sequencer::FindTrack(&component->level), nullptr);
}

TEST_F(SequencerFileTest, TheProjectsOwnEntryGivesItsRangesInTheNewerOrTheOlderForm) {
  ProjectContext* p = AddProject("p");
  // One case: the row's ranges before the load, the text placed inside the "projects" array, and
  // the ranges expected afterwards.
  struct Row {
    const char* label;
    Ranges before;
    const char* entries;
    Ranges after;
  } rows[] = {
      {"ranges replace the row's", {{1, 2}, {3, 4}}, R"({"name": "p", "ranges": [{"frame_start": 7, "frame_end": 8}]})",
       {{7, 8}}},
      {"older pair: the first range", {{0, 300}, {400, 500}}, R"({"name": "p", "frame_start": 120, "frame_end": 480})",
       {{120, 480}, {400, 500}}},
      {"older pair on a row without ranges adds one", {}, R"({"name": "p", "frame_start": 120, "frame_end": 480})",
       {{120, 480}}},
      {"neither: the writer's row without ranges", {{1, 2}}, R"({"name": "p"})", {}},
      {"an empty list", {{1, 2}}, R"({"name": "p", "ranges": []})", {}},
      {"ranges win over the pair", {{1, 2}}, R"({"name": "p", "frame_start": 5, "frame_end": 6, "ranges": []})", {}},
      {"other projects' entries are not read", {{1, 2}}, R"({"name": "q", "ranges": []})", {{1, 2}}},
      {"the first entry of the name", {{1, 2}},
       R"({"name": "p", "ranges": [{"frame_start": 9, "frame_end": 9}]}, {"name": "p", "ranges": []})", {{9, 9}}},
  };
  for (const Row& row : rows) {
    // Sets the starting ranges anew for each case. All cases share one project row, so without
    // this the result of one would become the start of the next.
    Sequencer::GetProjectRow(p)->ranges = row.before;
    // The entries are spliced in between the brackets as text, which lets a case hold two objects
    // separated by a comma, as the one with a repeated name does.
    write_file(FileOf(p), std::string(R"({"projects": [)") + row.entries + "]}");
    EXPECT_TRUE(LoadAs(p)) << row.label;
    EXPECT_EQ(Sequencer::GetProjectRow(p)->ranges, row.after) << row.label;
  }
}

TEST_F(SequencerFileTest, LoadingTwiceEqualsLoadingOnceAndAMissingEaseClearsIt) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  component->uuid = 5;
  component->level.uuid = 50;
  component->position.uuid = 51;
  // The first entry names no flag but "linear", and its keyframes stand in descending order. The
  // second turns "active" off but has no keyframes, so it must create no track.
  const std::string text = R"({"components": [{"uuid": 5, "cvars": [
      {"uuid": 50, "linear": true, "keyframes": [{"frame": 30, "v0": 3, "v1": 0, "v2": 0, "v3": 0, "ease_in": true},
                                                 {"frame": 10, "v0": 1, "v1": 0, "v2": 0, "v3": 0}]},
      {"uuid": 51, "active": false, "keyframes": []}]}]})";
  write_file(FileOf(p), text);
  ASSERT_TRUE(LoadAs(p));
  const std::string once = Tracks(p);
  // Reading "1110": active and interpolated are on by default, linear comes from the file,
  // spherical is off by default. Nothing is printed for position, which shows that its entry made
  // no track.
  EXPECT_EQ(once, "c/level 1110 owner 1 project p: [10 1 0 0 0 00] [30 3 0 0 0 10]\n")
      << "sorted; flags from the entry; an entry without keyframes changes nothing";
  ASSERT_TRUE(LoadAs(p));
  EXPECT_EQ(Tracks(p), once);

  // Keyframes of other frames stay; the same frame takes the file's value and easing.
  write_file(FileOf(p), R"({"components": [{"uuid": 5, "cvars": [
      {"uuid": 50, "keyframes": [{"frame": 30, "v0": 4, "v1": 0, "v2": 0, "v3": 0}]}]}]})");
  ASSERT_TRUE(LoadAs(p));
  // Loading merges keyframes by frame but replaces the flags. Frame 10 is not in the second file
  // and stays; frame 30 goes from 3 to 4 and loses its ease-in; linear, now missing, drops from 1
  // to 0, giving "1100".
  EXPECT_EQ(Tracks(p), "c/level 1100 owner 1 project p: [10 1 0 0 0 00] [30 4 0 0 0 00]\n");
}

// Two stored keys on one frame: the later entry stays, value and easing, as setting the
// keys one by one in the file's order would leave it; the one kept is written back once.
TEST_F(SequencerFileTest, OfTwoKeysOnOneFrameTheLaterEntryStays) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  component->uuid = 5;
  component->level.uuid = 50;
  write_file(FileOf(p), R"({"components": [{"uuid": 5, "cvars": [{"uuid": 50, "keyframes": [
      {"frame": 10, "v0": 1, "v1": 0, "v2": 0, "v3": 0, "ease_in": true},
      {"frame": 20, "v0": 2, "v1": 0, "v2": 0, "v3": 0},
      {"frame": 10, "v0": 3, "v1": 0, "v2": 0, "v3": 0, "ease_out": true}]}]}]})");
  ASSERT_TRUE(LoadAs(p));
  // Frame 10 ends with value 3 and easing "01". Had the two entries been merged, the ease-in of
  // the first would have survived and the digits would read "11".
  EXPECT_EQ(Tracks(p), "c/level 1100 owner 1 project p: [10 3 0 0 0 01] [20 2 0 0 0 00]\n");
  const nlohmann::json saved = nlohmann::json::parse(SaveAs(p));
  EXPECT_EQ(saved["components"][0]["cvars"][0]["keyframes"].size(), 2u) << saved.dump();
}

TEST_F(SequencerFileTest, EveryComponentIsWrittenThoseWithoutKeyframesWithOnlyTheirUuid) {
  ProjectContext* p = AddProject("p");
  std::vector<AnimatedComponent*> components;
  for (int i = 0; i < 10; ++i) components.push_back(AddComponent(p, "c" + std::to_string(i)));
  // Gives one of the ten components a track, in the middle of the list, so that the order of the
  // entries and the place of the keyed one can both be checked.
  SetKey(components[4], &components[4]->tint, 1, 1, 1, 1, 1);
  const nlohmann::json saved = nlohmann::json::parse(SaveAs(p));
  ASSERT_EQ(saved["components"].size(), 10u);
  int uuid_only = 0;
  for (size_t i = 0; i < 10; ++i) {
    const nlohmann::json& entry = saved["components"][i];
    EXPECT_EQ(entry["uuid"].get<uint64_t>(), components[i]->uuid) << i;
    // For a JSON object, size is the number of its keys, so 1 means that "uuid" stands alone,
    // without an empty "cvars" list.
    if (entry.size() == 1) ++uuid_only;
  }
  EXPECT_EQ(uuid_only, 9);
  EXPECT_EQ(saved["components"][4]["cvars"][0]["uuid"].get<uint64_t>(), components[4]->tint.uuid);
  const std::string log = log_text();
  size_t warnings = 0;
  // Counts the occurrences by searching again from one character after the last hit. The expected
  // 9 is ten components less the keyed one, whose row existed before the save.
  for (size_t at = log.find("Adding new component to the sequencer:"); at != std::string::npos;
       at = log.find("Adding new component to the sequencer:", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 9u);
}

TEST_F(SequencerFileTest, UnknownUuidsAreWarnedAboutAndTheRestLoads) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  AnimatedComponent* high = AddComponent(p, "high");
  component->uuid = 5;
  component->level.uuid = 50;
  // 0x51 is 81 in decimal. The listing below prints uuids in decimal, whereas the warning about an
  // unknown variable prints them in hexadecimal: 2748 appears there as abc.
  component->position.uuid = 0x51;
  high->uuid = 0xFFFFFFFFFFFFFFFEull;  // written signed by some writers: -2
  // As a signed 64-bit number this is -3, the form in which the file below names it. Signed and
  // unsigned spellings of the same 64 bits must lead to the same variable.
  high->level.uuid = 0xFFFFFFFFFFFFFFFDull;
  write_file(FileOf(p), R"({"components": [
      {"uuid": 18446744073709551615, "cvars": [{"uuid": 50, "keyframes": [{"frame": 1, "v0": 1, "v1": 0, "v2": 0, "v3": 0}]}]},
      {"uuid": 5, "cvars": [
          {"uuid": 2748, "keyframes": [{"frame": 1, "v0": 1, "v1": 0, "v2": 0, "v3": 0}]},
          {"uuid": 0, "keyframes": [{"frame": 1, "v0": 1, "v1": 0, "v2": 0, "v3": 0}]},
          {"uuid": 50, "keyframes": [{"frame": 2, "v0": 2, "v1": 0, "v2": 0, "v3": 0}]}]},
      {"uuid": -2, "cvars": [{"uuid": -3, "keyframes": [{"frame": 3, "v0": 3, "v1": 0, "v2": 0, "v3": 0}]}]}]})");
  // The listing of variables goes to standard output and not to the log, so the capture is placed
  // around the load alone; other output would spoil the exact comparison.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(LoadAs(p));
  const std::string out = testing::internal::GetCapturedStdout();
  // The file spells this uuid 18446744073709551615, which is 2^64 - 1. The message prints it
  // signed, hence -1.
  EXPECT_TRUE(logged("No component with UUID -1 found")) << log_text();
  EXPECT_TRUE(logged("Variable with UUID <abc> not found"));
  EXPECT_TRUE(logged("Variable with UUID <0> not found")) << "uuid 0 names no variable, even one without uuid";
  const std::string listing = "<level> : 50\n<position> : 81\n<rotation> : 0\n<tint> : 0\n";
  // Two variables of component 5 are unknown, 2748 and 0, so its listing appears twice. The
  // unknown component adds none, since there is no component whose variables could be listed.
  EXPECT_EQ(out, listing + listing) << "the component's variables, once per unknown variable";
  // The track of c has no keyframe at frame 1. Variable 50 is named under the unknown component
  // too, and that keyframe must not reach it: a variable is looked up within its own component.
  EXPECT_EQ(Tracks(p), "c/level 1100 owner 1 project p: [2 2 0 0 0 00]\nhigh/level 1100 owner 1 project p: [3 3 0 0 0 00]\n");
  EXPECT_EQ(Sequencer::FindTrack(&component->rotation), nullptr) << "no variable without uuid was taken for uuid 0";
}

// A component the graph loader skipped (its type unknown or not built) is not in the
// graph, so its tracks cannot be loaded; the saves write its entry back as it was read,
// where it stood among the graph's own components, once however often the file was
// loaded, and only for the project that read it.
TEST_F(SequencerFileTest, TheEntriesOfComponentsNotInTheGraphAreWrittenBackAsReadWhereTheyStood) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  component->uuid = 5;
  component->level.uuid = 50;
  AnimatedComponent* second = AddComponent(p, "d");
  second->uuid = 6;
  // The "extra" key means nothing to the loader and must still be there after a save, so the entry
  // has to be kept as JSON and not rebuilt from the fields the loader knows.
  const char* skipped = R"({"uuid": 9, "cvars": [{"uuid": 90, "active": false, "keyframes": [)"
                        R"({"frame": 4, "v0": 1.5, "v1": 0, "v2": 0, "v3": 0, "ease_in": true}], "extra": "kept"}]})";
  // A negative uuid and an empty keyframe list: the spelling of the number must survive, and the
  // entry must not be dropped for having nothing in it.
  const char* skipped_signed = R"({"uuid": -7, "cvars": [{"uuid": 70, "keyframes": []}]})";
  write_file(FileOf(p), std::string(R"({"components": [)") + skipped + R"(,
      {"uuid": 5, "cvars": [{"uuid": 50, "keyframes": [{"frame": 2, "v0": 2, "v1": 0, "v2": 0, "v3": 0}]}]},
      )" + skipped_signed + R"(, {"uuid": 6}]})");
  ASSERT_TRUE(LoadAs(p));
  ASSERT_TRUE(LoadAs(p));
  EXPECT_TRUE(logged("No component with UUID 9 found"));
  ProjectContext* other = AddProject("other");

  // Reads the uuids as signed numbers so that -7 can be compared directly, and keeps the file's
  // order, which is what these checks are about.
  auto uuids = [](const nlohmann::json& file) {
    std::vector<int64_t> out;
    for (const nlohmann::json& entry : file["components"]) out.push_back(entry["uuid"].get<int64_t>());
    return out;
  };
  const nlohmann::json saved = nlohmann::json::parse(SaveAs(p));
  // Both entries are parsed before the comparison, so the spacing of the literals above does not
  // matter, while their keys, values and number signs do.
  const nlohmann::json expected = nlohmann::json::parse(std::string("[") + skipped + "," + skipped_signed + "]");
  ASSERT_EQ(uuids(saved), (std::vector<int64_t>{9, 5, -7, 6})) << "the file's order\n" << saved.dump(2);
  EXPECT_EQ(saved["components"][0], expected[0]);
  EXPECT_EQ(saved["components"][1]["cvars"][0]["keyframes"][0]["frame"].get<int>(), 2);
  EXPECT_EQ(saved["components"][2], expected[1]);
  EXPECT_EQ(nlohmann::json::parse(SaveAs(other))["components"].size(), 0u) << "another project's file has none";

  // Saved and loaded again, the entries are still there, byte for byte.
  const std::string text = SaveAs(p);
  // The kept entries must come from the saved file and not from memory. Without the reset, entries
  // left over from the earlier loads could make the text match.
  sequencer_reset_for_tests();
  ASSERT_TRUE(LoadAs(p));
  EXPECT_EQ(SaveAs(p), text);

  // A component of the graph that carries the uuid writes its own entry instead, in the
  // graph's order.
  AddComponent(p, "late")->uuid = 9;
  const nlohmann::json replaced = nlohmann::json::parse(SaveAs(p));
  // The new component comes last in the graph, so 9 moves from the front to the end and is written
  // once. The entry -7 still follows 5, the component it stood behind in the file.
  ASSERT_EQ(uuids(replaced), (std::vector<int64_t>{5, -7, 6, 9})) << replaced.dump(2);
  EXPECT_EQ(replaced["components"][1], expected[1]);
  EXPECT_EQ(replaced["components"][3], nlohmann::json::parse(R"({"uuid": 9})"));

  // An entry whose neighbour left the graph comes after the graph's components.
  p->root->components.erase(p->root->components.begin());  // "c", uuid 5
  // With 5 gone, -7 has lost the neighbour that fixed its place. It is still written, but after 6
  // and 9, although 6 was the entry behind it in the file.
  EXPECT_EQ(uuids(nlohmann::json::parse(SaveAs(p))), (std::vector<int64_t>{6, 9, -7}));
  // Taken out of the graph's list above, the component is no longer freed along with the graph, so
  // the test deletes it itself, after the last save.
  delete component;
}

// What the player's exit save asks: whether the timeline differs from what it held once
// every project had loaded. Rows the run makes for projects without one (prewarm, the
// frame driver) are no change, and asking makes no row and logs nothing.
TEST_F(SequencerFileTest, AChangeSinceLoadingIsOnlyWhatTheFileWouldHoldDifferently) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  component->uuid = 5;
  component->level.uuid = 50;
  ProjectContext* q = AddProject("q");  // no entry in p's file, no file of its own
  // Uuid 77 belongs to no component of the graph. Such a kept entry is part of what the file would
  // hold, so by itself it must not count as a change.
  write_file(FileOf(p), R"({"projects": [{"name": "p", "ranges": [{"frame_start": 10, "frame_end": 20}]}],
      "components": [{"uuid": 77}, {"uuid": 5, "cvars": [{"uuid": 50, "keyframes": [
      {"frame": 2, "v0": 2, "v1": 0, "v2": 0, "v3": 0}]}]}]})");
  ProjectContext::MakeCurrent(p);
  // Without a remembered state there is nothing to compare with, and the answer falls on the side
  // of saving.
  EXPECT_TRUE(SequencerManager::ChangedSinceLoad()) << "nothing noted yet";
  ASSERT_TRUE(LoadAs(p));
  ASSERT_FALSE(LoadAs(q));
  // Called once, after both loads, because each project's text also lists the ranges of the other
  // projects. A state noted between the loads could differ from the final one without any edit.
  SequencerManager::RememberLoadedState();
  const std::string log_before = log_text();
  ProjectContext::MakeCurrent(p);
  EXPECT_FALSE(SequencerManager::ChangedSinceLoad());
  EXPECT_EQ(Sequencer::GetSequence().projectRows.count(q), 0u) << "asking made no row";
  EXPECT_EQ(log_text(), log_before) << "asking logged nothing";

  Sequencer::GetSequenceItemForProject(q);  // as prewarm makes it
  EXPECT_FALSE(SequencerManager::ChangedSinceLoad());
  SetKey(component, &component->level, 2, 3.0f);
  EXPECT_TRUE(SequencerManager::ChangedSinceLoad()) << "a keyframe's value";
  // Numerically -0.0f equals 0.0f, so a comparison of the floats would find no change. The written
  // text differs, and the text is what counts.
  SetKey(component, &component->level, 2, 2.0f, -0.0f);
  EXPECT_TRUE(SequencerManager::ChangedSinceLoad()) << "-0 is written otherwise than 0";
  // Putting the loaded value back makes the answer false again. The state is compared by content;
  // a flag set by edits would stay true here.
  SetKey(component, &component->level, 2, 2.0f);
  EXPECT_FALSE(SequencerManager::ChangedSinceLoad());
  // A reference into the track's vector. Adding a keyframe may move the vector's storage, so the
  // reference is last used before the SetKey for frame 3.
  Keyframe& keyframe = Sequencer::FindTrack(&component->level)->keyframes[0];
  keyframe.id = 9;  // as the editor numbers a track's keyframes
  EXPECT_FALSE(SequencerManager::ChangedSinceLoad()) << "ids are not written";
  keyframe.easeOut = true;
  EXPECT_TRUE(SequencerManager::ChangedSinceLoad()) << "an ease flag";
  keyframe.easeOut = false;
  SetKey(component, &component->level, 3, 2.0f);
  EXPECT_TRUE(SequencerManager::ChangedSinceLoad()) << "a keyframe more";
  // Keyframes are sorted by frame, so the last one is frame 3, added just above, and removing it
  // restores the loaded track.
  Sequencer::FindTrack(&component->level)->keyframes.pop_back();
  EXPECT_FALSE(SequencerManager::ChangedSinceLoad());
  // The current project is still p, yet a change to q's range counts, since p's file lists q as
  // well.
  Sequencer::GetProjectRow(q)->ranges = {{0, 50}};
  EXPECT_TRUE(SequencerManager::ChangedSinceLoad()) << "another project's range";
}

// Every project's file names every project with its ranges. Noting the files once all
// have loaded, and a pass over all of them at exit or into a backup (an exit round),
// builds those entries once, not once per file; the files' bytes are what the writer's
// layout gives, and a change of any project's range is seen by every file, in the next
// round as well as outside one.
TEST_F(SequencerFileTest, ThePartEveryFileSharesIsBuiltOncePerExitRoundAndAfterLoading) {
  constexpr int kProjects = 150;
  std::vector<ProjectContext*> projects;
  for (int i = 0; i < kProjects; ++i) {
    ProjectContext* project = AddProject("p" + std::to_string(i));
    AnimatedComponent* component = AddComponent(project, "c");
    component->uuid = 1000 + static_cast<uint64_t>(i);
    component->level.uuid = 5000 + static_cast<uint64_t>(i);
    // Frames, values and ranges are derived from the index, so an entry that landed in the wrong
    // project's file would be recognisable: p7 has its range at 70 to 79.
    SetKey(component, &component->level, 10 * i, 1.0f + static_cast<float>(i));
    Sequencer::GetProjectRow(project)->ranges = {{10 * i, 10 * i + 9}};
    projects.push_back(project);
  }
  // The counter keeps growing, so the work is measured as the difference before and after it.
  auto entries_built_by = [](const auto& work) {
    const uint64_t before = sequencer_file_project_entries_built();
    work();
    return sequencer_file_project_entries_built() - before;
  };
  // The player's exit: whether each file changed since loading.
  auto changed_in_a_round = [&](std::vector<bool>& changed) {
    return entries_built_by([&] {
      // The scope of this object is the exit round, in which the shared entries are reused. It
      // ends with the lambda, so the next call starts a new round and picks up edits made in
      // between.
      ScopedExitRound round;
      changed.clear();
      for (ProjectContext* project : projects) {
        ProjectContext::MakeCurrent(project);
        changed.push_back(SequencerManager::ChangedSinceLoad());
      }
    });
  };

  cmdline_store({"solvane"});
  // 150 entries in all. Building the project list separately for every file would come to 150 *
  // 150 = 22500.
  EXPECT_EQ(entries_built_by([] { SequencerManager::RememberLoadedState(); }), static_cast<uint64_t>(kProjects));
  std::vector<bool> changed;
  EXPECT_EQ(changed_in_a_round(changed), static_cast<uint64_t>(kProjects));
  EXPECT_EQ(changed, std::vector<bool>(kProjects, false));

  // Changes one project between two rounds. The second round must build its 150 entries afresh;
  // reusing those of the first would hide the new range.
  Sequencer::GetProjectRow(projects[7])->ranges.push_back({5000, 5100});
  EXPECT_EQ(changed_in_a_round(changed), static_cast<uint64_t>(kProjects));
  EXPECT_EQ(changed, std::vector<bool>(kProjects, true)) << "every file holds the range of p7";

  // The editor's exit saves every file: these texts.
  cmdline_store({"solvane", "-ui"});
  std::vector<std::string> texts;
  // Taken before the round so that the difference covers the saves alone: at most one pass over
  // the tracks for all 150 projects, not one per project.
  const uint64_t passes_before = keyframes_owner_passes_for_tests();
  const uint64_t built = entries_built_by([&] {
    ScopedExitRound round;
    for (ProjectContext* project : projects) {
      ProjectContext::MakeCurrent(project);
      texts.push_back(SequencerManager::Text());
    }
  });
  EXPECT_EQ(built, static_cast<uint64_t>(kProjects));
  // Each save rebuilds the rows for its project, with its keyed components.
  EXPECT_LE(keyframes_owner_passes_for_tests() - passes_before, 1u) << "one pass over the tracks serves every project";
  // Parsing all 150 texts is not needed: the first, the edited and the last project cover both
  // ends of the list and the changed entry.
  for (int i : {0, 7, kProjects - 1}) {
    SCOPED_TRACE(i);
    const nlohmann::json file = nlohmann::json::parse(texts[static_cast<size_t>(i)]);
    // Parsing and dumping with an indent of two gives the library's own layout with sorted keys.
    // Equality means that a text put together from shared parts cannot be told from one dumped
    // whole.
    EXPECT_EQ(file.dump(2), texts[static_cast<size_t>(i)]) << "the writer's layout, sorted keys and all";
    ASSERT_EQ(file["projects"].size(), static_cast<size_t>(kProjects));
    EXPECT_EQ(file["projects"][7]["ranges"].dump(),
              R"([{"frame_end":79,"frame_start":70},{"frame_end":5100,"frame_start":5000}])");
    EXPECT_EQ(file["components"][0]["uuid"].get<uint64_t>(), 1000u + static_cast<uint64_t>(i));
    EXPECT_EQ(SaveAs(projects[static_cast<size_t>(i)]), texts[static_cast<size_t>(i)])
        << "outside a round: the same text";
  }

  // After the round, a save of one file (the node editor's) sees an edit made since.
  Sequencer::GetProjectRow(projects[3])->ranges = {{1, 2}};
  ProjectContext::MakeCurrent(projects[100]);
  EXPECT_EQ(nlohmann::json::parse(SequencerManager::Text())["projects"][3]["ranges"].dump(),
            R"([{"frame_end":2,"frame_start":1}])");
}

TEST_F(SequencerFileTest, AMalformedFileIsReportedMarkedAndChangesNothing) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  component->uuid = 5;
  component->level.uuid = 50;
  // The loop start 4294967291 is the unsigned spelling of -5, which the assertion below confirms.
  // The values loaded here are the state that each malformed file must leave untouched.
  const std::string good = R"({"global": {"frame_end": 900, "frame_current": 12, "loop_start": 4294967291, "loop_end": 60,
      "audio_track_name": "x.mp3", "view_frame_range": 1.5, "auto_keyframe_enabled": false},
    "projects": [{"name": "p", "ranges": [{"frame_start": 40, "frame_end": 90}]}],
    "components": [{"uuid": 5, "cvars": [{"uuid": 50, "keyframes": [{"frame": 10, "v0": 1, "v1": 2, "v2": 3, "v3": 4}]}]}]})";
  write_file(FileOf(p), good);
  ASSERT_TRUE(LoadAs(p));
  const Settings settings = settings_now();
  ASSERT_EQ(settings.loop_start, -5);
  const std::string tracks = Tracks(p);

  // Each text differs from the good file in one place; what comes before that place
  // (settings, ranges) would change the state if it were taken.
  const std::string global = R"("global": {"frame_end": 1, "frame_current": 1, "loop_start": 1, "loop_end": 1})";
  const std::string project = R"("projects": [{"name": "p", "ranges": [{"frame_start": 1, "frame_end": 2}]}])";
  // Puts the broken variable entry at the very end, behind valid settings and ranges, so that a
  // refusal has to come before anything is applied.
  auto with_component = [&](const std::string& cvar) {
    return "{" + global + ", " + project + R"(, "components": [{"uuid": 5, "cvars": [)" + cvar + "]}]}";
  };
  // A valid keyframe at frame 20 stands before the broken one, which is why the errors name
  // keyframes[1]. If the valid one were applied, the track text would show it.
  auto with_keyframe = [&](const std::string& keyframe) {
    return with_component(R"({"uuid": 50, "keyframes": [{"frame": 20, "v0": 9, "v1": 9, "v2": 9, "v3": 9}, )" +
                          keyframe + "]}");
  };
  // Pairs a file text with the error it must give. On ranges, note that "frame_current" refuses
  // 2147483648, one above the largest int, while "loop_start" in the good file takes 4294967291 as
  // the unsigned form of -5.
  struct Row {
    std::string text;
    std::string error;  // after "Malformed sequencer file <projects/p/sequencer.json>: "
  } rows[] = {
      {R"({"global": {}, "projects": [],})", "not JSON: [json.exception.parse_error.101]"},
      {"", "not JSON: "},
      {"[]", "the top level must be an object"},
      {R"({"global": 3})", "at the top level: \"global\" must be an object"},
      {R"({"global": {"frame_current": 1, "loop_start": 1, "loop_end": 1}})", "at global: \"frame_end\" is missing"},
      {R"({"global": {"frame_end": 1, "loop_start": 1, "loop_end": 1}})", "at global: \"frame_current\" is missing"},
      {R"({"global": {"frame_end": 1, "frame_current": 1, "loop_end": 1}})", "at global: \"loop_start\" is missing"},
      {R"({"global": {"frame_end": 1, "frame_current": 1, "loop_start": 1}})", "at global: \"loop_end\" is missing"},
      {R"({"global": {"frame_end": 99999999999, "frame_current": 1, "loop_start": 1, "loop_end": 1}})",
       "at global: \"frame_end\" is out of range: 99999999999"},
      {R"({"global": {"frame_end": 1, "frame_current": 2147483648, "loop_start": 1, "loop_end": 1}})",
       "at global: \"frame_current\" is out of range: 2147483648"},
      {R"({"global": {"frame_end": 1, "frame_current": 1, "loop_start": 1, "loop_end": -2147483649}})",
       "at global: \"loop_end\" is out of range: -2147483649"},
      {R"({"global": {"frame_end": 1.5, "frame_current": 1, "loop_start": 1, "loop_end": 1}})",
       "at global: \"frame_end\" must be an integer"},
      {R"({"global": {"frame_end": 1, "frame_current": 1, "loop_start": 1, "loop_end": 1, "loop_enabled": 1}})",
       "at global: \"loop_enabled\" must be a boolean"},
      {R"({"global": {"frame_end": 1, "frame_current": 1, "loop_start": 1, "loop_end": 1, "view_frame_range": "0.4"}})",
       "at global: \"view_frame_range\" must be a number"},
      {R"({"global": {"frame_end": 1, "frame_current": 1, "loop_start": 1, "loop_end": 1, "view_frame_range": 1e39}})",
       "at global: \"view_frame_range\" is out of range: 1e+39"},
      {R"({"global": {"frame_end": 1, "frame_current": 1, "loop_start": 1, "loop_end": 1, "audio_track_name": null}})",
       "at global: \"audio_track_name\" must be a string"},
      {"{" + global + R"(, "projects": {}})", "at the top level: \"projects\" must be an array"},
      {"{" + global + R"(, "projects": ["p"]})", "at projects[0]: must be an object"},
      {"{" + global + R"(, "projects": [{"ranges": []}]})", "at projects[0]: \"name\" is missing"},
      {"{" + global + R"(, "projects": [{"name": 7}]})", "at projects[0]: \"name\" must be a string"},
      {"{" + global + R"(, "projects": [{"name": "p", "ranges": {}}]})", "at projects[0]: \"ranges\" must be an array"},
      {"{" + global + R"(, "projects": [{"name": "p", "ranges": [{"frame_start": 1}]}]})",
       "at projects[0].ranges[0]: \"frame_end\" is missing"},
      {"{" + global + R"(, "projects": [{"name": "q"}, {"name": "p", "ranges": [{"frame_start": 1, "frame_end": 99999999999}]}]})",
       "at projects[1].ranges[0]: \"frame_end\" is out of range: 99999999999"},
      {"{" + global + R"(, "projects": [{"name": "p", "frame_start": 120}]})", "at projects[0]: \"frame_end\" is missing"},
      {"{" + global + R"(, "projects": [{"name": "p", "frame_start": 0, "frame_end": "90"}]})",
       "at projects[0]: \"frame_end\" must be an integer"},
      {"{" + global + ", " + project + R"(, "components": {}})", "at the top level: \"components\" must be an array"},
      {"{" + global + ", " + project + R"(, "components": [{"cvars": []}]})", "at components[0]: \"uuid\" is missing"},
      {"{" + global + ", " + project + R"(, "components": [{"uuid": "5"}]})", "at components[0]: \"uuid\" must be an integer"},
      {"{" + global + ", " + project + R"(, "components": [{"uuid": 1e30}]})", "at components[0]: \"uuid\" must be an integer"},
      {"{" + global + ", " + project + R"(, "components": [{"uuid": 5, "cvars": {}}]})",
       "at components[0]: \"cvars\" must be an array"},
      {with_component(R"({"keyframes": []})"), "at components[0].cvars[0]: \"uuid\" is missing"},
      {with_component(R"({"uuid": 50, "active": 1})"), "at components[0].cvars[0]: \"active\" must be a boolean"},
      {with_component(R"({"uuid": 50, "spherical": "no"})"), "at components[0].cvars[0]: \"spherical\" must be a boolean"},
      {with_component(R"({"uuid": 50, "keyframes": 3})"), "at components[0].cvars[0]: \"keyframes\" must be an array"},
      {with_keyframe(R"({"v0": 1, "v1": 0, "v2": 0, "v3": 0})"), "at components[0].cvars[0].keyframes[1]: \"frame\" is missing"},
      {with_keyframe(R"({"frame": 1, "v0": 1, "v1": "x", "v2": 0, "v3": 0})"),
       "at components[0].cvars[0].keyframes[1]: \"v1\" must be a number"},
      {with_keyframe(R"({"frame": 1, "v0": 1, "v1": 0, "v2": 0})"), "at components[0].cvars[0].keyframes[1]: \"v3\" is missing"},
      {with_keyframe(R"({"frame": 1, "v0": -1e39, "v1": 0, "v2": 0, "v3": 0})"),
       "at components[0].cvars[0].keyframes[1]: \"v0\" is out of range: -1e+39"},
      {with_keyframe(R"({"frame": 1, "v0": 1, "v1": 0, "v2": 0, "v3": 0, "ease_in": "true"})"),
       "at components[0].cvars[0].keyframes[1]: \"ease_in\" must be a boolean"},
      {with_keyframe("7"), "at components[0].cvars[0].keyframes[1]: must be an object"},
  };
  for (const Row& row : rows) {
    // Clears the failed mark and the log for each case. Left over from the case before, they would
    // let a row pass whose own load reported nothing.
    fileLoadStatusResetForTests();
    log_reset_for_tests();
    write_file(FileOf(p), row.text);
    EXPECT_FALSE(LoadAs(p)) << row.text;
    const std::string line = "Malformed sequencer file <projects/p/sequencer.json>: " + row.error;
    // The expected texts end where the wording of the JSON library begins, as with "not JSON: ",
    // so those rows check the start of the message and not the parser's details.
    EXPECT_TRUE(logged(line)) << row.text << "\nexpected: " << line << "\n" << log_text();
    EXPECT_TRUE(fileLoadFailed(p->SequencerPath())) << row.text << ": not written at exit";
    EXPECT_EQ(settings_now(), settings) << row.text;
    EXPECT_EQ(Sequencer::GetProjectRow(p)->ranges, (Ranges{{40, 90}})) << row.text;
    EXPECT_EQ(Tracks(p), tracks) << row.text;
  }
}

TEST_F(SequencerFileTest, AMissingFileMakesTheSequenceAndChangesNothingElse) {
  ProjectContext* p = AddProject("p");
  EXPECT_FALSE(LoadAs(p));
  // The load returns false but still leaves a sequence behind, so code that runs afterwards can
  // rely on one.
  EXPECT_NE(Sequencer::TheSequence, nullptr);
  EXPECT_TRUE(logged("LoadFile: Failed to find a file: projects/p/sequencer.json"));
  EXPECT_FALSE(fileLoadFailed(p->SequencerPath())) << "a missing file is written at exit";
  // The zoom of a new sequence is 0.3, whereas a file whose "global" lacks the zoom gives 0.4. The
  // two defaults differ and must not be merged into one.
  EXPECT_EQ(settings_now(), (Settings{false, false, 300, 0, 0, 0, false, 0, 0.3f, "", false, true}));
}

// A file larger than the whole-file readers take is refused as they refuse one, with
// their line, before any of it is read: just past the bound, past 4 GB, and 64 GB, whose
// size read as 32 bits is 0. The files are sparse: no disk is used, and reading them
// costs little time, so the bytes the load read tell whether it read them.
TEST_F(SequencerFileTest, AFilePastTheWholeFileBoundIsRefusedUnreadWithTheReadersLine) {
  ProjectContext* p = AddProject("p");
  // Values away from the defaults, so that a refused load that reset the settings would be seen as
  // clearly as one that read them.
  set_settings({true, true, 400, 7, 1, 2, true, 3, 0.5f, "song.wav", true, false});
  AnimatedComponent* keyed = AddComponent(p, "keyed");
  SetKey(keyed, &keyed->level, 10, 1.0f);
  const std::string tracks = Tracks(p);
  for (const long long size : {kDataFileLargestWhole + 1, 5LL << 30, 64LL << 30}) {
    SCOPED_TRACE(size);
    log_reset_for_tests();
    // The file starts with valid settings, with "frame_end" 9 against the 400 set above. Extending
    // it afterwards adds zero bytes, so a loader that did read the start would betray itself by
    // the settings or by a "Malformed" line.
    write_file(FileOf(p), R"({"global": {"frame_end": 9, "frame_current": 0, "loop_start": 0, "loop_end": 0}})");
    std::filesystem::resize_file(FileOf(p), static_cast<std::uintmax_t>(size));
    const long long read_before = testsupport::process_bytes_read();
    // A negative count means that the figure is unavailable. The comparison below would then prove
    // nothing, so the test stops here.
    ASSERT_GE(read_before, 0) << "the system does not tell the bytes a process read";
    EXPECT_FALSE(LoadAs(p));
    // The allowance of 64 KB leaves room for small reads by the process itself and is far below
    // the size of any of the three files.
    EXPECT_LT(testsupport::process_bytes_read() - read_before, 64 * 1024) << "bytes read by the load";
    EXPECT_TRUE(logged("LoadFile: Failed to find a file: projects/p/sequencer.json")) << log_text();
    EXPECT_FALSE(logged("Malformed")) << log_text();
    EXPECT_EQ(settings_now(), (Settings{true, true, 400, 7, 1, 2, true, 3, 0.5f, "song.wav", true, false}));
    EXPECT_EQ(Tracks(p), tracks);
    // Not missing: the saves that run by themselves leave the file as it is.
    EXPECT_TRUE(fileLoadFailed(p->SequencerPath()));
    // The mark set by this size must not satisfy the check for the next one.
    fileLoadStatusResetForTests();
  }
  std::filesystem::remove(FileOf(p));
}

TEST_F(SequencerFileTest, APlayerRunWritesBackTheExportSettingsTheFileHeld) {
  // Player start-up forces both on (or both off under "-record"); the editor keeps what
  // the file says, so the player must not change it.
  ProjectContext* p = AddProject("p");
  ProjectContext* without_file = AddProject("without file");
  for (bool held : {false, true}) {
    set_settings({held, held, 300, 0, 0, 0, false, 0, 0.4f, "", false, true});
    const std::string text = SaveAs(p);
    for (bool editor : {false, true}) {
      const std::string label = std::string(editor ? "editor" : "player") + ", file holds " + (held ? "on" : "off");
      // The save at the end of the previous pass created this file. It has to go again, or the
      // load below would find it and the case of a project without a file would not be tested.
      std::filesystem::remove(FileOf(without_file));
      sequencer_reset_for_tests();
      // Without "-ui" the run counts as a player, and the command line has to be in place before
      // the load and the saves that depend on it.
      cmdline_store(editor ? std::vector<std::string>{"solvane", "-ui"} : std::vector<std::string>{"solvane"});
      write_file(FileOf(p), text);
      ASSERT_TRUE(LoadAs(p)) << label;
      ASSERT_FALSE(LoadAs(without_file)) << label;
      // Both settings are turned to the opposite of what the file holds, so the saved text shows
      // which of the two the writer used.
      Sequencer::ExportVariables = !held;  // as start-up forces them
      Sequencer::GetSequence().exportTimeToGlobal = !held;
      const std::string after = SaveAs(p);
      // The player must reproduce the file byte for byte; the editor must differ from it, since
      // there the changed settings are the user's own and are saved.
      EXPECT_EQ(after == text, !editor) << label << "\n" << after;
      // The project has no file whose values could be kept. A player falls back to those read from
      // p's file, so held is expected; the editor writes the current setting, which is !held.
      const nlohmann::json created = nlohmann::json::parse(SaveAs(without_file));
      EXPECT_EQ(created["global"]["export_variables"].get<bool>(), editor ? !held : held)
          << label << ": a project without a file takes the values last read";
    }
  }
}

TEST_F(SequencerFileTest, SavesGoToTheAssetFolderAndAFailedSaveIsReported) {
  ProjectContext* p = AddProject("p");
  // A relative base path. The checks under dir_ find the file there, so the tests run with dir_ as
  // the working directory.
  dataSetBasePath("data/");
  EXPECT_EQ(SequencerManager::SavePath(p), "data/projects/p/sequencer.json");
  // SaveCurrentProject is called here without the SaveAs helper, so the test has to make the
  // folder itself.
  std::filesystem::create_directories(dir_ / "data/projects/p");
  ProjectContext::MakeCurrent(p);
  EXPECT_TRUE(SequencerManager::SaveCurrentProject());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data/projects/p/sequencer.json"));
  EXPECT_TRUE(SequencerManager::Load(p->SequencerPath())) << "read from where it was written";

  // The folder does not exist. The save must return false and log a line, and the last check makes
  // sure that it did not create the folder on the way.
  EXPECT_FALSE(SequencerManager::Save((dir_ / "no such folder/sequencer.json").string()));
  EXPECT_TRUE(logged("Failed to save sequencer file <")) << log_text();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no such folder"));
}

}  // namespace

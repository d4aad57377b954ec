// The timeline model: which projects are active at a frame, which project is current
// and selected, the display rows and what the widget reads of them, and the keyframe
// shift that follows a dragged project range.
#include "timeline/sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "support/hook_scope.h"
#include "timeline/hooks.h"
#include "timeline/keyframes.h"
#include "timeline/timeline_fixture.h"

namespace {

using Projects = std::vector<ProjectContext*>;

// Adds two readers to the shared fixture: one counts how often a text occurs in a captured log,
// the other lists a variable's keyframe frames, so the tests can compare whole results in one
// expectation.
class SequenceTest : public TimelineTest {
 protected:
  // Counts every occurrence, with the search resuming one character past each match. A shorter
  // text also counts the lines that go on after it: "New project added to sequencer" matches the
  // line for any project name.
  static int count_in_log(const std::string& text, const std::string& log) {
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  // The result of FindTrack is dereferenced unchecked, so the variable must have been given a key
  // first. The frames come back in the order they are stored, so a comparison checks the order as
  // well as the values.
  static std::vector<int> frames_of(const Cvar* variable) {
    std::vector<int> frames;
    for (const Keyframe& keyframe : Sequencer::FindTrack(variable)->keyframes) frames.push_back(keyframe.frame);
    return frames;
  }
};

TEST_F(SequenceTest, TheSequenceIsMadeOnFirstUseWithItsInitialValues) {
  // Has to come before the first GetSequence call, since that call makes the sequence and the
  // pointer would no longer be null.
  EXPECT_EQ(Sequencer::TheSequence, nullptr);
  Sequence& sequence = Sequencer::GetSequence();
  EXPECT_EQ(Sequencer::TheSequence, &sequence);
  EXPECT_EQ(&Sequencer::GetSequence(), &sequence) << "made once";
  EXPECT_EQ(sequence.frameCount, 300);
  EXPECT_EQ(sequence.framesPerSecond, 100);
  EXPECT_EQ(sequence.currentFrame, 0);
  EXPECT_FLOAT_EQ(sequence.viewZoom, 0.3f);
  EXPECT_EQ(sequence.selectedRow, -1);
  EXPECT_EQ(sequence.selectedRange, -1);
  EXPECT_EQ(sequence.dragComponentUuid, UINT64_MAX);
  EXPECT_EQ(sequence.dragKeyframeId, -1);
  EXPECT_TRUE(sequence.expanded);
  EXPECT_FALSE(sequence.exportTimeToGlobal);
  EXPECT_FALSE(sequence.loopEnabled);
  EXPECT_FALSE(sequence.hasFocus);
  EXPECT_TRUE(Sequencer::AutoKeyframes);
  EXPECT_FALSE(Sequencer::ExportVariables);
  EXPECT_FALSE(Sequencer::PreviewSelectedProject);
}

// Asks for frames at, just inside and just outside each range's ends. Where no range holds the
// frame, the answer is the first project of the list: 301 lies past D's 300 and before B's 450, so
// A is returned although its own ranges end at 200 and start again at 1000.
TEST_F(SequenceTest, ProjectsAtAFrameHoldItInclusivelyInListOrderElseTheFirstProject) {
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  ProjectContext* c = AddProject("C");
  ProjectContext* d = AddProject("D");  // no row: the first question makes one, 0 to 300
  Sequencer::GetProjectRow(a)->ranges = {{100, 200}, {1000, 1100}};
  Sequencer::GetProjectRow(b)->ranges = {{450, 550}};
  Sequencer::GetProjectRow(c)->ranges = {{500, 500}, {0, 0}};  // in any order
  struct Row {
    int frame;
    Projects active;
  } rows[] = {
      {0, {c, d}},      {99, {d}},   {100, {a, d}}, {200, {a, d}}, {201, {d}},  {300, {d}},
      {301, {a}},       {449, {a}},  {450, {b}},    {500, {b, c}}, {550, {b}},  {551, {a}},
      {1000, {a}},      {1100, {a}}, {1101, {a}},   {-1, {a}},     {INT32_MAX, {a}},
  };
  // The first question, frame 0, is the one that gives D its row of 0 to 300; the later rows of
  // the table count on that range, as at 99, where D alone is active.
  for (const Row& row : rows) {
    EXPECT_EQ(Sequencer::GetProjectsAtFrame(row.frame), row.active) << "frame " << row.frame;
  }
  // Read after all the questions, so a row announced again on a later frame would raise the count
  // above one. The second count leaves out the name and thereby covers A, B and C, whose rows were
  // made through GetProjectRow.
  const std::string log = log_text();
  EXPECT_EQ(count_in_log("New project added to sequencer <D>", log), 1) << log;
  EXPECT_EQ(count_in_log("New project added to sequencer", log), 1) << "rows that exist are not announced";
  EXPECT_EQ(Sequencer::GetProjectRow(d)->ranges, (std::vector<FrameRange>{{0, 300}}));

  // The fallback takes the first project of the list, so an empty list is the case in which there
  // is nothing to fall back to.
  ProjectList.clear();
  EXPECT_TRUE(Sequencer::GetProjectsAtFrame(0).empty()) << "no project, nothing to render";
  EXPECT_EQ(Sequencer::GetCurrentProject(), nullptr) << "no project, none presented";
}

// The index that answers the per-frame questions gives what a walk of every range
// gives, over random lists: ranges of any order, overlapping, one frame long, with their
// ends swapped (they hold nothing but span the frames between them) or at the int's ends;
// built whole, and followed through edits of one range at a time.
TEST(RangeIndex, AnswersAsAWalkOfEveryRangeWould) {
  // The fixed seed makes a failing trial come up again on the next run with the same standard
  // library.
  std::mt19937 random(20240611);
  const auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  // One draw in twenty is the lowest int and one in twenty the highest. The rest stay within -60
  // to 60, a band narrow enough for the ranges to overlap and share ends often.
  const auto frame = [&]() -> int32_t {
    const int kind = pick(0, 19);
    return kind == 0 ? INT32_MIN : kind == 1 ? INT32_MAX : pick(-60, 60);
  };
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    // The length may be 0. Even then the first Refresh of a new index is expected to report a
    // rebuild, and the second is not.
    std::vector<FrameRange> ranges(static_cast<size_t>(pick(0, 40)));
    for (FrameRange& range : ranges) {
      range.first = frame();
      // One range in four gets an unrelated end, which may lie before its start. The others are 1
      // to 16 frames long, except that the comparison turns the added length into 0 when the start
      // is within 15 of INT32_MAX, because the sum could overflow there.
      range.last = pick(0, 3) == 0 ? frame() : range.first + pick(0, 15) * (range.first < INT32_MAX - 15);
    }
    RangeIndex index;
    EXPECT_TRUE(index.Refresh(ranges));
    EXPECT_FALSE(index.Refresh(ranges)) << "unchanged: nothing to rebuild";
    // Then one range at a time edited in place and told to the index, as a drag does.
    for (int edit = 0; edit <= 4; ++edit) {
      // Pass 0 questions the index as it was built whole; passes 1 to 4 each question it after one
      // more edit, so errors that pile up over several edits show too. An empty list has nothing
      // to edit and is only asked again.
      SCOPED_TRACE(edit);
      if (edit > 0 && !ranges.empty()) {
        const size_t changed = static_cast<size_t>(pick(0, static_cast<int>(ranges.size()) - 1));
        (pick(0, 1) ? ranges[changed].first : ranges[changed].last) = frame();
        // Called after the write, with the position of the edited range. Refresh returning false
        // right after it shows that the index already agrees with the list; a true here would mean
        // the edit was handled by a rebuild.
        index.Changed(ranges, changed);
        EXPECT_FALSE(index.Refresh(ranges)) << "followed without a rebuild";
      }
      // The int's ends and their neighbours are listed by hand; the loop then covers every
      // ordinary start, -60 to 60, and some frames on both sides.
      std::vector<int64_t> frames = {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX};
      for (int f = -70; f <= 70; ++f) frames.push_back(f);
      for (int64_t f : frames) {
        // A range with swapped ends such as {10, 4} holds nothing here, since no frame is both at
        // least 10 and at most 4.
        const bool held = std::any_of(ranges.begin(), ranges.end(),
                                      [f](const FrameRange& r) { return r.first <= f && f <= r.last; });
        ASSERT_EQ(index.Holds(f), held) << "frame " << f;
      }
      for (int query = 0; query < 40; ++query) {
        // Held in 64 bits so that a start of INT32_MAX plus up to 30 does not overflow. One query
        // in five has an unrelated end, which may come before its start and must then find
        // nothing.
        int64_t first = frame();
        int64_t last = pick(0, 4) == 0 ? frame() : first + pick(0, 30);
        std::vector<int> expected;
        for (size_t i = 0; i < ranges.size(); ++i) {
          const int64_t low = std::min(ranges[i].first, ranges[i].last);
          const int64_t high = std::max(ranges[i].first, ranges[i].last);
          // Unlike the test for holding a frame, this one puts the range's ends in order first:
          // {10, 4} meets a query of 6 to 8, as 4 <= 8 and 10 >= 6. Without first <= last, the
          // reversed query 8 to 6 would count as met too.
          if (first <= last && low <= last && high >= first) expected.push_back(static_cast<int>(i));
        }
        std::vector<int> found;
        index.Meeting(first, last, found);
        // Expected is built in rising order, whereas Meeting is free to report in any order.
        // Sorting keeps duplicates, so a range reported twice still fails the comparison.
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found, expected) << "frames " << first << " to " << last;
      }
    }
  }
}

// Every way the ranges are written is seen by the next question, though the index was
// built before it (a range moved in place keeps the list's address and length).
TEST_F(SequenceTest, ActiveProjectsFollowEveryRangeEdit) {
  // When B is not active at the frame the expected answer is A, not by its range of 0 to 100,
  // which holds neither 250 nor 350, but because A is first in the list.
  struct Row {
    const char* what;
    int frame;
    bool b_before;
    std::function<void(ProjectContext* b)> edit;
    bool b_after;
  };
  const Row rows[] = {
      {"moved in place through GetProjectRow", 250, true,
       [](ProjectContext* b) { Sequencer::GetProjectRow(b)->ranges[0].first = 260; }, false},
      {"moved in place through GetSequenceItemForProject", 250, true,
       [](ProjectContext* b) { Sequencer::GetSequenceItemForProject(b)->ranges[0].last = 240; }, false},
      {"moved by the widget", 250, true,
       [](ProjectContext* b) {
         Sequence& sequence = Sequencer::GetSequence();
         // With only A and B in the list, and no keyframed component, the rebuilt rows are A at 0
         // and B at 1, which is why the next call addresses row 1.
         sequence.RebuildRows(b);
         sequence.SetRangeStart(1, 0, 260);
       },
       false},
      {"appended", 350, false, [](ProjectContext* b) { Sequencer::GetProjectRow(b)->ranges.push_back({340, 360}); },
       true},
      {"replaced", 350, false, [](ProjectContext* b) { Sequencer::GetProjectRow(b)->ranges = {{350, 350}}; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both resets are needed for each case: the expectations rest on A being the first project and
    // B being row 1.
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext* a = AddProject("A");
    ProjectContext* b = AddProject("B");
    Sequencer::GetProjectRow(a)->ranges = {{0, 100}};
    Sequencer::GetProjectRow(b)->ranges = {{200, 300}};
    // This question is part of the test, not just a check of the set-up: it makes the index answer
    // from the old ranges, so that an edit it failed to notice would show in the second question.
    EXPECT_EQ(Sequencer::GetProjectsAtFrame(row.frame), row.b_before ? Projects{b} : Projects{a});
    row.edit(b);
    EXPECT_EQ(Sequencer::GetProjectsAtFrame(row.frame), row.b_after ? Projects{b} : Projects{a});
  }
}

TEST_F(SequenceTest, NewRowsCoverZeroToThreeHundredWhateverTheLength) {
  ProjectContext* p = AddProject("p");
  AnimatedComponent* component = AddComponent(p, "c");
  // Set before any row exists, so that a row taking its end from the sequence's length would come
  // out as 0 to 31000 instead of 0 to 300.
  Sequencer::GetSequence().frameCount = 31000;

  SequenceRow* project_row = Sequencer::GetProjectRow(p);
  EXPECT_EQ(project_row->ranges, (std::vector<FrameRange>{{0, 300}}));
  EXPECT_EQ(project_row->project, p);
  EXPECT_EQ(project_row->component, nullptr);
  EXPECT_TRUE(project_row->expanded);
  EXPECT_EQ(Sequencer::GetSequenceItemForProject(p), project_row) << "one row per project";

  SequenceRow* component_row = Sequencer::GetComponentRow(component);
  EXPECT_EQ(component_row->typeIndex, component->type_index);
  EXPECT_EQ(component_row->ranges, (std::vector<FrameRange>{{0, 300}}));
  EXPECT_EQ(component_row->component, component);
  EXPECT_EQ(component_row->project, nullptr) << "set when the rows are rebuilt";
  // Must stay ahead of the GetSequenceItemForComponent call below, which logs a line containing
  // this very word.
  EXPECT_FALSE(logged("sequencer")) << "made silently";

  AnimatedComponent* saved = AddComponent(p, "saved");
  // This way of asking makes a bare row, with no range, component or type, and logs it, where
  // GetComponentRow fills all three in silently. Both look in the same place, so whichever is
  // called first decides what the row holds.
  SequenceRow* saving_row = Sequencer::GetSequenceItemForComponent(saved);
  EXPECT_TRUE(saving_row->ranges.empty());
  EXPECT_EQ(saving_row->component, nullptr);
  EXPECT_EQ(saving_row->typeIndex, 0);
  EXPECT_TRUE(logged("Adding new component to the sequencer:saved"));
  EXPECT_EQ(Sequencer::GetSequenceItemForComponent(component), component_row) << "an existing row is kept";
  EXPECT_EQ(Sequencer::GetComponentRow(saved), saving_row);

  // Rows keep their addresses while the maps grow.
  for (int i = 0; i < 200; ++i) Sequencer::GetProjectRow(ProjectContext::Create("q" + std::to_string(i)));
  // The sequence's row list stores pointers to these rows, so a row that moved as others were
  // added would leave that list pointing at freed memory.
  EXPECT_EQ(Sequencer::GetProjectRow(p), project_row);
  EXPECT_EQ(Sequencer::GetComponentRow(component), component_row);
}

TEST_F(SequenceTest, RebuiltRowsListEveryProjectWithTheGivenProjectsKeyframedComponentsInTreeOrder) {
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  ProjectContext* c = AddProject("C");
  AnimatedComponent* in_a = AddComponent(a, "in A");
  AddComponent(b, "still");  // not keyframed: no row
  AnimatedComponent* second = AddComponent(b, "second");
  AnimatedComponent* first = AddComponent(b, "first", b->root->AddGroup("group"));
  // Keyframed in another order than the tree's, each with its project current.
  ProjectContext::MakeCurrent(b);
  SetKey(first, &first->level, 10, 1);
  SetKey(second, &second->position, 10, 1);
  SetKey(second, &second->tint, 20, 1);
  ProjectContext::MakeCurrent(a);
  SetKey(in_a, &in_a->level, 10, 1);
  

  // C is neither the project passed to RebuildRows nor the last one keyed, so finding it current
  // afterwards shows that the call put it back.
  ProjectContext::MakeCurrent(c);
  Sequence& sequence = Sequencer::GetSequence();
  sequence.RebuildRows(b);
  EXPECT_EQ(CurrentProject, c) << "the current project is restored";
  // Three project rows and two component rows: B's components sit directly below B, "second" has
  // one row despite its two keyed variables, and A's keyed component is left out because A is not
  // the given project.
  ASSERT_EQ(sequence.rows.size(), 5u);
  const std::vector<SequenceRow*> expected = {Sequencer::GetProjectRow(a), Sequencer::GetProjectRow(b),
                                              Sequencer::GetComponentRow(second), Sequencer::GetComponentRow(first),
                                              Sequencer::GetProjectRow(c)};
  EXPECT_EQ(sequence.rows, expected);
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(sequence.rows[i]->project, b) << i;
  }
  EXPECT_EQ(sequence.rows[2]->component, second);
  EXPECT_EQ(sequence.RowCount(), 5);

  sequence.RebuildRows(a);
  ASSERT_EQ(sequence.rows.size(), 4u) << "the list is made anew";
  EXPECT_EQ(sequence.rows[1]->component, in_a);
  EXPECT_EQ(sequence.rows[1]->project, a);

  // The project list changed since: the rows follow it.
  ProjectContext* d = AddProject("D");
  std::swap(ProjectList[0], ProjectList[2]);  // C, B, A, D
  sequence.RebuildRows(a);
  EXPECT_EQ(sequence.rows, (std::vector<SequenceRow*>{Sequencer::GetProjectRow(c), Sequencer::GetProjectRow(b),
                                                      Sequencer::GetProjectRow(a), Sequencer::GetComponentRow(in_a),
                                                      Sequencer::GetProjectRow(d)}));
  ProjectList.erase(ProjectList.begin());  // B, A, D
  sequence.RebuildRows(d);
  EXPECT_EQ(sequence.rows, (std::vector<SequenceRow*>{Sequencer::GetProjectRow(b), Sequencer::GetProjectRow(a),
                                                      Sequencer::GetProjectRow(d)}));
}

TEST_F(SequenceTest, TheWidgetReadsLabelsColoursRangesAndHeightsOfTheRows) {
  AddProject("A");
  ProjectContext* b = AddProject("B");
  AnimatedComponent* animated = AddComponent(b, "animated");
  SetKey(animated, &animated->level, 10, 1);
  SetKey(animated, &animated->tint, 10, 1);  // in the child branch: counted too
  Sequencer::GetProjectRow(b)->ranges = {{40, 90}, {120, 130}};
  Sequence& sequence = Sequencer::GetSequence();
  sequence.RebuildRows(b);
  ASSERT_EQ(sequence.rows.size(), 3u);

  EXPECT_EQ(sequence.FirstFrame(), 0);
  EXPECT_EQ(sequence.LastFrame(), 300);
  EXPECT_EQ(sequence.TypeCount(), 9);
  EXPECT_STREQ(sequence.TypeName(animated->type_index), ComponentTypeRegistry[animated->type_index].type_name.c_str());
  EXPECT_STREQ(sequence.TypeName(kComponentTypeCount), "");
  EXPECT_STREQ(sequence.RowLabel(0), "[00] A");
  EXPECT_STREQ(sequence.RowLabel(2), "[02] animated");
  EXPECT_STREQ(sequence.RowLabel(3), "") << "no such row";

  // Project rows are sand coloured; component rows take their category's hue.
  EXPECT_EQ(sequence.RowColor(0), 0xFF7399CCu);
  const auto bright = ComponentTypeRegistry[animated->type_index].GetColor(1.0f);
  // Adding 0.5 before the cast rounds to the nearest step: a channel of 0.5 gives 127.5 and
  // becomes 128, where a plain cast would give 127.
  const uint32_t red = static_cast<uint32_t>(bright[0] * 255.0f + 0.5f);
  EXPECT_EQ(sequence.RowColor(2) & 0xFFu, red);
  EXPECT_EQ(sequence.RowColor(2) >> 24, 0xFFu);

  // A component row shows its project's ranges, at half brightness.
  int first = -1, last = -1, type = -1;
  uint32_t color = 0;
  sequence.GetRange(2, 1, &first, &last, &type, &color);
  EXPECT_EQ(first, 120);
  EXPECT_EQ(last, 130);
  EXPECT_EQ(type, animated->type_index);
  EXPECT_EQ(color & 0xFFu, static_cast<uint32_t>(ComponentTypeRegistry[animated->type_index].GetColor(0.5f)[0] * 255.0f + 0.5f));
  EXPECT_EQ(sequence.RangeCount(2), 2);
  // -7 is in none of the ranges, so it can only remain if the call wrote nothing.
  first = last = -7;
  sequence.GetRange(2, 2, &first, &last, nullptr, nullptr);
  EXPECT_EQ(first, -7) << "no such range: nothing written";
  sequence.GetRange(0, 0, nullptr, nullptr, nullptr, nullptr);  // every output is optional

  EXPECT_EQ(sequence.RowExtraHeight(1), 0) << "project row";
  EXPECT_EQ(sequence.RowExtraHeight(2), 30) << "two keyframed variables, 15 pixels each";
  // The return value is the new state, so the first toggle gives false and the second true,
  // leaving the row expanded as it was.
  EXPECT_FALSE(sequence.ToggleRowExpanded(2));
  EXPECT_EQ(sequence.RowExtraHeight(2), 0) << "collapsed";
  EXPECT_TRUE(sequence.ToggleRowExpanded(2));

  sequence.SetRangeStart(1, 0, 45);
  sequence.SetRangeEnd(1, 0, 95);
  sequence.SetRangeEnd(1, 5, 1);   // no such range
  sequence.SetRangeStart(9, 0, 1);  // no such row
  EXPECT_EQ(Sequencer::GetProjectRow(b)->ranges, (std::vector<FrameRange>{{45, 95}, {120, 130}}));
}

TEST_F(SequenceTest, ARowLabelLongerThanItsBufferIsCut) {
  ProjectContext* p = AddProject(std::string(600, 'n'));
  Sequence& sequence = Sequencer::GetSequence();
  sequence.RebuildRows(p);
  const char* label = sequence.RowLabel(0);
  // 511 characters and the terminator fill 512 bytes. The prefix "[00] " takes 5 of them, which
  // leaves room for 506 of the 600 letters.
  EXPECT_EQ(std::strlen(label), 511u);
  EXPECT_EQ(std::string(label, 6), "[00] n");
  EXPECT_EQ(std::string(label + 5), std::string(506, 'n'));
}

TEST_F(SequenceTest, CurrentAndSelectedProjectFollowTheFrameThePreviewAndTheSelection) {
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  ProjectContext* c = AddProject("C");
  AnimatedComponent* in_b = AddComponent(b, "in B");
  ProjectContext::MakeCurrent(b);
  SetKey(in_b, &in_b->level, 10, 1);
  Sequencer::GetProjectRow(a)->ranges = {{0, 1000}};
  Sequencer::GetProjectRow(b)->ranges = {{400, 600}};
  Sequencer::GetProjectRow(c)->ranges = {{2000, 3000}};
  Sequence& sequence = Sequencer::GetSequence();
  sequence.RebuildRows(b);  // A, B, B's component, C
  ASSERT_EQ(sequence.rows.size(), 4u);
  // The selected project follows a valid selected row whether or not preview is on; the current
  // project does so only with preview on. Without a valid row both go by the frame, where the last
  // active project wins: at 500 A and B are active and B is taken. Row 4 is the first index past
  // the four rows.
  struct Row {
    const char* label;
    bool preview;
    int selected_row;
    int frame;
    ProjectContext* current;
    ProjectContext* selected;
  } rows[] = {
      {"overlap: the later project", false, -1, 500, b, b},
      {"one project at the frame", false, -1, 2500, c, c},
      {"none at the frame: the first", false, -1, 5000, a, a},
      {"selection without preview", false, 0, 500, b, a},
      {"preview of a project row", true, 0, 500, a, a},
      {"preview of a component row", true, 2, 2500, b, b},
      {"selection past the rows", true, 4, 2500, c, c},
      {"selection far past the rows", false, 99, 500, b, b},
  };
  for (const Row& row : rows) {
    Sequencer::PreviewSelectedProject = row.preview;
    sequence.selectedRow = row.selected_row;
    sequence.currentFrame = row.frame;
    EXPECT_EQ(Sequencer::GetCurrentProject(), row.current) << row.label;
    EXPECT_EQ(Sequencer::GetSelectedProject(), row.selected) << row.label;
  }
}

TEST_F(SequenceTest, ShiftDraggingAProjectRangeMovesTheListedKeyframesNeverBelowZero) {
  ProjectContext* a = AddProject("A");
  ProjectContext* b = AddProject("B");
  AnimatedComponent* listed = AddComponent(b, "listed");
  AnimatedComponent* elsewhere = AddComponent(a, "elsewhere");
  ProjectContext::MakeCurrent(b);
  for (int frame : {20, 60, 130}) SetKey(listed, &listed->level, frame, 1);
  SetKey(listed, &listed->tint, 65, 1);
  ProjectContext::MakeCurrent(a);
  SetKey(elsewhere, &elsewhere->level, 20, 1);
  Sequence& sequence = Sequencer::GetSequence();
  sequence.RebuildRows(b);  // A, B, listed

  // Static so that the lambda below can read it without a capture, which lets it convert to a
  // plain function pointer.
  static bool shift = false;
  testsupport::HookScope<TimelineHookTable> hooks(TimelineHooks());
  hooks.set(&TimelineHookTable::shift_held, [] { return shift; });
  // The rows build on one another, each starting from the frames the last one left, so they cannot
  // be reordered or removed singly. The key at 20 goes to 30, then 35, then 35 - 50 = -15, which
  // becomes 0. In the last row 25 - 25 joins it at 0, and both keys are kept.
  struct Row {
    const char* label;
    bool shift;
    int row;
    int delta;
    std::vector<int> level;
    std::vector<int> tint;
  } rows[] = {
      {"without Shift nothing moves", false, 1, 10, {20, 60, 130}, {65}},
      {"a component row is not a range to drag", true, 2, 10, {20, 60, 130}, {65}},
      {"forward", true, 1, 10, {30, 70, 140}, {75}},
      {"any project's range moves the listed rows", true, 0, 5, {35, 75, 145}, {80}},
      {"backward, clamped at 0", true, 1, -50, {0, 25, 95}, {30}},
      {"a result below 1 becomes 0", true, 1, -25, {0, 0, 70}, {5}},
  };
  for (const Row& row : rows) {
    shift = row.shift;
    sequence.ShiftKeyframesWithRange(row.row, 0, row.delta);
    EXPECT_EQ(frames_of(&listed->level), row.level) << row.label;
    EXPECT_EQ(frames_of(&listed->tint), row.tint) << row.label;
    // This component belongs to A, and the rows were rebuilt for B, so its key stays at 20 even
    // when A's own range, row 0, is dragged.
    EXPECT_EQ(frames_of(&elsewhere->level), std::vector<int>{20}) << row.label << ": not listed";
  }
  // The variable is still true from the last row of the table, so the unchanged frames below come
  // from the hook being null.
  hooks.set(&TimelineHookTable::shift_held, nullptr);
  sequence.ShiftKeyframesWithRange(1, 0, 10);
  EXPECT_EQ(frames_of(&listed->level), (std::vector<int>{0, 0, 70})) << "without the editor Shift is never held";
}

}  // namespace

// The render stage list of a project frame: item stages after the stages they depend
// on, tasks directly after their dependencies, cycles broken and reported once, and
// the names of the passes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/stage_list.h"
#include "support/test_components.h"

namespace {

// A component that registers whatever stages its test hands it.
class StagingComponent : public TestComponent {
 public:
  explicit StagingComponent(const std::string& name) : TestComponent(name) {}
  void RegisterRenderTasks(FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) override {
    // Only the first component of a row is given a callback. The others hold an empty
    // std::function, and calling that would throw std::bad_function_call.
    if (register_stages) register_stages(lists, stages);
  }
  std::function<void(FrameRenderLists*, std::vector<RenderStageEntry>&)> register_stages;
};

using RenderStageTest = testsupport::StageListTest;

// A component's letter and the pass number of its stage that has to come first, so {'A', 3} waits
// for A's Geometry stage but not for its Shadowmap stage (pass 1).
struct Dep {
  char owner;
  int pass;
};
struct ItemCase {
  char owner;
  std::vector<Dep> deps;
};
// Tasks have no row in the stages table: they reach the builder through lists.tasks alone, and the
// label exists only for the expected list.
struct TaskCase {
  std::string label;
  std::vector<Dep> deps;
};
// One project frame: components named by letters, the frame's items, the stages the
// first component registers ({item index or -1 for an empty entry, pass}) and tasks.
struct StageCase {
  const char* what;
  std::string components;
  std::vector<ItemCase> items;
  // The index counts within items, not components, and one item may appear under several passes.
  std::vector<std::pair<int, int>> stages;
  std::vector<TaskCase> tasks;
  std::vector<std::string> staged;  // the stage list (describe_stages), tasks by their labels
};

TEST_F(RenderStageTest, StagesFollowTheirDependencies) {
  // The order of stages is the registration order the builder starts from. In the row with two
  // passes of A, B's Geometry is registered first but needs A's pass 1, so Shadowmap A is pulled
  // ahead of it, while A's own Geometry, which nobody waits for, stays behind B.
  const std::vector<StageCase> cases = {
      {"item behind the item it depends on", "AB", {{'A', {}}, {'B', {{'A', 3}}}}, {{1, 3}, {0, 3}}, {},
       {"Geometry A", "Geometry B"}},
      {"task directly after the later of its two dependencies", "ABC", {{'A', {}}, {'B', {}}, {'C', {}}},
       {{0, 3}, {1, 3}, {2, 3}}, {{"t", {{'B', 3}, {'A', 3}}}}, {"Geometry A", "Geometry B", "t", "Geometry C"}},
      {"task whose dependency has no stage is left out", "A", {{'A', {}}}, {{0, 3}}, {{"t", {{'A', 5}}}}, {"Geometry A"}},
      {"task without dependencies keeps its place", "A", {{'A', {}}}, {{0, 3}}, {{"u", {}}}, {"Geometry A", "u"}},
      {"entry with neither item nor task", "A", {{'A', {}}}, {{-1, 3}, {0, 3}}, {}, {"Geometry A"}},
      {"dependency on another pass of the same item", "AB", {{'A', {}}, {'B', {{'A', 1}}}},
       {{1, 3}, {0, 3}, {0, 1}}, {}, {"Shadowmap A", "Geometry B", "Geometry A"}},
      {"item dependency cycle: the dependency back is not waited for", "AB",
       {{'A', {{'B', 3}}}, {'B', {{'A', 3}}}}, {{0, 3}, {1, 3}}, {}, {"Geometry B", "Geometry A"}},
  };
  for (const StageCase& row : cases) {
    SCOPED_TRACE(row.what);
    ProjectContext::MakeCurrent(ProjectContext::Create(row.what));
    std::vector<StagingComponent*> components;
    for (char letter : row.components) {
      components.push_back(new StagingComponent(std::string(1, letter)));
      CurrentRoot->AddComponent(components.back());
    }
    // A letter's position in the components string is its index in the vector, so each letter used
    // in a row must occur in that string; find would otherwise return npos and index out of range.
    auto named = [&](char letter) -> EngineComponent* { return components[row.components.find(letter)]; };

    FrameRenderLists lists;
    auto dependencies = [&](const std::vector<Dep>& deps) {
      std::vector<RenderDependency> records;
      for (const Dep& d : deps) records.push_back({named(d.owner), d.pass});
      return records;
    };
    for (const ItemCase& wanted : row.items) {
      RenderItem item;
      item.owner = named(wanted.owner);
      item.dependencies = dependencies(wanted.deps);
      lists.Push(item);
    }
    for (const TaskCase& wanted : row.tasks) {
      RenderTask task;
      task.owner = components.front();
      task.dependencies = dependencies(wanted.deps);
      lists.tasks.push_back(task);
    }
    // The entries point into l->items, so the items are all pushed before the build runs this. It
    // captures the row's locals by reference and is valid only within this iteration.
    components.front()->register_stages = [&](FrameRenderLists* l, std::vector<RenderStageEntry>& stages) {
      for (const auto& [index, pass] : row.stages) {
        RenderStageEntry entry;
        render_stage_entry_init(entry);
        entry.camera = nullptr;
        // Index -1 leaves the entry without an item, and the expected list shows such an entry
        // dropped.
        if (index >= 0) {
          entry.item = &l->items[index];
          entry.pass = pass;
        }
        stages.push_back(entry);
      }
    };
    std::vector<RenderStageEntry> out;
    build_render_stage_list(out, CurrentRoot, &lists);
    std::vector<std::string> labels;
    // Labels are matched to tasks by position, so they follow the order in which lists.tasks was
    // filled.
    for (const TaskCase& task : row.tasks) labels.push_back(task.label);
    EXPECT_EQ(testsupport::describe_stages(out, &lists.tasks, labels), row.staged);
    for (const RenderStageEntry& e : out) {
      if (e.task) {
        EXPECT_EQ(e.pass, Renderer::Function);
      }
    }
  }
  // Only the last row has a cycle. A is registered first and waits for B, whose dependency on A
  // closes the loop, so the message names B first and B is staged before A.
  EXPECT_TRUE(logged("Render stage dependency cycle: <B> in pass Geometry leads back to <A> in pass Geometry"));
}

// 24 is just past the last named pass and -1 is below the first, so both ends of the range check
// are covered.
TEST(RenderPasses, Names) {
  const std::pair<int, const char*> names[] = {{0, "Deferred"},    {1, "Shadowmap"},      {3, "Geometry"},
                                               {11, "ScreenSpaceAmbientOcclusion"},   {16, "RenderBegin"},
                                               {20, "Function"},   {23, "ComponentPicking"}, {24, "<invalid pass>"},
                                               {-1, "<invalid pass>"}};
  for (const auto& [pass, name] : names) EXPECT_STREQ(Renderer::GetPassName(pass), name) << pass;
}

}  // namespace

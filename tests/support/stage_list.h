#pragma once
// Tests of render stage lists: a fixture whose project contexts and variable tree start
// and end empty, and a stage list written out one line per entry, so that a test
// compares a whole frame's order at once and a failure shows it.
// Header-only; main thread only.
#include <string>
#include <vector>

#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/core/engine_component.h"
#include "support/scratch_test.h"

namespace testsupport {

class StageListTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
  }
  void TearDown() override {
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
    ScratchTest::TearDown();
  }
};

// One line per entry: the pass's name and the owner of its item or task ("-" for none).
// A task whose label is given (task_labels[index in `tasks`]) is written as that label
// alone, so that tests tell their tasks apart.
inline std::vector<std::string> describe_stages(const std::vector<RenderStageEntry>& stages,
                                                const std::vector<RenderTask>* tasks = nullptr,
                                                const std::vector<std::string>& task_labels = {}) {
  std::vector<std::string> lines;
  for (const RenderStageEntry& e : stages) {
    if (e.task && tasks && !task_labels.empty()) {
      lines.push_back(task_labels[static_cast<size_t>(e.task - tasks->data())]);
      continue;
    }
    const EngineComponent* owner = e.item ? e.item->owner : (e.task ? e.task->owner : nullptr);
    lines.push_back(std::string(Renderer::GetPassName(e.pass)) + " " + (owner ? owner->name : "-"));
  }
  return lines;
}

}  // namespace testsupport

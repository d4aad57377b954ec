// sequencer.json text loaded through the timeline's own load into a production of two
// projects, as the project loader loads it: each project current in turn reads its own
// copy of the file. The projects' components carry a variable of every kind in two
// branches (and one component has no variables), with the uuids of the sample
// production's timeline, so stored keys meet known uuids, unknown uuids and variables of
// another kind. The loaded timeline is then evaluated at a few frames (extreme and not a
// number among them), applied to the variables and written back in both modes; what a
// project writes must load again and write the same text. No quit signal is raised: once
// raised it stays for the process, so the stop it makes is tested with the real program.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "fuzz_target.h"
#include "support/timeline_hooks.h"
#include "system/cmdline.h"
#include "system/file_load_status.h"
#include "timeline/sequencer.h"

namespace {

// The uuids of the variables of one component, in the order they are registered below.
struct VariableUuids {
  uint64_t level, count, flag, mode, position, rotation, tint, offset, label, texture;
};

// A component with a variable of every kind that a timeline can name: its own branch
// holds the numbers, a child branch the colour, the pair and the two texts.
class KeyedComponent : public EngineComponent {
 public:
  KeyedComponent(const std::string& name, uint64_t component_uuid, const VariableUuids& uuids)
      : EngineComponent(114, name), node_(name, nullptr), child_("look", &node_) {
    uuid = component_uuid;
    static const char* const kModes[] = {"off", "on", "both", nullptr};
    const float zero[3] = {0, 0, 0};
    {
      ScopedCvarBranch branch(&node_);
      CvarTreeRegisterFloat(&level, "level", 0.5f, 0, 10);
      CvarTreeRegisterInt(&count, "count", 3);
      CvarTreeRegisterBool(&flag, "flag", 1);
      CvarTreeRegisterChoice(&mode, "mode", kModes, 1);
      CvarTreeRegisterVec3(&position, "position", zero);
      CvarTreeRegisterVec3(&rotation, "rotation", zero);
    }
    node_.children.push_back(&child_);
    {
      ScopedCvarBranch branch(&child_);
      const float white[4] = {1, 1, 1, 1};
      CvarTreeRegisterColor(&tint, "tint", white);
      CvarTreeRegisterVec2(&offset, "offset", 0, 0);
      CvarTreeRegisterText(&label, "label", "hello");
      CvarTreeRegisterResource(&texture, "texture", "", 15);
    }
    node_.owner = this;
    level.uuid = uuids.level;
    count.uuid = uuids.count;
    flag.uuid = uuids.flag;
    mode.uuid = uuids.mode;
    position.uuid = uuids.position;
    rotation.uuid = uuids.rotation;
    tint.uuid = uuids.tint;
    offset.uuid = uuids.offset;
    label.uuid = uuids.label;
    texture.uuid = uuids.texture;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void VariableChanged(Cvar*) override { ++changes; }

  Cvar level, count, flag, mode, position, rotation, tint, offset, label, texture;
  int changes = 0;

 private:
  CvarTreeNode node_;
  CvarTreeNode child_;
};

// A component whose variables the timeline cannot reach.
class UnkeyedComponent : public EngineComponent {
 public:
  UnkeyedComponent(const std::string& name, uint64_t component_uuid) : EngineComponent(114, name) {
    uuid = component_uuid;
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
};

// The sample production's uuids are this base plus a small number.
constexpr uint64_t kUuidBase = 1840000000000ull;

// The variable uuids from their numbers after the base, in VariableUuids' order.
VariableUuids uuids_after_base(const std::array<uint64_t, 10>& n) {
  return {kUuidBase + n[0], kUuidBase + n[1], kUuidBase + n[2], kUuidBase + n[3], kUuidBase + n[4],
          kUuidBase + n[5], kUuidBase + n[6], kUuidBase + n[7], kUuidBase + n[8], kUuidBase + n[9]};
}

ProjectContext* add_timeline_project(const std::string& name) {
  ProjectContext* project = ProjectContext::Create(name);
  ProjectList.push_back(project);
  return project;
}

// "demo" (named as the sample production's project) holds a component without variables,
// one keyed component at its root and one in a group; "second" holds one keyed component.
std::vector<KeyedComponent*> build_timeline_production() {
  ProjectContext* demo = add_timeline_project("demo");
  ProjectContext* second = add_timeline_project("second");
  demo->root->AddComponent(new UnkeyedComponent("bare", kUuidBase + 1));
  auto* camera = new KeyedComponent("camera", kUuidBase + 2,
                                    uuids_after_base({120, 121, 122, 123, 101, 102, 124, 125, 126, 127}));
  demo->root->AddComponent(camera);
  auto* light = new KeyedComponent("light", kUuidBase + 4,
                                   uuids_after_base({103, 131, 132, 133, 134, 135, 111, 136, 137, 138}));
  demo->root->AddGroup("group")->AddComponent(light);
  auto* blocks = new KeyedComponent("blocks", kUuidBase + 8,
                                    uuids_after_base({113, 141, 142, 143, 112, 144, 115, 145, 146, 147}));
  second->root->AddComponent(blocks);
  return {camera, light, blocks};
}

bool load_timeline_as(ProjectContext* project) {
  ProjectContext::MakeCurrent(project);
  return SequencerManager::Load(project->SequencerPath());
}

std::string timeline_text_as(ProjectContext* project, bool editor) {
  if (editor) {
    cmdline_store({"solvane", "-ui"});
  } else {
    cmdline_store({"solvane"});
  }
  ProjectContext::MakeCurrent(project);
  return SequencerManager::Text();
}

void reset_timeline_state() {
  fileLoadStatusResetForTests();
  sequencer_reset_for_tests();
  project_contexts_reset_for_tests();
  cvar_tree_reset_for_tests();
}

}  // namespace

SOLVANE_FUZZ_TARGET(sequencer_json) {
  fuzz_begin_input();
  // As start-up fills it: a destroyed variable's track goes with it.
  static testsupport::TimelineHooksScope hooks;
  reset_timeline_state();
  const std::vector<KeyedComponent*> components = build_timeline_production();
  ProjectContext* demo = ProjectList[0];
  ProjectContext* second = ProjectList[1];
  for (ProjectContext* project : ProjectList) fuzz_write_asset(project->SequencerPath(), data, size);

  const bool loaded = load_timeline_as(demo);
  load_timeline_as(second);

  // What the frame driver and the editor ask of the loaded timeline.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Sequence& sequence = Sequencer::GetSequence();
  const float frames[] = {-1.0f,  0.0f, 0.5f,  99.99f, 150.7f, static_cast<float>(sequence.frameCount),
                          2.2e9f, -3e9f, inf, -inf, nan};
  for (KeyedComponent* component : components) {
    for (Cvar* variable : Sequencer::KeyframedVariables(component)) {
      for (float t : frames) {
        float value[4];
        EvaluateKeyframes(value, variable, t);
      }
    }
  }
  Sequencer::ExportVariables = true;
  for (double t : {0.0, 150.7, 31000.5, 1e12, -5.0}) {
    ProjectContext::MakeCurrent(demo);
    ApplyKeyframes(t);
    for (int frame : {0, 150, sequence.frameCount, -7}) Sequencer::GetProjectsAtFrame(frame);
  }

  // Written back as the editor writes it and as the player does, and read again.
  const std::string written = timeline_text_as(demo, true);
  timeline_text_as(second, false);
  if (loaded) {
    fuzz_write_asset(demo->SequencerPath(), reinterpret_cast<const uint8_t*>(written.data()), written.size());
    if (!load_timeline_as(demo)) {
      std::fprintf(stderr, "the written timeline did not load again:\n%s\n", written.c_str());
      std::abort();
    }
    const std::string again = timeline_text_as(demo, true);
    if (again != written) {
      std::fprintf(stderr, "the timeline read back wrote another text:\n%s\n---- then ----\n%s\n", written.c_str(),
                   again.c_str());
      std::abort();
    }
  }

  cmdline_store({"solvane", "-ui"});
  reset_timeline_state();
  return 0;
}

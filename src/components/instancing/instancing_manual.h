#pragma once
// "Instancing: Manual": up to 127 instances placed by hand, each a group "Instance {0}"
// of Position, Rotation (Euler degrees), Scale, Color and a Remove button, moved one by
// one with the editor's gizmo (slot 2 names group i's variables).
// - 128 groups exist (found by exact name or created), registered before "Instances"
//   and "Add"; group i is shown while i is below the count.
// - Every Geometry pass writes n = clamp(trunc "Instances", 0, 127) instances on the CPU
//   (T x R x S rows, the colour as four halves, hash i), uploads them whole with the
//   block {n, 3, 0, n}, pushes one frame item "{name} : {i}" per instance, then runs the
//   list generators' modifier pass over them (process_modifiers.comp).
// - "Add" shows one more group (resetting its transform when newly shown); a group's
//   "Remove" shifts the later groups down and resets group 127. "Instances" outside
//   0 .. 127 is used clamped and kept as typed.
// Main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "components/instancing/instancing_generator.h"
#include "engine/core/math.h"

struct Camera;

inline constexpr int32_t kManualInstanceGroups = 128;
inline constexpr int32_t kManualInstanceMax = 127;
inline constexpr const char* kProcessModifiersTemplate = "shaders/instance_modifiers/process_modifiers.comp";

// One instance as the CPU writes it.
struct ManualInstance {
  InstanceTransform transform;
  uint16_t color[4];  // half floats: red, green, blue, alpha
  uint32_t hash;
};

// Rows of translation(position) x rotation(Euler degrees) x scale, the colour as halves.
ManualInstance manual_instance(const float position[3], const float rotation[3], const float scale[3],
                               const float color[4], uint32_t index);

class instancingmanualfx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 49;
  static EngineComponent* Create(const std::string& name);
  explicit instancingmanualfx(const std::string& name);

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  bool GetItemTransformVariables(int item, Cvar** position, Cvar** rotation, Cvar** scale) override;
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;

  // One run (the Geometry pass): the instances, their frame items, the modifier pass.
  void Run(Camera* camera, const Matrix& world);

  // clamp(trunc "Instances", 0, 127).
  int32_t ClampedCount() const;

  struct Group {
    CvarTreeNode* node = nullptr;
    Cvar position, rotation, scale, color, remove;
  };
  std::array<Group, kManualInstanceGroups> groups;
  Cvar instances;  // "Instances"
  Cvar add;        // "Add"

  // What the last run wrote, instance by instance (tests read it).
  std::vector<ManualInstance> written;

 private:
  void ShowGroups(int32_t count);
  void ResetGroup(Group& group, bool color_too);
};

void instancing_manual_init();

#pragma once
// The particle modifiers tied to geometry or to a path:
// - Geometry Attractor pulls live particles towards the closest face of the sub-items of
//   the entity on "fx_ent". One std430 buffer holds its 48-byte parameters and then one
//   closest-face entry a particle (0: none yet) that the program keeps from step to
//   step: the CPU uploads only the first 48 bytes, at every call of its render item. At
//   each Process the buffer is sized for the first particle container of the root
//   group's own components linked to "modifier" (a new size logs, recreates the buffer
//   zeroed and announces "modifier"); a change on "fx_ent" zeroes it on the GPU.
// - Along Path moves live particles along a path sampled from its own "Position",
//   "Rotation" and "Scale" at five samples a second from "Start Time" ("Stop Time" x 5
//   samples, 1 to 1024), through FrameworkHooks().evaluate_keyframes (current values
//   while the hook is unset). The path buffer "{0}/{1} transforms" (1024 x 48 bytes:
//   rows 0-2 of each sample) is reached by its device address, carried in the 24-byte
//   scalar block; both are rebuilt and uploaded at every call of its render item. No
//   bind names the path, so each upload tells the access tracking of the lifecycle's
//   read itself: the upload is visible to compute reads, and the next one waits for them.
// - Primitive Constraint holds its variables, a "modifier" input and a compute program
//   shared by all instances (built by the first, held in the class's program set until
//   the device goes, never dispatched); its Process lists
//   the containers downstream and does nothing more. Its output publishes an entity
//   record (pin type 21) of the component, which a container injects nothing for.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "components/particles/particle_modifiers.h"

struct ShaderProgram;

namespace geometry_attractor_block {
inline constexpr uint32_t kParamsSize = 48;
inline constexpr uint32_t kStrength = 0;
inline constexpr uint32_t kStrengthFactorWeight = 4;
inline constexpr uint32_t kMinDistance = 8;
inline constexpr uint32_t kMinDistanceFactorWeight = 12;
inline constexpr uint32_t kSearchDistance = 16;
inline constexpr uint32_t kFirstSubItem = 20;
inline constexpr uint32_t kSubItemCount = 24;
inline constexpr uint32_t kFrame = 28;
inline constexpr uint32_t kReattachProbability = 32;
inline constexpr uint32_t kNearestFaceBufferSize = 44;
}  // namespace geometry_attractor_block

namespace along_path_block {
inline constexpr uint32_t kSize = 24;
inline constexpr uint32_t kVelocity = 0;
inline constexpr uint32_t kAttraction = 4;
inline constexpr uint32_t kSamplesPerSecond = 8;
inline constexpr uint32_t kSampleCount = 12;
inline constexpr uint32_t kPathAddress = 16;
inline constexpr uint32_t kMaxSamples = 1024;
inline constexpr uint32_t kSampleBytes = 48;
inline constexpr uint32_t kPathBytes = kMaxSamples * kSampleBytes;  // 49,152
inline constexpr float kSamplesPerSecondValue = 5.0f;
}  // namespace along_path_block

class particlemodifiergeometryattractorfx : public particlemodifierfx {
 public:
  static constexpr int32_t kTypeIndex = 32;
  static constexpr const char* kClassName = "particlemodifiergeometryattractorfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiergeometryattractorfx(const std::string& name);

  void InputChanged(int32_t input_pin_id) override;
  // The buffer sized for the container first, then the frame's texts and item.
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // The render item's call: UpdateParams.
  void ItemCall(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) override;
  // Bytes 0-35 of the block, then bytes 0-47 uploaded.
  void UpdateParams(Timestep timestep);
  InputPin* entity_input() const { return entity_input_; }
  // Entries the buffer holds after the parameters.
  uint32_t nearest_face_buffer_size() const;

  Cvar strength, strength_factor_weight, min_distance, min_distance_factor_weight, search_distance,
      reattach_probability;

 protected:
  void RegisterVariables() override;
  void AddInputPins() override;

 private:
  void ResizeForContainer();
  InputPin* entity_input_ = nullptr;
};

class particlemodifieralongpathfx : public particlemodifierfx {
 public:
  static constexpr int32_t kTypeIndex = 34;
  static constexpr const char* kClassName = "particlemodifieralongpathfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifieralongpathfx(const std::string& name);
  ~particlemodifieralongpathfx() override;

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  // The render item's call: UpdatePath.
  void ItemCall(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) override;
  // The frame item in the Geometry pass, then, at every call, the path rebuilt, the
  // block filled, both uploaded.
  void UpdatePath(Camera* camera, const Matrix& matrix, int32_t pass);
  // The path and block only (what UpdatePath does after the frame item); matrix is the
  // item's. Returns the sample count.
  int32_t BuildPath(const Matrix& matrix);
  // Identity with "Position" as translation.
  Matrix ItemMatrix() const override;
  GpuBuffer* path_buffer() const { return path_; }

  Cvar start_time, stop_time, position, rotation, scale, attraction, velocity;

 protected:
  void RegisterVariables() override;

 private:
  GpuBuffer* path_ = nullptr;
};

class particlemodifierprimitiveconstraintfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 30;
  static constexpr const char* kClassName = "particlemodifierprimitiveconstraintfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifierprimitiveconstraintfx(const std::string& name);
  ~particlemodifierprimitiveconstraintfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  void InputChanged(int32_t input_pin_id) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The containers Process found downstream of "modifier" (nothing is done for them).
  const std::vector<EngineComponent*>& downstream_containers() const { return containers_; }
  // The program all instances share (built now when none is held); null when its build
  // failed.
  static ShaderProgram* shared_program();
  OutputPin* output() const { return output_; }

  Cvar size, strength, primitive;

 private:
  CvarTreeNode node_;
  Resource* entity_ = nullptr;  // the output's value
  OutputPin* output_ = nullptr;
  std::vector<EngineComponent*> containers_;
};

// The frame of path sample i (100 a second): max(i / 5 + start, 0) x 100.
float along_path_sample_frame(int32_t i, float start_time);
// The sample count for a "Stop Time": trunc(stop x 5), then within 1..1024.
int32_t along_path_sample_count(float stop_time);

// Installs the three factories (rows 30, 32 and 34 of the type table).
void geometry_bound_modifiers_init();

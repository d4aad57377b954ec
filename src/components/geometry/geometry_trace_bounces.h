#pragma once
// "Geometry: Trace Bounces" (row 102): the interface of a geometry operator that would
// trace bounces of an instance set, and nothing behind it. Its variables load, show and
// save, its "inst" link is kept, its render item does nothing, its output "obj" never
// carries a value and its object resource (one empty entry) is never registered, so
// consumers and the registry see nothing of it.
// - "Source Instances" names an instance-set resource, but instance generators publish
//   their sets on their pins only, so the lookup would find none; nothing reads it.
// - Every slot but the variable branch, Process, the rename and IsOnDemand keeps the
//   base behaviour: links, inputs and variable changes do nothing.
// Main thread only.
#include <cstdint>
#include <string>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/resource.h"

struct FrameRenderLists;
struct Timestep;

inline constexpr int32_t kGeometryTraceBouncesRow = 102;

class geometrytracebouncesfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometryTraceBouncesRow;
  static constexpr const char* kClassName = "geometrytracebouncesfx";

  static EngineComponent* Create(const std::string& name);
  explicit geometrytracebouncesfx(const std::string& name);
  ~geometrytracebouncesfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  // A link made or removed changes nothing.
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // Renames the (unregistered) resource after the component and tells the consumers.
  void GetResourceName() override;
  bool IsOnDemand() override { return !export_.IsOn(); }

  // "{class}/{component}/Object".
  std::string ResourceName() const;
  const ObjectListResource& Resource() const { return resource_; }

  Cvar export_, source_instances, bounces, max_distance;

 private:
  CvarTreeNode node_;
  InputPin* instances_ = nullptr;
  OutputPin* output_ = nullptr;
  ObjectListResource resource_;
};

void geometry_trace_bounces_register_type();

#pragma once
// The custom vertex modifier (vertex_modifier_frame.h; 48 bytes, upload at once, no
// gizmo): publishes the GLSL its user typed in "program" as its call text, with three
// vector parameters the text reads as {Name}_params.param0 to param2 (the params text
// declares that structure itself, so no include is needed).
// - The text is only ever compiled into the consumers' GPU shaders: a text that does not
//   build is the consumer's build failure, which keeps its last good program and
//   reports the compiler's messages; this component checks nothing.
// - Publishing: ApplyVariables publishes the current text at once. An edit of "program"
//   (VariableChanged) restarts a countdown of kRebuildDelay processed frames; the
//   Process that brings it to 0 publishes the text and tells the linked consumers to
//   rebuild, so typing rebuilds their shaders once, after the last keystroke. Until
//   then the published text stays what it was.
// - Every Process writes the three parameters and uploads the block.
// The factory leaves the texts empty until ApplyVariables. Main thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/vertex_modifier_frame.h"

namespace custom_block {
inline constexpr uint32_t kParam0 = 0;
inline constexpr uint32_t kParam1 = 16;
inline constexpr uint32_t kParam2 = 32;
inline constexpr uint32_t kSize = 48;
}  // namespace custom_block

class vertexmodifiercustomfx : public VertexModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 69;
  static constexpr int32_t kRebuildDelay = 50;
  static EngineComponent* Create(const std::string& name);
  explicit vertexmodifiercustomfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // "program": the countdown restarts.
  void VariableChanged(Cvar* variable) override;
  // The user's program.
  const std::string& CallTemplate() const override { return program.text; }

  int32_t rebuild_countdown() const { return rebuild_countdown_; }

  Cvar param0{};   // "Param 0"
  Cvar param1{};   // "Param 1"
  Cvar param2{};   // "Param 2"
  Cvar program{};  // "program"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;

 private:
  int32_t rebuild_countdown_ = 0;
};

// Installs the factory into its registry row.
void custom_vertex_modifier_init();

#pragma once
// Vertex-modifier code in a geometry operator's per-instance compute programs: the
// rebuild countdown and the rebuild itself, shared by the operators that inject.
// - The countdown is restarted (50) by every change that may alter the injected code.
//   Each generated frame counts it down first, before anything can stop the
//   generation (a missing or failed program included), so a failed build is retried
//   after the next change; frames in which the output has no mesh do not count. The
//   step that takes it from 1 to 0 rebuilds: a burst of changes rebuilds once, 50
//   generated frames after the last.
// - Rebuild: "Rebuild shader. Inject vertex modifiers\n" into the event log, the
//   modifier links of the input collected in connection order, each program built
//   again from its template with its own defines plus the two INLINE_ texts. A replaced
//   program is kept until the frames that may still use it are over.
// - While the collected block holds an error, each generated frame reports its text
//   with severity 2.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/shader/shader_types.h"
#include "engine/renderer/modifier_code_block.h"

class EngineComponent;
class InputPin;
struct ShaderProgram;

inline constexpr int32_t kGeometryRebuildFrames = 50;
inline constexpr const char* kGeometryInjectLogLine = "Rebuild shader. Inject vertex modifiers\n";
inline constexpr const char* kInlineVertexModifiersParams = "INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK";
inline constexpr const char* kInlineVertexModifiersTransform = "INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK";

struct GeometryRebuildCountdown {
  int32_t remaining = 0;

  // A later restart overwrites an earlier one (a change due sooner may shorten it).
  void Restart(int32_t frames = kGeometryRebuildFrames) { remaining = frames; }
  // One generated frame; true when the rebuild is due now.
  bool Tick(bool output_has_mesh);
};

// Replaced programs kept until none of the frames in flight can still record them.
class GeometryRetiredPrograms {
 public:
  GeometryRetiredPrograms();
  ~GeometryRetiredPrograms();
  void Retire(std::unique_ptr<ShaderProgram> program);
  // Drops those whose frames are over.
  void Sweep();
  size_t Count() const { return retired_.size(); }

 private:
  std::vector<std::pair<std::unique_ptr<ShaderProgram>, int>> retired_;
};

// One per-instance program: its template, its own defines, the program in use and what
// its last build wrote to the event log (the compiler's messages when it failed).
struct GeometryInjectedProgram {
  std::string path;
  ShaderDefines defines;
  std::unique_ptr<ShaderProgram> program;
  std::string build_log;
};

class GeometryModifierInjection {
 public:
  GeometryModifierInjection();
  ~GeometryModifierInjection();

  void Restart(int32_t frames = kGeometryRebuildFrames) { countdown_.Restart(frames); }
  // The per-frame step (see above); true when the programs were rebuilt.
  bool Step(EngineComponent* owner, const InputPin& pin, bool output_has_mesh,
            const std::vector<GeometryInjectedProgram*>& programs);
  // Builds the programs from the block as it is (at creation; also used by Step).
  void Build(const std::vector<GeometryInjectedProgram*>& programs);

  const ModifierCodeBlock& Block() const { return block_; }
  const GeometryRebuildCountdown& Countdown() const { return countdown_; }
  size_t RetiredPrograms() const { return retired_.Count(); }

 private:
  GeometryRebuildCountdown countdown_;
  ModifierCodeBlock block_;
  GeometryRetiredPrograms retired_;
};

/*
 * Recompiles a component's compute programs with collected modifier text once a countdown runs
 * out, and delays the destruction of the programs they replace. Step is the per-frame entry: it
 * drops expired programs, ticks the countdown and, when due, refills block_ before Build reads it.
 * Build can also run alone on whatever block_ holds.
 */
#include "components/geometry/geometry_injection.h"

#include <algorithm>

#include "components/framework/modifier_injection.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "system/event_log.h"

namespace {
// Frames a replaced program may still be recorded in.
constexpr int kProgramReleaseFrames = 3;
}  // namespace

bool GeometryRebuildCountdown::Tick(bool output_has_mesh) {
  if (!output_has_mesh || remaining <= 0) return false;
  return --remaining == 0;
}

GeometryRetiredPrograms::GeometryRetiredPrograms() = default;
GeometryRetiredPrograms::~GeometryRetiredPrograms() = default;

void GeometryRetiredPrograms::Retire(std::unique_ptr<ShaderProgram> program) {
  // A program retired in frame 100 is stored with 103: the sweeps of 101 and 102 keep it, and the
  // first one from 103 on destroys it.
  if (program) retired_.emplace_back(std::move(program), FrameNumber + kProgramReleaseFrames);
}

void GeometryRetiredPrograms::Sweep() {
  retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                [](const auto& entry) { return FrameNumber >= entry.second; }),
                 retired_.end());
}

GeometryModifierInjection::GeometryModifierInjection() = default;
GeometryModifierInjection::~GeometryModifierInjection() = default;

void GeometryModifierInjection::Build(const std::vector<GeometryInjectedProgram*>& programs) {
  for (GeometryInjectedProgram* entry : programs) {
    if (!entry) continue;
    ShaderDefines defines = entry->defines;
    defines[kInlineVertexModifiersParams] = block_.params;
    defines[kInlineVertexModifiersTransform] = block_.transform;
    // The text past this mark is what the build below adds; if the log does not grow, build_log
    // becomes empty.
    const size_t log_mark = EventLog::Text().size();
    std::unique_ptr<ShaderProgram> built = shaderBuildCompute(entry->path, defines);
    const std::string& log = EventLog::Text();
    entry->build_log = log.size() > log_mark ? log.substr(log_mark) : std::string();
    // The swap ignores the outcome, so a failed build also replaces a working program.
    retired_.Retire(std::move(entry->program));
    entry->program = std::move(built);
  }
}

bool GeometryModifierInjection::Step(EngineComponent* owner, const InputPin& pin, bool output_has_mesh,
                                     const std::vector<GeometryInjectedProgram*>& programs) {
  retired_.Sweep();
  const bool due = countdown_.Tick(output_has_mesh);
  if (due) {
    EventLog::AddLog("%s", kGeometryInjectLogLine);
    collect_modifier_code(modifier_links_of_input(CurrentRoot, pin), 0, block_);
    Build(programs);
  }
  if (block_.error && owner) owner->ReportMessage(2, block_.error_text);
  return due;
}

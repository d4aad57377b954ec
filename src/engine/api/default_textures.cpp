/*
 * Keeps one process-wide table in two stages: registered sources, and the bindings they yield.
 * Registering only stores a source; the first bind on an open context with a pipeline entry runs
 * them all. Each entry then remembers in its flags whether it declares a name from the table.
 */
#include "engine/api/default_textures.h"

#include <utility>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/pipeline_cache.h"

namespace {

struct Registration {
  std::string name;
  DefaultTextureSource source;
};

struct DefaultTextureState {
  std::vector<Registration> registrations;  // in registration order
  TextureBindingMap map;
  bool filled = false;
};

DefaultTextureState& state() {
  // Built on first call, so registering from another file's static initialiser works too.
  static DefaultTextureState instance;
  return instance;
}

void fill(DefaultTextureState& table) {
  // Set before the sources run, so a bind made inside one cannot start a second fill.
  table.filled = true;
  for (const Registration& row : table.registrations) {
    std::optional<TextureBinding> binding = row.source ? row.source() : std::nullopt;
    // Only the first element's id is checked; a zero there drops the whole binding.
    if (binding && !binding->elements.empty() && binding->elements.front().id)
      table.map[row.name] = std::move(*binding);
  }
}

}  // namespace

// After the fill, a new source has no effect until defaultTexturesForget and another bind.
void defaultTextureRegister(const std::string& name, DefaultTextureSource source) {
  for (Registration& row : state().registrations) {
    if (row.name == name) {
      row.source = std::move(source);
      return;
    }
  }
  state().registrations.push_back({name, std::move(source)});
}

void BindDefaultTextures(GFXAPI::CommandContext& ctx) {
  PipelineCacheEntry* entry = ctx.GetPipelineEntry();
  if (!ctx.IsOpen() || !entry) return;
  DefaultTextureState& table = state();
  if (!table.filled) fill(table);
  if (!(entry->default_texture_flags & DEFAULT_TEXTURES_CHECKED)) {
    for (const std::string& name : entry->declared_names)
      if (table.map.count(name)) entry->default_texture_flags |= DEFAULT_TEXTURES_DECLARED;
    entry->default_texture_flags |= DEFAULT_TEXTURES_CHECKED;
  }
  if (entry->default_texture_flags & DEFAULT_TEXTURES_DECLARED) ctx.BindTextures(table.map);
}

const TextureBindingMap& defaultTextureMap() { return state().map; }

// The pointer aims into the table, so defaultTexturesForget leaves it dangling.
const TextureBinding* defaultTextureFind(const std::string& name) {
  auto found = state().map.find(name);
  return found == state().map.end() ? nullptr : &found->second;
}

void defaultTexturesForget() {
  state().map.clear();
  state().filled = false;
}

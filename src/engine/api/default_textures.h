#pragma once
// Default textures: shared lookup tables (noise, area-light and BRDF tables, gradients,
// curves, blue noise) bound automatically to every program that declares them, under
// the names the shaders use.
// - The layers that own the textures register each one by its binding name with a
//   source: a function giving the binding when the table is filled. A source may make
//   its texture then (the gradient texture is baked empty when none exists yet).
// - The table is filled once per device, at the first BindDefaultTextures after the
//   device came up, calling the sources in registration order; defaultTexturesForget
//   (the device is going away) empties it again. A source that gives no texture is
//   left out: a program declaring that name then reports it as missing instead of
//   sampling nothing.
// - Registrations outlive devices; registering a name again replaces its source in
//   its place.
// - Main thread only; the table is an unguarded global.
#include <functional>
#include <optional>
#include <string>

#include "engine/api/binding_map.h"

namespace GFXAPI {
class CommandContext;
}

// The binding of a default texture, or nothing when its texture does not exist.
using DefaultTextureSource = std::function<std::optional<TextureBinding>()>;

void defaultTextureRegister(const std::string& name, DefaultTextureSource source);

// Binds the default textures the context's program declares (run after every fresh
// descriptor-set allocation); fills the table first when it is empty.
void BindDefaultTextures(GFXAPI::CommandContext& ctx);
// The filled table (empty until the first BindDefaultTextures of the device).
const TextureBindingMap& defaultTextureMap();
// The filled table's binding of that name, or null when it has none (never registered,
// or its source gave no texture).
const TextureBinding* defaultTextureFind(const std::string& name);
// Empties the filled table (the device is going away); the registrations stay.
void defaultTexturesForget();

/*
 * Builds the catalogue of shader text pairs, a call and its parameter declarations, for the
 * particle modifiers and emitters. Regular modifiers come from table rows put through a shared
 * call format; others use ready-made texts, and the geometry and ribbon emitters' parameter texts
 * are derived from the particles emitter's by replacing words. "{Name}" stays in the formatted
 * calls, to be filled in when a consumer injects them. The catalogue is built on first use and
 * then only read, by publisher name and variant number.
 */
#include "components/framework/particle_templates.h"

#include <fmt/format.h>

#include "engine/core/engine_component.h"

namespace {

constexpr int32_t P = PinTypeParticleModifier;
constexpr SnippetBlock U = SnippetBlock::UniformStd140;
constexpr SnippetBlock B = SnippetBlock::BufferStd140;

// Pasted into the call right after "{Name}_params, ". The two lists differ only in the order of
// their first two arguments; GLSL arguments are positional, so a row must use the order its
// function declares.
constexpr const char* kLifecycleFirst = "lifecycle_params, modifier_factor, p, id";
constexpr const char* kFactorFirst = "modifier_factor, lifecycle_params, p, id";

// The guarded modifier pairs, in catalogue order; the curl modifier's two variants share
// its include and structure.
constexpr SnippetRow kModifierRows[] = {
    {"particlemodifierattractorfx", P, "particle_modifier_attractor", kFactorFirst, nullptr,
     {"shaders/particles/modifiers/attractor_inl.comp"}, "ParticleModifierAttractor_Params", B},
    {"particlemodifierswirlfx", P, "particle_modifier_swirl", kLifecycleFirst, nullptr,
     {"shaders/particles/modifiers/swirl_inl.comp"}, "ParticleModifierSwirl_Params", B},
    // Two blanks after the comma that follows modifier_factor, as the colorize modifier
    // has always published it.
    {"particlemodifiercolorizefx", P, "particle_modifier_colorize", "modifier_factor,  p, id", nullptr,
     {"shaders/particles/modifiers/colorize_inl.comp"}, "ParticleModifierColorize_Params", U},
    {"particlemodifiernoisekillfx", P, "particle_modifier_noise_kill", "p, id", nullptr,
     {"shaders/particles/modifiers/noise_kill_inl.comp"}, "ParticleModifierNoiseKill_Params", B},
    {"particlemodifierkillfx", P, "particle_modifier_kill", "modifier_factor, p, id", nullptr,
     {"shaders/particles/modifiers/kill_inl.comp"}, "ParticleModifierKill_Params", U},
    {"particlemodifiercurlfx", P, "particle_modifier_curl", kLifecycleFirst, nullptr,
     {"shaders/particles/modifiers/curl_inl.comp"}, "ParticleModifierCurl_Params", SnippetBlock::UniformScalar},
    {"particlemodifiercurlfx", P, "particle_modifier_curl_fast", kLifecycleFirst, nullptr,
     {"shaders/particles/modifiers/curl_inl.comp"}, "ParticleModifierCurl_Params", SnippetBlock::UniformScalar},
    {"particlemodifiervoxelcurlfx", P, "particle_modifier_voxel_curl", kLifecycleFirst, nullptr,
     {"shaders/particles/modifiers/voxel_curl_inl.comp"}, "ParticleModifierVoxelCurl_Params",
     SnippetBlock::UniformScalar},
    {"particlemodifieralongpathfx", P, "particle_modifier_along_path", kFactorFirst, nullptr,
     {"shaders/particles/modifiers/along_path_inl.comp"}, "ParticleModifierAlongPath_Params",
     SnippetBlock::ReadonlyUniformScalar},
};

// The primitive emitter's parameter pair; the screen emitter publishes the same one.
constexpr SnippetRow kPrimitiveEmitterRow = {
    "particleemitterprimitivefx", P, "particle_emitter_primitive_emit", "lifecycle_params, p, id", nullptr,
    {"shaders/emitters/primitive_emitter_inl.comp"}, "ParticleEmitterPrimitive_Params", B};

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
  // again. `from` must not be empty: an empty string is found at every position and the loop would
  // never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Entries of one publisher must keep their relative order, because particle_snippet_template
// numbers variants by it: for particlemodifiercurlfx, 0 is particle_modifier_curl and 1 is
// particle_modifier_curl_fast.
std::vector<SnippetTemplate> build_catalogue() {
  std::vector<SnippetTemplate> all;
  for (const SnippetRow& row : kModifierRows)
    all.push_back({row.publisher, P, particle_modifier_call_text(row), snippet_params_text(row)});
  all.push_back({"particlemodifiervelocityfx", P, kParticleModifierVelocityCall, kParticleModifierVelocityParams});
  all.push_back({"particlemodifiergeometryattractorfx", P, kParticleModifierGeometryAttractorCall,
                 kParticleModifierGeometryAttractorParams});

  const std::string primitive_params = snippet_params_text(kPrimitiveEmitterRow);
  all.push_back({kPrimitiveEmitterRow.publisher, P,
                 particle_emitter_call_text(kPrimitiveEmitterRow.function, kPrimitiveEmitterRow.arguments),
                 primitive_params});
  // Same arguments and parameter text as the primitive emitter; only the function called differs.
  all.push_back({"particleemitterscreenfx", P,
                 particle_emitter_call_text("particle_emitter_screen_emit", "lifecycle_params, p, id"),
                 primitive_params});
  all.push_back({"particleemittergeometryfx", P, kParticleEmitterGeometryCall,
                 particle_emitter_instance_params(ParticleEmitterKind::Geometry)});
  all.push_back({"particleemitterparticlesfx", P, kParticleEmitterParticlesCall,
                 particle_emitter_instance_params(ParticleEmitterKind::Particles)});
  all.push_back({"particleemitterribbonfx", P, kParticleEmitterRibbonCall,
                 particle_emitter_instance_params(ParticleEmitterKind::Ribbon)});
  // Takes its own parameter text; it is not one of the kinds derived from the particles emitter's.
  all.push_back({"particleemitterinstancesfx", P, kParticleEmitterInstancesCall, kParticleEmitterInstancesParams});
  return all;
}

}  // namespace

// fmt turns doubled braces into single ones, so "{{Name}}" comes out as the placeholder "{Name}"
// while {0} and {1} are filled now. The kill row gives "particle_modifier_kill({Name}_params,
// modifier_factor, p, id);", run only when prt_is_alive accepts the particle's state.
std::string particle_modifier_call_text(const SnippetRow& row) {
  return fmt::format("\n\n{{\n\tif (prt_is_alive(p.state))\n\t{{\n\t\t{0}({{Name}}_params, {1});\n\t}}\n}}\n\n",
                     row.function, row.arguments);
}

// The emit function runs only when prt_birth_claim returns more than 0. The outer braces give
// `pending` a scope of its own, so the blocks of several emitters can follow one another in one
// shader function without declaring it twice.
std::string particle_emitter_call_text(std::string_view function, std::string_view arguments) {
  return fmt::format(
      "\n\n{{\n\tint pending = prt_birth_claim(!prt_is_alive(p.state), {{Name}}_params.pending);\n\tif (pending > "
      "0)\n\t{{\n\t\t{0}({{Name}}_params, {1});\n\t}}\n}}\n\n",
      function, arguments);
}

std::string particle_emitter_instance_params(ParticleEmitterKind kind) {
  const std::string particles = kParticleEmitterParticlesParams;
  // Only the plural words name the kind: "Particle" alone (ParticleEmitter...,
  // PARTICLE_EMITTER...) stays.
  auto for_kind = [&](std::string_view upper, std::string_view lower, std::string_view title) {
    // The passes are case-sensitive and each handles one spelling: for Geometry, a name such as
    // ParticleEmitterParticles_Params becomes ParticleEmitterGeometry_Params.
    std::string text = replace_all(particles, "PARTICLES", upper);
    text = replace_all(std::move(text), "particles", lower);
    return replace_all(std::move(text), "Particles", title);
  };
  switch (kind) {
    case ParticleEmitterKind::Particles: return particles;
    case ParticleEmitterKind::Geometry: {
      std::string text = for_kind("GEOMETRY", "geometry", "Geometry");
      // Inserts the includes after the first two characters, so the place depends on how the
      // particles text opens. A change to that opening must be matched here; insert throws if the
      // text is shorter than two characters.
      return text.insert(2,
                         "#include <shaders/geometry_partitioning/raytrace_buffers.glsl>\n"
                         "#include <shaders/geometry_partitioning/raytrace_commons.glsl>\n");
    }
    case ParticleEmitterKind::Ribbon: {
      std::string text = for_kind("RIBBON", "ribbon", "Ribbon");
      // Puts three line breaks where there were two and a comment, so the lines that follow move
      // down by one.
      text = replace_all(std::move(text), "\n// HACK!\n", "\n\n\n");
      // The pattern already contains "ribbon", so this must run after for_kind has renamed the
      // words. A pattern that is not found leaves the text unchanged without any error.
      text = replace_all(std::move(text), "#include_multiple <shaders/emitters/ribbon_emitter_inl.comp>",
                         "#include <shaders/emitters/ribbon_emitter_inl.comp>");
      // The declarations go in front because GLSL needs a name declared before its use.
      return kRibbonEmitterDeclarations + text;
    }
  }
  return std::string();
}

const std::vector<SnippetTemplate>& particle_snippet_templates() {
  // Initialised once, on the first call, and never changed afterwards, so references and entry
  // pointers handed out stay valid until the program's static objects are destroyed.
  static const std::vector<SnippetTemplate> catalogue = build_catalogue();
  return catalogue;
}

const SnippetTemplate* particle_snippet_template(std::string_view publisher, int variant) {
  for (const SnippetTemplate& entry : particle_snippet_templates()) {
    if (entry.publisher != publisher) continue;
    // Counts down over the publisher's entries, comparing before it decrements. Variant 1 of
    // particlemodifiercurlfx fails on the first match (1), then succeeds on the second (0). A
    // variant past the last entry, a negative one or an unknown publisher ends in null.
    if (variant-- == 0) return &entry;
  }
  return nullptr;
}

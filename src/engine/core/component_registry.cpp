/*
 * Builds the table of component types before main and answers look-ups in it. The constant rows
 * hold what is written by hand; build_table turns them into full records, deriving a display name
 * where a row gives none, and a start-up lambda moves the records into the global table. Factories
 * are null at that point and are put into the finished table later. Look-ups by name scan the
 * table, while a node colour is computed from the category on each call. A row keeps the same
 * index through all these steps.
 */
#include "engine/core/component_registry.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// One hand-written row. It gives a display name where the derived one would differ:
// ParticleModifierVoxelCurl would derive to "Particle Modifier: Voxel Curl", but its row keeps
// "VoxelCurl" as one word.
struct Row {
  const char* type_name;
  int32_t category;
  const char* display_name;  // null: derived from the type name
};

// Type-name prefixes and the family label the editor shows for them.
constexpr std::pair<const char*, const char*> kFamilies[] = {
    {"ParticleEmitter", "Particle Emitter"},
    {"ParticleRenderer", "Particle Renderer"},
    {"ParticleModifier", "Particle Modifier"},
    {"Value", "Value"},
    {"Instancing", "Instancing"},
    {"Post", "Post"},
    {"VertexModifier", "Vertex Modifier"},
    {"TextureGenerator", "Texture Generator"},
    {"InstanceModifier", "Instance Modifier"},
    {"TexProcess", "Texture Modifier"},
    {"Geometry", "Geometry"},
    {"Resource", "Resource"},
    {"ModifierFactor", "Modifier Factor"},
    {"Operator", "Operator"},
    {"Script", "Script"},
};

// A blank before every upper-case letter that follows a lower-case letter.
std::string spaced(const std::string& text) {
  // Runs of capitals and digits stay together, since only a lower-case letter before a capital
  // opens a gap: "InstanceID" becomes "Instance ID", "UV" stays as it is and "4PointRamp" becomes
  // "4Point Ramp".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte above 127 would reach isupper as a negative number, which is
    // undefined; the cast prevents that.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(text[i - 1]))) out += ' ';
    out += static_cast<char>(c);
  }
  return out;
}

// The first matching prefix wins. No listed prefix begins with another, so their order has no
// effect now; a new prefix that extends a listed one would have to stand before it. A name outside
// the families is only spaced out: ParticleContainer becomes "Particle Container".
std::string derived_display_name(const std::string& type_name) {
  for (const auto& [prefix, label] : kFamilies) {
    size_t length = std::strlen(prefix);
    // Strictly longer, so a name equal to a prefix never turns into a label with nothing after the
    // colon.
    if (type_name.size() > length && type_name.compare(0, length, prefix) == 0) {
      // The label replaces the prefix and need not resemble it: TexProcessMerge becomes "Texture
      // Modifier: Merge".
      return std::string(label) + ": " + spaced(type_name.substr(length));
    }
  }
  return spaced(type_name);
}

// Index order is the type index: never reorder.
constexpr Row kRows[kComponentTypeCount] = {
    {"Sceneplayer", 4, nullptr},
    {"Meshrenderer", 1, "Renderer: Mesh"},
    {"Object", 1, nullptr},
    {"DestroyModifier", 4, "Mesh Modifier: Destroy"},
    {"Raytracer", 4, nullptr},
    {"Voxelizer", 4, nullptr},
    {"Light", 7, nullptr},
    {"ShadowmapCapture", 4, nullptr},
    {"Camera", 8, nullptr},
    {"Null", 4, nullptr},
    {"Multiplexer", 4, nullptr},
    {"GlobalParticles", 2, nullptr},
    {"ParticleContainer", 2, nullptr},
    {"ParticleAccelerator", 2, nullptr},
    {"ParticleEmitterPrimitive", 2, nullptr},
    {"ParticleEmitterGeometry", 2, nullptr},
    {"ParticleEmitterInstances", 2, nullptr},
    {"ParticleEmitterScreen", 2, nullptr},
    {"ParticleEmitterParticles", 2, nullptr},
    {"ParticleEmitterRibbon", 2, nullptr},
    {"ParticleRendererInstanced", 2, nullptr},
    {"ParticleRendererBlended", 2, nullptr},
    {"ParticleRendererRibbon", 2, nullptr},
    {"ParticleRendererTrails", 2, nullptr},
    {"ParticleModifierVelocity", 2, nullptr},
    {"ParticleModifierColorize", 2, nullptr},
    {"ParticleModifierCurl", 2, nullptr},
    {"ParticleModifierVoxelCurl", 2, "Particle Modifier: VoxelCurl"},
    {"ParticleModifierNoiseKill", 2, nullptr},
    {"ParticleModifierKill", 2, nullptr},
    {"ParticleModifierPrimitiveConstraint", 2, nullptr},
    {"ParticleModifierSwirl", 2, nullptr},
    {"ParticleModifierGeometryAttractor", 2, nullptr},
    {"ParticleModifierAttractor", 2, nullptr},
    {"ParticleModifierAlongPath", 2, nullptr},
    {"ValueWave", 0, nullptr},
    {"ValueLinear", 0, nullptr},
    {"ValueManual", 0, nullptr},
    {"ValueNoise", 0, nullptr},
    {"ValueMultiplyAdd", 0, "Value: MultiplyAdd"},
    {"ValueQuantize", 0, nullptr},
    {"Replicator", 5, "Instancing: Replicator"},
    {"InstancingGeometry", 5, nullptr},
    {"InstancingLight", 5, nullptr},
    {"InstancingImage", 5, nullptr},
    {"InstancingVoxelizer", 5, nullptr},
    {"InstancingParticles", 5, nullptr},
    {"InstancingTraceBounces", 5, nullptr},
    {"InstancingPath", 5, nullptr},
    {"InstancingManual", 5, nullptr},
    {"InstancingRibbon", 5, nullptr},
    {"InstancingVolume", 5, nullptr},
    {"TextObject", 1, "Object: Test"},
    {"Primitive", 1, "Renderer: Primitive"},
    {"Material", 4, nullptr},
    {"PostCustom", 3, nullptr},
    {"PostCustomExternal", 3, "Post: CustomExternal"},
    {"PostTonemap", 3, nullptr},
    {"PostAberration", 3, nullptr},
    {"PostDisplace", 3, nullptr},
    {"PostGlow", 3, nullptr},
    {"PostSimpleImage2D", 3, "Post: SimpleImage2D"},
    {"PostDepthOfField", 3, "Post: DepthOfField"},
    {"PostScreenshot", 3, nullptr},
    {"PostColorMixer", 3, nullptr},
    {"OutputBuffer", 3, "Image Output Buffer"},
    {"RaymarchProcedural", 4, "Raymarcher: Custom"},
    {"VertexModifierNoise", 1, nullptr},
    {"VertexModifierTwist", 1, nullptr},
    {"VertexModifierCustom", 1, nullptr},
    {"VertexModifierUV", 1, nullptr},
    {"VertexModifierDisplace", 1, nullptr},
    {"VertexModifierTextureDisplace", 1, nullptr},
    {"VertexModifierGerstnerWaves", 1, nullptr},
    {"VertexModifierColorize", 1, nullptr},
    {"VertexModifierQuantize", 1, nullptr},
    {"TextureGeneratorKinect", 3, nullptr},
    {"TextureGeneratorCustom", 3, nullptr},
    {"TextureGeneratorLoopback", 3, "Texture Generator: Audio Loopback"},
    {"TextureGenerator4PointRamp", 3, "Texture Generator: 4 Point Ramp"},
    {"TextureGeneratorMaskFromDepth", 3, nullptr},
    {"TextureGeneratorMaskFromTags", 3, nullptr},
    {"TextureGeneratorFromNormal", 3, nullptr},
    {"TextureGeneratorFromDepth", 3, nullptr},
    {"SceneGroup", 1, nullptr},
    {"InstanceModifierRandomizer", 5, "Instance Randomizer"},
    {"InstanceModifierRandomizer2", 5, "Instance Randomizer V2"},
    {"InstanceModifierFactorToColor", 5, nullptr},
    {"InstanceModifierFactorToScale", 5, nullptr},
    {"InstanceModifierFactorToRotation", 5, nullptr},
    {"InstanceModifierFactorToFlipbook", 5, nullptr},
    {"InstanceModifierLookAt", 5, nullptr},
    {"TexProcessCustom", 3, nullptr},
    {"TexProcessMerge", 3, nullptr},
    {"GeometryMirror", 1, nullptr},
    {"GeometrySubdivide", 1, nullptr},
    {"GeometryRebuildNormals", 1, nullptr},
    {"GeometryCopyDeform", 1, "Geometry: Copy/Deform"},
    {"GeometryInstantiate", 1, nullptr},
    {"GeometryCreateAttribute", 1, nullptr},
    {"GeometrySeparate", 1, nullptr},
    {"GeometryAnimationBaker", 1, nullptr},
    {"GeometryTraceBounces", 1, nullptr},
    {"GeometryExtrudeRibbon", 1, nullptr},
    {"ResourceTexture", 6, nullptr},
    {"ResourcImageBuffer", 6, "Resource: ImageBuffer"},
    {"ModifierFactorMulAdd", 9, "Modifier Factor: Multiply-Add"},
    {"ModifierFactorClamp", 9, nullptr},
    {"ModifierFactorNoise", 9, nullptr},
    {"ModifierFactorWrap", 9, nullptr},
    {"ModifierFactorWaveTransfer", 9, nullptr},
    {"ModifierFactorCurveTransfer", 9, nullptr},
    {"ModifierFactorDistanceRadial", 9, nullptr},
    {"ModifierFactorDistancePlane", 9, nullptr},
    {"ModifierFactorInstanceID", 9, nullptr},
    {"ModifierFactorHash", 9, nullptr},
    {"ModifierFactorQuantizePosition", 9, nullptr},
    {"ModifierFactorShiftPosition", 9, nullptr},
    {"ModifierFactorRangeRemap", 9, nullptr},
    {"ModifierFactorNormal", 9, nullptr},
    {"ModifierFactorFromCustom", 9, nullptr},
    {"ModifierFactorFromColor", 9, nullptr},
    {"ModifierFactorFromPosition", 9, nullptr},
    {"ModifierFactorSet", 9, nullptr},
    {"ModifierFactorAbsolute", 9, nullptr},
    {"ModifierFactorUseWorldPosition", 9, nullptr},
    {"ModifierFactorUseLocalPosition", 9, nullptr},
    {"ModifierFactorFrustumCull", 9, nullptr},
    {"ModifierFactorGeometryExtrudeRibbonInputAdapter", 9, "Modifier Factor: Extrude Ribbon Input Adapter"},
    {"ModifierFactorFromParticleProperty", 9, "Modifier Factor: Particle Property"},
    {"ModifierFactorMeshProximity", 9, "Modifier Factor: MeshProximity"},
    {"ScriptSquirrel", 4, nullptr},
    {"OperatorMulAdd", 10, "Operator: Multiply-Add"},
    {"Invalid", 4, nullptr},
    {"Any", 4, nullptr},
};

// The factories come later: each component family installs its own at start-up.
std::array<ComponentTypeInfo, kComponentTypeCount> build_table() {
  std::array<ComponentTypeInfo, kComponentTypeCount> table;
  for (int i = 0; i < kComponentTypeCount; ++i) {
    // Needs a name in every row. If kRows had fewer entries than kComponentTypeCount, the
    // remaining ones would hold null, and a std::string must not be assigned a null pointer.
    table[i].type_name = kRows[i].type_name;
    table[i].category = kRows[i].category;
    // Only null asks for derivation; an empty string in the row would be taken as the display
    // name.
    table[i].display_name =
        kRows[i].display_name ? kRows[i].display_name : derived_display_name(kRows[i].type_name);
  }
  return table;
}

}  // namespace

// Must stay above kRegistryBuilt. Initialisation within one source file follows the order of
// definition, so the strings in these rows exist before the lambda assigns to them.
ComponentTypeInfo ComponentTypeRegistry[kComponentTypeCount];

namespace {
// Fills the table before main runs.
const bool kRegistryBuilt = [] {
  // The bool exists so that its initialiser runs. Static initialisers in other source files have
  // no fixed order against this one and may still find the rows empty.
  auto table = build_table();
  // Replaces the whole row, factory included, so a factory installed before this point would be
  // reset to null.
  for (int i = 0; i < kComponentTypeCount; ++i) ComponentTypeRegistry[i] = std::move(table[i]);
  return true;
}();
}  // namespace

// Converts hue, saturation and brightness to RGB. Category 5 at v = 1: 5 / 10.75 * 6 is about
// 2.79, so sector 2 with f about 0.79, and the result is about (0.6, 1, 0.92).
std::array<float, 4> ComponentTypeInfo::GetColor(float v) const {
  const float s = 0.4f;
  // The divisor is larger than the highest category, 10, so that category lands at 0.93 of the hue
  // circle instead of wrapping round to the red of category 0.
  float h = static_cast<float>(category) / 10.75f;
  h = (h - std::floor(h)) * 6.0f;
  int i = static_cast<int>(h);
  float f = h - static_cast<float>(i);
  // In each sector one channel stays at v and one at the minimum p, while the third moves between
  // them: q falls and t rises as f goes from 0 to 1. Neighbouring sectors meet without a jump.
  float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i % 6) {
    case 0: return {v, t, p, 1};
    case 1: return {q, v, p, 1};
    case 2: return {p, v, t, 1};
    case 3: return {p, q, v, 1};
    case 4: return {t, p, v, 1};
    default: return {v, p, q, 1};
  }
}

// A linear scan over all rows. Partial names do not match, so "Light" finds index 6 and never
// InstancingLight. "Invalid" and "Any" are ordinary rows here and return their own indices, 133
// and 134, not -1.
int component_type_find(const std::string& type_name) {
  for (int i = 0; i < kComponentTypeCount; ++i) {
    if (ComponentTypeRegistry[i].type_name == type_name) return i;
  }
  return -1;
}

void component_type_set_factory_for_tests(int index, ComponentFactory factory) {
  // Indices outside the table are ignored, so the -1 of a failed component_type_find can be passed
  // on without harm.
  if (index >= 0 && index < kComponentTypeCount) ComponentTypeRegistry[index].factory = factory;
}

#pragma once
// Materials: the shader programs a mesh is drawn with in each renderer pass, and the
// registry of the root materials every other material is derived from.
// - A root holds a pass program (the G-buffer program, or a ray-trace or partitioning
//   program), an optional shadow-map program, and builds its geometry-pass program on
//   first demand. Roots live in RootMaterialRegistry for the whole run.
// - A derived material (CloneFromRoot) starts with clones of the root's programs; its
//   owner changes their defines (modifier code, material switches, the override text)
//   and sets the rebuild countdown. GetProgram applies a pending rebuild before it
//   answers: the programs become the material's own copies first, so a change never
//   reaches the root's programs, then they are rebuilt with their defines.
// - Tessellation: a program with tessellation stages gets a variant (a copy that keeps
//   them) at the first rebuild; from then on the base program draws without
//   tessellation and the variant with it, chosen by use_variant.
// - A material owns every program it made (clones, variants, the geometry-pass
//   program); programs handed to the constructor stay their giver's until the first
//   rebuild makes private copies.
// - After a rebuild, a program equal to a live program of another material (same name,
//   stages, defines and state) is dropped for that one, which both then share: a
//   scene of many renderers with one material holds its programs once. Whoever writes
//   a derived material's defines calls DetachPrograms first, so a write never reaches
//   another material's programs.
// - Main thread only.
#include <tsl/robin_map.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ShaderProgram;
namespace GFXAPI {
struct Texture;
}

// The define that carries a material's inline override code into its programs.
inline constexpr const char* kMaterialOverrideDefine = "INLINE_MATERIAL_OVERRIDE";
// The geometry stage every geometry-pass program is built with.
inline constexpr const char* kGeometryPassStage = "shaders/geometry_partitioning/0texture_geometry_transformation.gsh";
// Calls of GetProgram before a changed, non-empty override text is applied.
inline constexpr int32_t kMaterialOverrideRestartCountdown = 50;

struct Material {
  // A material over the given programs, which are shared, not copied: no parent, no
  // children, nothing pending, no variants, no geometry-pass program.
  explicit Material(std::string name, int32_t flags = 0, ShaderProgram* pass_program = nullptr,
                    ShaderProgram* shadow_program = nullptr);
  ~Material();
  Material(const Material&) = delete;
  Material& operator=(const Material&) = delete;

  // A material named and flagged as the root, parent = root, with clones of the root's
  // pass and shadow programs (variants and the geometry-pass program are not copied).
  // The root's children list is left alone.
  static std::unique_ptr<Material> CloneFromRoot(Material* root);

  // The program for the renderer pass after any pending rebuild: Deferred the pass
  // program (its variant when use_variant is set and one exists), Shadowmap the shadow
  // program likewise, Geometry the geometry-pass program (built first when missing);
  // null for every other pass and for a missing or failed program.
  ShaderProgram* GetProgram(int32_t pass);
  // Hands the material a new override text: the same text as now does nothing;
  // otherwise the text is stored and the rebuild countdown becomes 1 when the material
  // had no text yet and kMaterialOverrideRestartCountdown when it had one (a text
  // being edited is not rebuilt at every keystroke).
  void SetShader(const std::string& text);
  // (Re)builds the geometry-pass program: the pass program's vertex and fragment files
  // with kGeometryPassStage, its defines plus GEOMETRY_PASS = "1" and without
  // DEFERRED_PASS. Nothing (and no program) without a pass program.
  void BuildGeometryPassProgram();
  // Gives the material its own copy of every program it owns together with another
  // material (see the sharing above); programs it does not own are left alone.
  void DetachPrograms();

  int32_t flags = 0;  // 0 raster roots, 2 ray-tracing, partitioning and visualisation roots
  // 0: nothing pending; 1: rebuild at the next GetProgram; n > 1: one less per call.
  int32_t rebuild_countdown = 0;
  // INLINE_MATERIAL_OVERRIDE at the next rebuild when not empty. Materials handed equal
  // texts hold one copy (every slot of a new renderer gets the same default template).
  const std::string& override_text() const;
  std::string spare_texts[5];
  bool programs_private = false;  // the programs are this material's own copies
  Material* parent = nullptr;
  std::string name;
  std::vector<Material*> children;  // found by name by findMaterial; filled by their owners
  uint8_t renderer_data[8] = {};    // the owning renderer's, written with use_variant
  bool use_variant = false;         // draw with the tessellated variants
  ShaderProgram* pass_program = nullptr;
  ShaderProgram* pass_variant = nullptr;
  ShaderProgram* shadow_program = nullptr;
  ShaderProgram* shadow_variant = nullptr;
  ShaderProgram* geometry_program = nullptr;

  // Takes ownership of a program this material refers to (roots keep the programs
  // they were built with this way); the raw pointer.
  ShaderProgram* Adopt(std::unique_ptr<ShaderProgram> program);

 private:
  // Steps of a rebuild: private copies (and variants), the override define, the
  // reloads, the geometry-pass program, the base programs without tessellation.
  void Rebuild();
  void MakeProgramsPrivate();
  // Replaces each owned program by an equal one another material holds, if any, else
  // offers it to later materials.
  void ShareEqualPrograms();
  // Owned and held by another material too.
  bool IsShared(const ShaderProgram* program) const;
  // Drops the material's hold on program (no longer referenced by it).
  void Release(const ShaderProgram* program);

  std::vector<std::shared_ptr<ShaderProgram>> owned_;  // kept until the material goes
  std::shared_ptr<ShaderProgram> geometry_owned_;
  std::shared_ptr<const std::string> override_text_;
};

// The root materials by name. Entries are never removed while the program runs.
struct RootMaterialRegistry {
  // A new root constructed from the arguments and registered under its name. When the
  // name is taken the existing root stays and the new material is returned
  // unregistered: the caller owns it then.
  static Material* Register(const std::string& name, int32_t flags, ShaderProgram* pass_program,
                            ShaderProgram* shadow_program);
  // The root of exactly that name, or null (nothing logged).
  static Material* Find(const std::string& name);
  static size_t Count();
  // Deletes every root and the programs they own (tests; the program keeps its roots).
  static void Clear();
};

// The root of that name, or null with the error "Failed to find root maternil <name>\n"
// (a backslash and an n, as written).
Material* findRootMaterial(const std::string& name);
// The root itself when its name is material_name, else its first child of that name,
// else null with an error (after the root's own error when the root is missing).
Material* findMaterial(const std::string& root_name, const std::string& material_name);

// How the core's material variables find and name materials (the core hooks'
// find_material and material_name, which start-up fills with these two): the child of
// root named name through findMaterial, and the material's own name.
Material* materialFindUnderRoot(const Material* root, const std::string& name);
std::string materialName(const Material* material);

// The material slot: its 27 variables as they are declared and as they are registered
// (with their editor behaviour), and their resolution into a frame material record,
// with and without a material component's override.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/material_slot.h"
#include "components/framework/snippet_templates.h"
#include "engine/api/texture.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/material_table.h"
#include "support/core_fixture.h"
#include "support/variable_table.h"

namespace {

// Gives each test a registry of its own behind the global CurrentRegistry and a helper that builds
// slots the way an owner does: material, defaults, then registration into a branch. Tests read the
// results either from the slot's members or from the branch, whose variables point at those same
// members. MaterialOverride builds on this fixture for the resolution tests.
class MaterialSlotTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // CurrentRegistry is a global pointer, so the earlier value is kept for TearDown. Without
    // that, it would go on pointing at registry_ after this fixture is destroyed.
    previous_ = CurrentRegistry;
    CurrentRegistry = &registry_;
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the registry goes back before the base fixture takes
    // its own state down.
    CurrentRegistry = previous_;
    CoreTest::TearDown();
  }
  // A slot with its defaults, registered into a branch of its own under the root.
  std::unique_ptr<MaterialSlot> Registered(const std::string& branch, int32_t flags = 1) {
    // On the heap because the branch keeps pointers to the slot's members: the slot must stay at
    // one address while the caller takes over ownership.
    auto slot = std::make_unique<MaterialSlot>();
    // Set before the two calls below, because they also have to hand this pointer on to
    // material_choice as its root_material.
    slot->material = &material_;
    material_slot_set_defaults(slot.get(), flags);
    // material_slot_register_variables takes no branch argument and registers into the branch that
    // is current, so the scope has to be open around the call.
    ScopedCvarBranch scope(branch, CvarTreeTargetRoot, nullptr);
    material_slot_register_variables(slot.get());
    return slot;
  }

  ResourceRegistry registry_;
  ResourceRegistry* previous_ = nullptr;
  // Slots hold just its address. Slots local to a test, and those of the derived fixture, are
  // destroyed before this member.
  Material material_{"slot material"};
};

// The record's fields up to its tail padding.
bool same_params(const MaterialParams& a, const MaterialParams& b) {
  // The length runs up to and including the one byte of reproject_lighting; bytes after it are
  // padding with no defined value and could differ between equal records. The comparison is
  // bitwise, so floats have to match exactly, and a field added after reproject_lighting would go
  // unnoticed until this bound moves with it.
  return std::memcmp(&a, &b, offsetof(MaterialParams, reproject_lighting) + 1) == 0;
}

// Registration gives each member its name, and the names then show which member is which. The
// order tested here is that of the addresses inside the slot, not the order in the branch, which
// differs and is covered by the next test.
TEST_F(MaterialSlotTest, MembersAreDeclaredInTheirOwnOrder) {
  MaterialSlot slot;
  EXPECT_EQ(slot.material, nullptr);
  material_slot_set_defaults(&slot, 1);
  {
    ScopedCvarBranch scope("Material 0", CvarTreeTargetRoot, nullptr);
    material_slot_register_variables(&slot);
  }
  // The expected declaration order, paired by index with the names below. A member that is moved
  // in the struct has to move in both lists.
  const Cvar* declared[] = {&slot.material_override,
                            &slot.diffuse,
                            &slot.emmisive,
                            &slot.transparency,
                            &slot.roughness,
                            &slot.metalness,
                            &slot.normal_factor,
                            &slot.emissive_factor,
                            &slot.flat,
                            &slot.reflective,
                            &slot.ssr,
                            &slot.doublesided,
                            &slot.shader,
                            &slot.material_choice,
                            &slot.albedo_texture,
                            &slot.emissive_texture,
                            &slot.normal_texture,
                            &slot.metalic_roughness_texture,
                            &slot.texture_mapping_mode,
                            &slot.triplanar_mapping_scale,
                            &slot.visible,
                            &slot.temporal_accumulation_factor,
                            &slot.shadowmap_bias,
                            &slot.terminate_raytracing,
                            &slot.specular_vx_lighting,
                            &slot.diffuse_vx_lighting,
                            &slot.reproject_lighting};
  const char* names[] = {"Material Override", "diffuse", "emmisive", "transparency", "roughness", "metalness",
                         "normal factor", "emissive factor", "flat", "reflective", "ssr", "doublesided", "shader",
                         "material", "albedo texture", "emissive texture", "normal texture",
                         "metalic roughness texture", "texture mapping mode", "triplanar mapping scale", "visible",
                         "temporal accumulation factor", "shadowmap bias", "terminate raytracing",
                         "Specular VX Lighting", "Diffuse VX Lighting", "Reproject Lighting"};
  // An entry dropped from one list would shift the pairs after it, so a wrong count stops the
  // build instead.
  static_assert(std::size(declared) == 27 && std::size(names) == 27);
  for (size_t i = 0; i < 27; ++i) {
    EXPECT_EQ(declared[i]->name, names[i]) << "member " << i;
    if (i > 0) {
      // Comparing neighbours is enough: if each member lies after the one before it, the whole
      // list is in order. The addresses are compared as integers, and the first member is left out
      // because it has no predecessor.
      EXPECT_LT(reinterpret_cast<uintptr_t>(declared[i - 1]), reinterpret_cast<uintptr_t>(declared[i]))
          << names[i] << " is declared after " << names[i - 1];
    }
  }
}

// Checks the branch by index against the table, then the editor settings on the slot itself. It
// needs flags 1, the default of Registered(), since with 0 the "terminate raytracing" variable is
// hidden.
TEST_F(MaterialSlotTest, RegistrationFollowsTheVariableTable) {
  std::unique_ptr<MaterialSlot> slot = Registered("Material 0");
  CvarTreeNode* branch = CvarTreeFindChild("Material 0", CvarTreeTargetRoot, nullptr);
  ASSERT_NE(branch, nullptr);
  // Rows stand in registration order, which is also their index in branch->variables. It is not
  // the declaration order: "texture mapping mode" is second here but the nineteenth member of the
  // struct.
  const VariableRow rows[] = {
      {"Material Override", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"texture mapping mode", CvarTypeChoice, {0, 0, 0, 0}, 0, 1, false},
      {"diffuse", CvarTypeColor, {1, 1, 1, 0}, 0, 0, true},
      {"emmisive", CvarTypeColor, {0, 0, 0, 0}, 0, 0, true},
      {"transparency", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, true},
      {"roughness", CvarTypeFloat, {0.5f, 0, 0, 0}, 0, 1, true},
      {"metalness", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, true},
      {"normal factor", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, true},
      {"emissive factor", CvarTypeFloat, {0, 0, 0, 0}, 0, 100, true},
      {"temporal accumulation factor", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, false},
      {"triplanar mapping scale", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, false},
      {"shadowmap bias", CvarTypeFloat, {0, 0, 0, 0}, -0.01f, 0.01f, false},
      {"flat", CvarTypeBool, {0, 0, 0, 0}, 0, 1, false},
      {"doublesided", CvarTypeBool, {0, 0, 0, 0}, 0, 1, false},
      {"reflective", CvarTypeBool, {0, 0, 0, 0}, 0, 1, true},
      {"ssr", CvarTypeBool, {0, 0, 0, 0}, 0, 1, false},
      {"terminate raytracing", CvarTypeBool, {0, 0, 0, 0}, 0, 1, false},
      {"Specular VX Lighting", CvarTypeBool, {1, 0, 0, 0}, 0, 1, false},
      {"Diffuse VX Lighting", CvarTypeBool, {1, 0, 0, 0}, 0, 1, false},
      {"Reproject Lighting", CvarTypeBool, {1, 0, 0, 0}, 0, 1, false},
      {"visible", CvarTypeBool, {1, 0, 0, 0}, 0, 1, true},
      {"material", CvarTypeMaterial, {0, 0, 0, 0}, 0, 0, false},
      {"albedo texture", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"emissive texture", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"metalic roughness texture", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"normal texture", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
      {"shader", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
  };
  // The inspector's labels; the other variables show their names.
  const std::map<std::string, std::string> labels = {
      {"flat", "Flat"},
      {"doublesided", "Doublesided"},
      {"reflective", "Reflective"},
      {"terminate raytracing", "Terminate Raytracing"},
      {"visible", "Visible"},
  };
  expect_variable_table(*branch, rows);
  // A fatal failure inside the helper returns from the helper alone. Without this check the loop
  // would go on to index branch->variables with a table that may be longer than it.
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const VariableRow& row = rows[i];
    const Cvar* v = branch->variables[i];
    SCOPED_TRACE(row.name);
    // Choices are left out of the default comparison, but their range and label are still checked
    // below.
    if (row.type != CvarTypeChoice) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(v->default_value[k], row.initial[k]) << "default " << k;
    }
    // Every type keeps its range here, check boxes and choices too.
    EXPECT_EQ(v->min, row.min);
    EXPECT_EQ(v->max, row.max);
    const auto label = labels.find(row.name);
    // A name missing from the map must have an empty label: "flat" expects "Flat", while "ssr"
    // expects "".
    EXPECT_EQ(v->label, label == labels.end() ? "" : label->second);
    // Only the two colours hide their alpha; only the triplanar scale drags finely.
    EXPECT_EQ(v->show_alpha, row.type != CvarTypeColor);
    EXPECT_EQ(v->fine_step, std::string(row.name) == "triplanar mapping scale");
  }
  // The resource types tie these variables to the registry: the override tests register their
  // material resource with type 17 and their textures with type 15, and a name that leads to
  // another type gives no override.
  EXPECT_EQ(slot->material_override.resource_type, 17);
  for (const Cvar* texture : {&slot->albedo_texture, &slot->emissive_texture, &slot->metalic_roughness_texture,
                              &slot->normal_texture}) {
    EXPECT_EQ(texture->resource_type, 15) << texture->name;
    EXPECT_EQ(texture->text, "") << texture->name;
  }
  EXPECT_EQ(slot->shader.text, MaterialOverrideTemplate);
  EXPECT_EQ(slot->material_choice.root_material, &material_);
  EXPECT_EQ(std::string(slot->texture_mapping_mode.options[0]), "Planar");
  EXPECT_EQ(std::string(slot->texture_mapping_mode.options[1]), "TriPlanar");
  // The option list ends with a null pointer, so a further mapping mode has to go in before it.
  EXPECT_EQ(slot->texture_mapping_mode.options[2], nullptr);

  // The inspector's rules: "ssr" always hidden; the triplanar scale greyed out, not
  // hidden, under "Planar"; everything else shown.
  EXPECT_EQ(slot->ssr.visibility.Evaluate(), CvarVisibilityCondition::Hidden);
  EXPECT_EQ(slot->triplanar_mapping_scale.visibility.Evaluate(), CvarVisibilityCondition::Disabled);
  // Index 1 is "TriPlanar". The value is written straight into the variable, with no new
  // registration, so the rule has to read the current mode at each evaluation: mode 0 gave
  // Disabled, mode 1 gives Shown.
  slot->texture_mapping_mode.value[0] = 1.0f;
  EXPECT_EQ(slot->triplanar_mapping_scale.visibility.Evaluate(), CvarVisibilityCondition::Shown);
  EXPECT_EQ(slot->terminate_raytracing.visibility.Evaluate(), CvarVisibilityCondition::Shown);
  // Counts the rules themselves rather than their outcome. A condition put on a third variable
  // would fail here even if it happened to evaluate to Shown.
  size_t conditioned = 0;
  for (const Cvar* v : branch->variables) conditioned += v->visibility.set ? 1 : 0;
  EXPECT_EQ(conditioned, 2u);
}

TEST_F(MaterialSlotTest, TerminateRaytracingIsHiddenUnlessTheOwnerAsks) {
  for (const int32_t flags : {0, 1}) {
    SCOPED_TRACE(flags);
    // The flag value is part of the branch name, so the two slots register into separate branches,
    // "Material 0" and "Material 1", and neither meets variables of the other.
    std::unique_ptr<MaterialSlot> slot = Registered("Material " + std::to_string(flags), flags);
    EXPECT_EQ(slot->terminate_raytracing.visibility.Evaluate(),
              flags ? CvarVisibilityCondition::Shown : CvarVisibilityCondition::Hidden);
    EXPECT_EQ(slot->terminate_raytracing.label, "Terminate Raytracing");
    EXPECT_EQ(slot->ssr.visibility.Evaluate(), CvarVisibilityCondition::Hidden);
  }
}

// Stored values (here: variables a file reader left in the branch) win over the
// defaults; the texture names a slot holds are kept.
TEST_F(MaterialSlotTest, StoredValuesWinOverTheDefaults) {
  CvarTreeNode* branch = CvarTreePushBranch("Material 0", CvarTreeTargetRoot, nullptr);
  // This variable lives in the branch and not in a slot, so the registration below finds a
  // "roughness" that is already there and has to carry its value over to the member.
  Cvar* stored = branch->AdoptVariable(new Cvar());
  stored->name = "roughness";
  stored->value[0] = 0.125f;
  stored->stale = true;
  branch->variables.push_back(stored);
  // The branch is closed again because the scope further down opens it by name, as an owner would.
  CvarTreePopBranch();
  auto slot = std::make_unique<MaterialSlot>();
  material_slot_set_defaults(slot.get(), 1);
  // Written between the defaults and the registration, so it shows that registering leaves a text
  // already in the slot alone. The slot has no material here, and registration has to work with
  // that null pointer too.
  slot->albedo_texture.text = "bricks";
  {
    ScopedCvarBranch scope("Material 0", CvarTreeTargetRoot, nullptr);
    material_slot_register_variables(slot.get());
  }
  // The stored 0.125 replaces the value, while default_value stays at 0.5: loading a value does
  // not change what counts as the default.
  EXPECT_EQ(slot->roughness.value[0], 0.125f);
  EXPECT_EQ(slot->roughness.default_value[0], 0.5f);
  EXPECT_EQ(slot->albedo_texture.text, "bricks");
}

// Moving a registered slot carries every value, label and rule of its 27 variables
// and its material; the source keeps no strings.
TEST_F(MaterialSlotTest, MovingASlotCarriesItsVariablesAndMaterial) {
  // Compares a snapshot of the source with the destination after the move. The three edits below
  // differ from what the defaults set, so a destination merely filled with defaults would fail.
  std::unique_ptr<MaterialSlot> source = Registered("Material 0");
  source->roughness.value[0] = 0.25f;
  source->albedo_texture.text = "bricks";
  source->shader.text = "// edited";
  // Strings are copied here because the move empties those of the source. The result of the
  // visibility rule is recorded, not the rule itself.
  struct Seen {
    std::string name, text, label;
    float value;
    int32_t type, visibility;
  };
  std::vector<Seen> before;
  CvarTreeNode* branch = CvarTreeFindChild("Material 0", CvarTreeTargetRoot, nullptr);
  ASSERT_NE(branch, nullptr);
  ASSERT_EQ(branch->variables.size(), 27u);
  // The member of the destination at the same offset as each registered variable.
  auto counterpart = [](const MaterialSlot& from, MaterialSlot& to, const Cvar* v) {
    const size_t offset = reinterpret_cast<const char*>(v) - reinterpret_cast<const char*>(&from);
    return reinterpret_cast<Cvar*>(reinterpret_cast<char*>(&to) + offset);
  };
  for (const Cvar* v : branch->variables)
    before.push_back({v->name, v->text, v->label, v->value[0], v->type, v->visibility.Evaluate()});

  MaterialSlot moved;
  MaterialSlot::MoveFrom(moved, std::move(*source));
  EXPECT_EQ(moved.material, &material_);
  for (size_t i = 0; i < before.size(); ++i) {
    // After the move the branch still points at the source's members. They can be read because the
    // source object stays alive, with its strings emptied.
    const Cvar* from = branch->variables[i];
    const Cvar* to = counterpart(*source, moved, from);
    SCOPED_TRACE(before[i].name);
    EXPECT_EQ(to->name, before[i].name);
    EXPECT_EQ(to->text, before[i].text);
    EXPECT_EQ(to->label, before[i].label);
    EXPECT_EQ(to->value[0], before[i].value);
    EXPECT_EQ(to->type, before[i].type);
    EXPECT_EQ(to->visibility.Evaluate(), before[i].visibility);
    EXPECT_TRUE(from->name.empty() && from->text.empty() && from->label.empty());
  }
  // The edited members are checked once more by name, which does not depend on the offset
  // arithmetic above.
  EXPECT_EQ(moved.roughness.value[0], 0.25f);
  EXPECT_EQ(moved.albedo_texture.text, "bricks");
  EXPECT_EQ(moved.shader.text, "// edited");
}

// The four evaluation switches follow flat and the presence of three textures; the
// emissive texture sets none.
TEST(MaterialEvaluateDefines, FollowFlatAndTextures) {
  // Used for its address alone: the switches depend on whether a texture pointer is null, so one
  // object can stand in each of the four places.
  GFXAPI::Texture texture;
  struct Row {
    const char* what;
    bool flat;
    bool normal, albedo, metallic, emissive;
    const char* expected[4];  // flat, normal, albedo, metallic-roughness
  } rows[] = {
      {"nothing", false, false, false, false, false, {"0", "0", "0", "0"}},
      {"flat", true, false, false, false, false, {"1", "0", "0", "0"}},
      {"normal texture", false, true, false, false, false, {"0", "1", "0", "0"}},
      {"albedo texture", false, false, true, false, false, {"0", "0", "1", "0"}},
      {"metallic-roughness texture", false, false, false, true, false, {"0", "0", "0", "1"}},
      {"emissive texture only", false, false, false, false, true, {"0", "0", "0", "0"}},
      {"everything", true, true, true, true, true, {"1", "1", "1", "1"}},
  };
  const char* const names[4] = {"MATERIAL_EVALUATE_FLAT", "MATERIAL_EVALUATE_NORMAL_TEXTURE",
                                "MATERIAL_EVALUATE_ALBEDO_TEXTURE", "MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MaterialParams params;
    params.flat = row.flat;
    params.normal_texture = row.normal ? &texture : nullptr;
    params.albedo_texture = row.albedo ? &texture : nullptr;
    params.metallic_roughness_texture = row.metallic ? &texture : nullptr;
    params.emissive_texture = row.emissive ? &texture : nullptr;
    // A define set earlier is overwritten, and nothing else is touched.
    ShaderDefines defines{{"MATERIAL_EVALUATE_FLAT", "stale"}, {"OTHER", "x"}};
    material_add_evaluate_defines(defines, params);
    // Five entries are the four switches plus "OTHER". The count also shows that a switch that is
    // off is written as "0" rather than left out.
    EXPECT_EQ(defines.size(), 5u);
    EXPECT_EQ(defines["OTHER"], "x");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(defines[names[i]], row.expected[i]) << names[i];
  }
}

// The default override text is six disabled blocks of one form, rebuilt here from their
// switch, signature and return lines.
TEST(MaterialOverrideText, IsSixDisabledBlocks) {
  // Four functions receive the current value and return it unchanged. Metalness and discard have
  // no such parameter, so their bodies return a constant, 1.0 and false.
  const char* const blocks[6][3] = {
      {"MATERIAL_OVERRIDE_ALBEDO",
       "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)",
       "return albedo;"},
      {"MATERIAL_OVERRIDE_EMISSIVE",
       "vec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)",
       "return emissive;"},
      {"MATERIAL_OVERRIDE_ROUGHNESS",
       "float getMaterialRoughness(MaterialPropertiesGPU material, float roughness, vec3 worldCoords, "
       "vec3 localCoords, vec3 worldNormal, vec3 localNormal)",
       "return roughness;"},
      {"MATERIAL_OVERRIDE_METALNESS",
       "float getMaterialMetalness(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)",
       "return 1.0;"},
      {"MATERIAL_OVERRIDE_NORMAL",
       "vec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)",
       "return normal;"},
      {"MATERIAL_OVERRIDE_DISCARD",
       "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)",
       "return false;"},
  };
  // Each block's lines end at "#endif"; an empty line parts the blocks, and three line
  // breaks end the sixth.
  std::string expected = "\n\n";
  for (int i = 0; i < 6; ++i) {
    if (i > 0) expected += "\n\n";
    // With the first row this gives "#if 0", "#define MATERIAL_OVERRIDE_ALBEDO", the signature,
    // "{", a tab and "return albedo;", "}" and "#endif", each on its own line. The define sits
    // inside the "#if 0", so a block adds neither its switch nor its function until that line is
    // changed.
    expected += std::string("#if 0\n#define ") + blocks[i][0] + "\n" + blocks[i][1] + "\n{\n\t" + blocks[i][2] +
                "\n}\n#endif";
  }
  expected += "\n\n\n";
  EXPECT_EQ(std::string(MaterialOverrideTemplate), expected);
}

// Sets up a slot under test, own_, and a second slot, other_, that can be reached through a
// registered material resource. Tests put that resource's name into own_->material_override, flip
// the resource's switches and resolve; the differing values tell which slot a field came from.
class MaterialOverride : public MaterialSlotTest {
 protected:
  void SetUp() override {
    MaterialSlotTest::SetUp();
    own_ = Registered("Material 0");
    other_ = Registered("Override");
    // The two slots differ in every field.
    Set(*own_, 0.1f, "own");
    Set(*other_, 0.6f, "other");
    // The override switches are left as the resource starts out, which is off;
    // AnOverrideWithEverySwitchOffEqualsNone relies on that.
    override_.type = 17;
    override_.name = "materialcomponent/look";
    override_.slot = other_.get();
    // The registry key is the same text that tests write into material_override, as the override
    // is found by name and not by pointer.
    registry_.Insert(override_.name, &override_);
    // Textures t0 to t3 belong to own_ and t4 to t7 to other_. Each needs a resource around it,
    // since a slot names a resource and the resolved record holds the texture inside.
    for (int i = 0; i < 8; ++i) {
      textures_[i].name = "t" + std::to_string(i);
      texture_resources_[i].type = 15;
      texture_resources_[i].texture = &textures_[i];
      registry_.Insert(textures_[i].name, &texture_resources_[i]);
    }
  }
  // The small offsets keep fields of one slot apart, and the base keeps the slots apart.
  // Roughness, for example, is 0.1 + 0.04 = 0.14 for "own" and 0.6 + 0.04 = 0.64 for "other".
  // Diffuse and the properties thus fall on opposite sides of 0.5, the limit that groups_of uses.
  void Set(MaterialSlot& s, float base, const std::string& tag) {
    const int t = tag == "own" ? 0 : 4;
    for (int i = 0; i < 3; ++i) {
      s.diffuse.value[i] = base + 0.01f * static_cast<float>(i);
      s.emmisive.value[i] = base + 0.02f + 0.01f * static_cast<float>(i);
      s.triplanar_mapping_scale.value[i] = base * 10.0f + static_cast<float>(i);
    }
    s.transparency.value[0] = base + 0.03f;
    s.roughness.value[0] = base + 0.04f;
    s.metalness.value[0] = base + 0.05f;
    s.normal_factor.value[0] = base + 0.06f;
    s.emissive_factor.value[0] = base + 0.07f;
    s.temporal_accumulation_factor.value[0] = base + 0.08f;
    // Divided by 100 to stay within the variable's range of -0.01 to 0.01: 0.001 for "own" and
    // 0.006 for "other".
    s.shadowmap_bias.value[0] = base / 100.0f;
    s.texture_mapping_mode.value[0] = tag == "own" ? 0.0f : 1.0f;
    // The switches are on in one slot where they are off in the other. The second loop inverts the
    // flag, so "own" has reflective on but visible off.
    const float flag = tag == "own" ? 1.0f : 0.0f;
    for (Cvar* v : {&s.reflective, &s.ssr, &s.doublesided, &s.flat, &s.terminate_raytracing})
      v->value[0] = flag;
    for (Cvar* v : {&s.specular_vx_lighting, &s.diffuse_vx_lighting, &s.reproject_lighting, &s.visible})
      v->value[0] = 1.0f - flag;
    s.albedo_texture.text = "t" + std::to_string(t);
    s.emissive_texture.text = "t" + std::to_string(t + 1);
    s.normal_texture.text = "t" + std::to_string(t + 2);
    s.metalic_roughness_texture.text = "t" + std::to_string(t + 3);
    s.shader.text = "// " + tag;
  }
  // Starts from a fresh record each time, so a field that resolution does not write keeps its
  // default and nothing carries over from an earlier call. The 42 comes back as owner_uuid.
  MaterialParams Resolve(MaterialSlot& slot) {
    MaterialParams params;
    material_resolve_params(42, &slot, params);
    return params;
  }

  std::unique_ptr<MaterialSlot> own_, other_;
  MaterialResource override_;
  GFXAPI::Texture textures_[8];
  TextureResource texture_resources_[8];
};

// Which slot each group of fields came from: true for the override's.
struct Groups {
  bool colours, properties, textures, mapping;
};

// One field speaks for each group: diffuse red is 0.1 or 0.6, roughness 0.14 or 0.64, the albedo
// texture t0 or t4, and the mapping mode 0 or 1. An albedo texture that is null counts as not
// taken from the override.
Groups groups_of(const MaterialParams& p, const GFXAPI::Texture* other_textures) {
  return {p.diffuse[0] > 0.5f, p.roughness > 0.5f, p.albedo_texture == &other_textures[4],
          p.texture_mapping_mode == 1};
}

TEST_F(MaterialOverride, SwitchesChooseTheSourceOfEachGroup) {
  // The link is set once; the loop then changes the switches on the registered resource itself.
  own_->material_override.text = override_.name;
  struct Row {
    const char* what;
    bool color, properties, textures, mapping;
  } rows[] = {
      {"all off: no override", false, false, false, false},
      {"colour", true, false, false, false},
      {"properties", false, true, false, false},
      {"textures", false, false, true, false},
      {"texture mapping", false, false, false, true},
      {"all on", true, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    override_.override_color = row.color;
    override_.override_properties = row.properties;
    override_.override_textures = row.textures;
    override_.override_texture_mapping = row.mapping;
    const MaterialParams p = Resolve(*own_);
    const Groups g = groups_of(p, textures_);
    EXPECT_EQ(g.colours, row.color);
    EXPECT_EQ(g.properties, row.properties);
    EXPECT_EQ(g.textures, row.textures);
    EXPECT_EQ(g.mapping, row.mapping);
    const MaterialSlot& props = row.properties ? *other_ : *own_;
    EXPECT_FLOAT_EQ(p.metalness, props.metalness.value[0]);
    EXPECT_FLOAT_EQ(p.transparency, props.transparency.value[0]);
    EXPECT_FLOAT_EQ(p.emissive_factor, props.emissive_factor.value[0]);
    // Reflective is on in own_ and off in other_, and specular_vx_lighting is the other way round,
    // which is why one expectation negates the switch and the next does not.
    EXPECT_EQ(p.reflective, !row.properties);
    EXPECT_EQ(p.specular_vx_lighting, row.properties);
    // The normal factor follows the texture mapping switch.
    EXPECT_FLOAT_EQ(p.normal_factor, (row.mapping ? *other_ : *own_).normal_factor.value[0]);
    EXPECT_FLOAT_EQ(p.triplanar_scale[2], (row.mapping ? *other_ : *own_).triplanar_mapping_scale.value[2]);
    // The normal texture has offset 2 within a slot's four, so it is t2 from own_ and 4 + 2 = t6
    // from the override.
    EXPECT_EQ(p.normal_texture, &textures_[row.textures ? 6 : 2]);
    // Always the slot's own, whatever the switches.
    EXPECT_EQ(p.owner_uuid, 42u);
    // These values are the opposite of those in other_, where visible is on and terminate
    // raytracing is off, so taking them from the override would fail even in the row with all
    // switches on.
    EXPECT_FALSE(p.visible);
    EXPECT_TRUE(p.terminate_raytracing);
    EXPECT_FLOAT_EQ(p.temporal_accumulation_factor, own_->temporal_accumulation_factor.value[0]);
    EXPECT_FLOAT_EQ(p.shadowmap_bias, own_->shadowmap_bias.value[0]);
    // Nothing else of the record moves.
    EXPECT_FALSE(p.voxelize || p.reflect || p.transparent || p.reserved_switch);
    EXPECT_TRUE(p.shadow_cast && p.shadow_receive);
  }
}

TEST_F(MaterialOverride, AnOverrideWithEverySwitchOffEqualsNone) {
  own_->material_override.text = "";
  // The baseline is resolved with an empty name, so no override is looked up by a real name. The
  // comparison after it then shows that finding a resource with its switches off changes nothing.
  const MaterialParams none = Resolve(*own_);
  own_->material_override.text = override_.name;
  EXPECT_TRUE(same_params(Resolve(*own_), none));
  EXPECT_EQ(none.albedo_texture, &textures_[0]);
  EXPECT_EQ(none.metallic_roughness_texture, &textures_[3]);
  EXPECT_EQ(none.texture_mapping_mode, 0);
  EXPECT_TRUE(none.reflective && none.ssr && none.doublesided && none.flat);
}

TEST_F(MaterialOverride, NamesThatGiveNoOverride) {
  // With the switches on, a slot used by mistake would show in the record and in the shader text.
  override_.override_color = override_.override_properties = override_.override_textures =
      override_.override_texture_mapping = override_.override_shader = true;
  // SetUp leaves material_override alone, so this baseline is own_ without an override.
  const MaterialParams none = Resolve(*own_);
  MaterialResource empty;
  empty.type = 17;
  registry_.Insert("empty", &empty);
  struct Row {
    const char* what;
    std::string name;
    bool warns;
  } rows[] = {
      {"unknown name", "no such material", false},
      {"a texture resource", "t5", true},
      {"a material resource without a slot", "empty", false},
  };
  // Counts how often the type warning stands in the log. The log grows over the whole test, so
  // each row compares the count before and after its lookups.
  auto warnings = [this] {
    const std::string log = log_text();
    const std::string warning = "Resource <t5> found but with different type. Found: 15, requested: 17";
    int n = 0;
    for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++n;
    return n;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int before = warnings();
    own_->material_override.text = row.name;
    EXPECT_TRUE(same_params(Resolve(*own_), none));
    EXPECT_EQ(material_shader_name(own_.get()), "// own");
    // The two warnings come from Resolve and from material_shader_name, which each look the name
    // up for themselves. An unknown name and a resource without a slot pass silently.
    EXPECT_EQ(warnings() - before, row.warns ? 2 : 0);  // one per lookup
  }
  // The override is looked up again at every resolution.
  own_->material_override.text = override_.name;
  EXPECT_EQ(groups_of(Resolve(*own_), textures_).colours, true);
}

TEST_F(MaterialOverride, TexturesThatNameNothingStayNull) {
  own_->albedo_texture.text = "missing";
  // "Override" is the name of a variable branch made in SetUp, which the registry does not know.
  own_->normal_texture.text = "Override";  // not a resource at all
  own_->emissive_texture.text = "";
  // This resource is found under its name and has the right type, but its texture pointer was
  // never set, so the record must get null from it.
  TextureResource blank;
  blank.type = 15;
  registry_.Insert("blank", &blank);
  own_->metalic_roughness_texture.text = "blank";  // a texture resource without a texture
  const MaterialParams p = Resolve(*own_);
  EXPECT_EQ(p.albedo_texture, nullptr);
  EXPECT_EQ(p.emissive_texture, nullptr);
  EXPECT_EQ(p.normal_texture, nullptr);
  EXPECT_EQ(p.metallic_roughness_texture, nullptr);
}

TEST_F(MaterialOverride, TheShaderTextFollowsItsOwnSwitch) {
  own_->material_override.text = override_.name;
  override_.override_color = override_.override_properties = override_.override_textures =
      override_.override_texture_mapping = true;
  // Despite its name the function returns the shader text itself. The four other switches are on
  // here and must not bring in the override's text.
  EXPECT_EQ(material_shader_name(own_.get()), "// own");
  override_.override_shader = true;
  EXPECT_EQ(material_shader_name(own_.get()), "// other");
  // What the renderer does with it: the slot's material takes the text once.
  Material material("m");
  material.SetShader(material_shader_name(own_.get()));
  EXPECT_EQ(material.rebuild_countdown, 1);
  // Cleared by hand as if the rebuild had happened, so that the second SetShader with the same
  // text can show that it does not ask for another one.
  material.rebuild_countdown = 0;
  material.SetShader(material_shader_name(own_.get()));
  EXPECT_EQ(material.rebuild_countdown, 0);
}

}  // namespace

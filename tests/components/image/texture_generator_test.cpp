// The texture generator frame and the depth and tag generators without a device: the
// rows they fill in the type table, their variables, pins and resources, the shared
// class programs, renames and same-named generators, the frame task's place after the
// scene player's stages, the parameter blocks and the "Tags" text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../scene/scene_fixture.h"
#include "components/image/image_components.h"
#include "components/image/texgen_from_depth.h"
#include "components/image/texgen_from_normal.h"
#include "components/image/texgen_mask_from_depth.h"
#include "components/image/texgen_mask_from_tags.h"
#include "components/image/texture_generator.h"
#include "engine/api/shader/shader_program.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/component_tags.h"
#include "engine/renderer/render_stage.h"
#include "support/shader_scratch.h"
#include "support/variable_table.h"

namespace {

namespace fs = std::filesystem;

// Checks texture generator components on the CPU by making each through its registered factory,
// attaching it to the current root and reading back what it published. The fixture redirects the
// shader folders and drops held class programs before a generator is made, because making the
// first one of a class builds that class's program. Tests then follow a generator through the
// global registries: its variables and pin, its entry in the resource map, its task in the stage
// list and the bytes of its parameter block. RenderSize, TagIndexMap, the program sets and the
// project contexts are shared process state, so TearDown puts them back before the base fixture
// finishes.
class TextureGeneratorTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // Taken after the base SetUp, so the value restored in TearDown includes whatever the base
    // fixture left there.
    saved_size_ = RenderSize;
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
    component_program_sets_release();  // no class program from an earlier test's folder
    image_components_init();
  }
  void TearDown() override {
    // Tests assign this global directly; left filled, its names would still resolve to mask bits
    // in the next test.
    TagIndexMap.clear();
    project_contexts_reset_for_tests();  // the generators go before their programs
    component_program_sets_release();
    RenderSize = saved_size_;
    SceneTest::TearDown();
  }

  // Goes through the type table instead of constructing T directly, so T::kTypeIndex and the row's
  // factory are exercised together. If the row makes some other class, the dynamic_cast returns
  // null. The returned pointer is borrowed: the component hangs under CurrentRoot, and callers end
  // it early only through Destroy. The check is an EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  template <typename T>
  T* Make(const std::string& name) {
    EngineComponent* made = ComponentTypeRegistry[T::kTypeIndex].factory(name);
    EXPECT_NE(made, nullptr) << name;
    CurrentRoot->AddComponent(made);
    return dynamic_cast<T*>(made);
  }

  RenderSizeInfo saved_size_;
};

// Expected facts for one generator class. class_name does double duty: it is compared with
// class_name() and is also the first part of the published resource's path.
struct ClassRow {
  const char* type_name;
  int32_t type_index;
  const char* class_name;
  const char* display_name;
  std::vector<VariableRow> variables;
  // Default for the rows that leave it out; only the From Normal row overrides it, with "txt
  // normal".
  const char* pin = "txt color";
};

TEST_F(TextureGeneratorTest, FactoriesMakeVariablesPinAndRegisteredResource) {
  // Each row must agree with the type table on both name and index. All six generators are called
  // "Gen" and live side by side in the loop below, which works because the class name at the front
  // keeps their resource names apart.
  const std::vector<ClassRow> rows = {
      {"TextureGeneratorFromDepth",
       83,
       "texgenfromdepthfx",
       "Texture Generator: From Depth",
       {{"Depth Image", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
        {"Depth Min", CvarTypeFloat, {0, 0, 0, 0}, 0, 1000, false},
        {"Depth Max", CvarTypeFloat, {1, 0, 0, 0}, 0, 1000, false}}},
      {"TextureGeneratorMaskFromDepth",
       80,
       "texgenmaskfromdepthfx",
       "Texture Generator: Mask From Depth",
       {{"Depth Image", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
        {"Base Depth", CvarTypeFloat, {0.5f, 0, 0, 0}, 0, 1000, false},
        {"Depth Range", CvarTypeFloat, {0.1f, 0, 0, 0}, 0.01f, 1000, false},
        {"Depth Range Repeat", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
        {"Depth Range Repeat Intereval", CvarTypeFloat, {0.2f, 0, 0, 0}, 0, 1000, false},
        {"Depth Min", CvarTypeFloat, {0, 0, 0, 0}, 0, 1000, false},
        {"Depth Max", CvarTypeFloat, {1, 0, 0, 0}, 0, 1000, false},
        {"Worldspace Depth", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
        {"Invert", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
        {"Include Background", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false}}},
      {"TextureGeneratorMaskFromTags",
       81,
       "texgenmaskfromtagsfx",
       "Texture Generator: Mask From Tags",
       {{"Tags", CvarTypeText, {0, 0, 0, 0}, 0, 0, false},
        {"Tags Texture", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false}}},
      {"TextureGeneratorFromNormal",
       82,
       "texgenfromnormalfx",
       "Texture Generator: From Normal",
       {{"Packed Normals", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false},
        {"Worldspace Normal", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false}},
       "txt normal"},
      {"TextureGenerator4PointRamp",
       79,
       "texgen4pointrampfx",
       "Texture Generator: 4 Point Ramp",
       {{"Interpolation Type", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
        {"V0", CvarTypeFloat, {0, 0, 0, 0}, -1, 1, false},
        {"V1", CvarTypeFloat, {0, 0, 0, 0}, -1, 1, false},
        {"V2", CvarTypeFloat, {0, 0, 0, 0}, -1, 1, false},
        {"V3", CvarTypeFloat, {0, 0, 0, 0}, -1, 1, false},
        {"Base Value", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, false},
        {"Scale", CvarTypeFloat, {1, 0, 0, 0}, -10, 10, false},
        {"Color Gradient", CvarTypeResource, {0, 0, 0, 0}, 0, 0, false}}},
      {"TextureGeneratorCustom",
       77,
       "texgencustomfx",
       "Texture Generator: Custom",
       {{"Type", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
        {"Width", CvarTypeInt, {256, 0, 0, 0}, 0, 0, false},
        {"Height", CvarTypeInt, {256, 0, 0, 0}, 0, 0, false},
        {"Param1", CvarTypeFloat, {0, 0, 0, 0}, 0, 100, true},
        {"Param2", CvarTypeFloat, {0, 0, 0, 0}, 0, 100, true},
        {"Program", CvarTypeText, {0, 0, 0, 0}, 0, 0, false}}},
  };
  for (const ClassRow& row : rows) {
    SCOPED_TRACE(row.type_name);
    // An ASSERT, since the index is used to subscript the registry on the next line.
    ASSERT_EQ(component_type_find(row.type_name), row.type_index);
    const ComponentTypeInfo& info = ComponentTypeRegistry[row.type_index];
    EXPECT_EQ(info.category, ComponentCategoryImages);
    EXPECT_EQ(info.display_name, row.display_name);
    ASSERT_NE(info.factory, nullptr);
    EngineComponent* made = info.factory("Gen");
    ASSERT_NE(made, nullptr);
    CurrentRoot->AddComponent(made);
    auto* generator = dynamic_cast<TextureGenerator*>(made);
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->type_index, row.type_index);
    // Wrapping one side in std::string makes this a comparison of characters rather than of
    // pointers.
    EXPECT_EQ(generator->class_name(), std::string(row.class_name));
    EXPECT_FALSE(generator->IsOnDemand());

    CvarTreeNode* branch = generator->GetVariablesNode();
    EXPECT_EQ(branch->name, "Gen");
    // Adding the generator to CurrentRoot does not hang its variable branch under another one; the
    // branch stays a root with the generator as owner.
    EXPECT_EQ(branch->parent, nullptr);
    EXPECT_EQ(branch->owner, generator);
    expect_variable_table(*branch, row.variables);

    EXPECT_TRUE(generator->declared_inputs.empty());
    ASSERT_EQ(generator->declared_outputs.size(), 1u);
    const OutputPin* pin = generator->declared_outputs[0];
    EXPECT_EQ(pin->name, row.pin);
    EXPECT_EQ(pin->type, PinTypeTexture);
    EXPECT_EQ(pin->flags, 3u);
    // The last part is "Color" for each class, even where the pin is named "txt normal". For the
    // first row this gives "texgenfromdepthfx/Gen/Color".
    const std::string resource_name = std::string(row.class_name) + "/Gen/Color";
    Resource* published = get_by_name_type(resource_name, PinTypeTexture);
    ASSERT_NE(published, nullptr);
    // The registry lookup, the generator's accessor and the pin's value must all lead to the same
    // object, not to equal copies.
    EXPECT_EQ(published, static_cast<Resource*>(generator->resource()));
    EXPECT_EQ(pin->value, published);
    EXPECT_EQ(published->name, resource_name);
  }
  // Row 76 stays without a factory.
  EXPECT_EQ(component_type_find("TextureGeneratorKinect"), 76);
  // A name that is found therefore does not promise a usable row; the factory has to be checked
  // before it is called.
  EXPECT_EQ(ComponentTypeRegistry[76].factory, nullptr);
}

TEST_F(TextureGeneratorTest, GeneratorsOfOneClassShareOneProgramBuiltByTheFirst) {
  struct Class {
    const char* name;
    const char* path;
  };
  const Class classes[] = {{texgenfromdepthfx::kClassName, texgenfromdepthfx::kProgramPath},
                           {texgenmaskfromdepthfx::kClassName, texgenmaskfromdepthfx::kProgramPath},
                           {texgenmaskfromtagsfx::kClassName, texgenmaskfromtagsfx::kProgramPath}};
  // Find must only look up, never build: the depth class is queried before it has a generator and
  // is expected to be null again later.
  auto held = [](const Class& c) { return component_program_set(c.name).Find(c.path, {}); };
  auto builds = [](const Class& c) { return component_program_set(c.name).Builds(); };
  // Holds only because SetUp released the program sets; a program kept from an earlier test would
  // show up here.
  for (const Class& c : classes) EXPECT_EQ(held(c), nullptr) << c.name;
  const Class& tags = classes[2];
  // Build counts are compared as differences from this baseline, so the test does not assume that
  // the counter starts at zero.
  const uint64_t tag_builds = builds(tags);

  Make<texgenmaskfromtagsfx>("First");
  const ShaderProgram* program = held(tags);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->failed, 0u);
  EXPECT_EQ(builds(tags), tag_builds + 1);

  Make<texgenmaskfromtagsfx>("Second");
  // Pointer and count are both checked: the same address shows sharing, and the unchanged count
  // rules out a rebuild behind it.
  EXPECT_EQ(held(tags), program);
  EXPECT_EQ(builds(tags), tag_builds + 1) << "the second built again";

  // Each class has its own, built by its own first factory.
  EXPECT_EQ(held(classes[0]), nullptr);
  // A second baseline, taken after both tag generators, so their single build is already included
  // in the tags entry.
  std::vector<uint64_t> before;
  for (const Class& c : classes) before.push_back(builds(c));
  Make<texgenfromdepthfx>("Depth");
  Make<texgenmaskfromdepthfx>("Mask");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(classes[i].name);
    ASSERT_NE(held(classes[i]), nullptr);
    EXPECT_EQ(held(classes[i])->failed, 0u);
    // Entries 0 and 1 are the two depth classes, each built once by the calls above. Entry 2 is
    // the tags class, which must not move: it stays at tag_builds + 1.
    EXPECT_EQ(builds(classes[i]), before[i] + (i < 2 ? 1 : 0));
  }
  EXPECT_NE(held(classes[0]), program);
}

TEST_F(TextureGeneratorTest, RenameMovesTheResourceUnderTheNewName) {
  auto* generator = Make<texgenfromdepthfx>("Old");
  // Kept across the rename to show that the same record is filed under a new key, so pointers
  // already held, such as the pin's value, stay valid.
  Resource* record = generator->resource();
  generator->name = "New";
  // Called for its effect, with the result dropped: the registry checks below describe the state
  // after this call, not after the assignment to name alone.
  generator->GetResourceName();
  EXPECT_EQ(CurrentRegistry->resources.count("texgenfromdepthfx/Old/Color"), 0u);
  ASSERT_EQ(CurrentRegistry->resources.count("texgenfromdepthfx/New/Color"), 1u);
  EXPECT_EQ(CurrentRegistry->resources.at("texgenfromdepthfx/New/Color"), record);
  EXPECT_EQ(record->name, "texgenfromdepthfx/New/Color");
  EXPECT_EQ(generator->output->value, record);
  // The pass name joins class and instance with a colon, unlike the slashes of the resource path,
  // and follows the rename too.
  EXPECT_EQ(generator->PassName(), "texgenfromdepthfx:New");
}

TEST_F(TextureGeneratorTest, SameNamedGeneratorPublishesItsOwnAndADestroyedOneTakesOnlyItsEntry) {
  auto* first = Make<texgenmaskfromtagsfx>("Mask");
  auto* second = Make<texgenmaskfromtagsfx>("Mask");
  const std::string name = "texgenmaskfromtagsfx/Mask/Color";
  ASSERT_NE(first->resource(), second->resource());
  // The first to register keeps the entry. The second still has a record of its own with the same
  // name, reachable through its pin but not by lookup.
  EXPECT_EQ(CurrentRegistry->resources.at(name), static_cast<Resource*>(first->resource()));
  EXPECT_EQ(second->output->value, static_cast<Resource*>(second->resource()));
  EXPECT_EQ(second->resource()->name, name);

  // The second never held the entry: destroying it leaves the first's.
  Destroy(second);
  // Both records carry the same name, so removal has to check which record the entry holds;
  // erasing by name alone would fail here.
  EXPECT_EQ(get_by_name_type(name, PinTypeTexture), static_cast<Resource*>(first->resource()));
  // The first's entry goes with it: a lookup finds nothing rather than a freed record.
  Destroy(first);
  EXPECT_EQ(CurrentRegistry->resources.count(name), 0u);
  EXPECT_EQ(get_by_name_type(name, PinTypeTexture), nullptr);

  // A renamed generator's entry is found and removed under its new name.
  auto* renamed = Make<texgenfromdepthfx>("A");
  renamed->name = "B";
  renamed->GetResourceName();
  Destroy(renamed);
  // The whole map is checked, which catches a leftover under "A" as well as under "B". It can be
  // empty because the two "Mask" generators are already gone.
  EXPECT_TRUE(CurrentRegistry->resources.empty());
}

TEST_F(TextureGeneratorTest, OneTaskPerGeneratorEveryFrameAfterTheScenePlayersStages) {
  sceneplayerfx* player = MakePlayer("player");
  ASSERT_NE(player, nullptr);
  // Nothing consumes any of these images.
  std::vector<TextureGenerator*> generators = {Make<texgenfromdepthfx>("Depth"), Make<texgenmaskfromdepthfx>("Mask"),
                                               Make<texgenmaskfromtagsfx>("Tags")};
  // Several frames show that the tasks come back each time without piling up. Frame 0 passes zero
  // for both time values; frame 2 passes about 0.0333 and 0.0167.
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    FrameRenderLists lists;
    // Processing comes before the list is built, and both steps share the same per-frame lists
    // object.
    process_graph_frame(&lists, Timestep{frame / 60.0f, frame ? 1 / 60.0f : 0.0f, false});
    std::vector<RenderStageEntry> stages;
    build_render_stage_list(stages, CurrentRoot, &lists);
    // Also guards the unsigned subtraction used further down to index the last three stages, which
    // would wrap on a shorter list.
    ASSERT_GT(stages.size(), generators.size());
    size_t player_stages = 0;
    for (size_t i = 0; i + generators.size() < stages.size(); ++i) {
      // A stage may have no task, hence the null test. Finding no generator in this leading part,
      // together with the one-to-one match at the end, proves that each generator has exactly one
      // task.
      if (stages[i].task) { EXPECT_EQ(std::count(generators.begin(), generators.end(), stages[i].task->owner), 0); }
      if (stages[i].task && stages[i].task->owner == player) ++player_stages;
    }
    EXPECT_GT(player_stages, 0u) << "the scene player registered no stages of its own";
    // The generators' tasks close the list, one each, in the order they were processed.
    for (size_t k = 0; k < generators.size(); ++k) {
      const RenderStageEntry& stage = stages[stages.size() - generators.size() + k];
      ASSERT_NE(stage.task, nullptr) << k;
      EXPECT_EQ(stage.pass, Renderer::Function) << k;
      EXPECT_EQ(stage.task->owner, generators[k]) << k;
      // With no dependencies on the task, its place at the end cannot come from an edge it
      // declares.
      EXPECT_TRUE(stage.task->dependencies.empty()) << k;
      // Without a device there is nothing to record; the task still runs.
      stage.task->callback(nullptr, Timestep{});
    }
  }
}

TEST_F(TextureGeneratorTest, ParameterBlocksAsOffsetTables) {
  // 1920 by 1080 gives four different values for the size fields, so swapped members would be
  // noticed.
  RenderSize = {1920, 1080};
  auto* from_depth = Make<texgenfromdepthfx>("Depth");
  auto* mask_depth = Make<texgenmaskfromdepthfx>("Mask");
  auto* mask_tags = Make<texgenmaskfromtagsfx>("Tags");
  auto* from_normal = Make<texgenfromnormalfx>("Normal");
  from_normal->worldspace_normal.value[0] = 1.0f;
  from_depth->depth_min.value[0] = 2.5f;
  from_depth->depth_max.value[0] = 0.5f;  // above-max minimum passes unchanged
  mask_depth->base_depth.value[0] = 3.0f;
  mask_depth->depth_range.value[0] = 0.25f;
  mask_depth->repeat.value[0] = 1.0f;
  mask_depth->repeat_interval.value[0] = 4.0f;
  mask_depth->depth_min.value[0] = 1.0f;
  mask_depth->depth_max.value[0] = 9.0f;
  // The stored int must be 0, so the conversion has to drop the fraction: rounding 0.7 or testing
  // it against zero would give 1.
  mask_depth->worldspace.value[0] = 0.7f;  // on for the editor, 0 for the shader
  mask_depth->invert.value[0] = 1.0f;
  mask_depth->include_background.value[0] = 0.0f;
  TagIndexMap = {{"hero", 5}};
  mask_tags->tags.text = "hero";

  // One four-byte member of a parameter block, found by byte offset rather than by member name.
  struct Field {
    const char* name;
    size_t offset;
    float as_float;  // compared bitwise as float, or
    int64_t as_int;  // as a 32-bit integer when as_float is NaN
  };
  // Marks a field as an integer. It has to be recognised with isnan, because NaN compares unequal
  // even to itself.
  const float kInt = std::numeric_limits<float>::quiet_NaN();
  // Copies four bytes out with memcpy, so the block can be read at arbitrary offsets without
  // alignment or aliasing trouble. The int and float branches matter: an int 1 read as a float is
  // a tiny denormal, not 1.0.
  auto check = [&](const char* block, const void* bytes, size_t size, size_t expected_size,
                   const std::vector<Field>& fields) {
    SCOPED_TRACE(block);
    EXPECT_EQ(size, expected_size);
    for (const Field& field : fields) {
      if (std::isnan(field.as_float)) {
        int32_t value;
        std::memcpy(&value, static_cast<const uint8_t*>(bytes) + field.offset, 4);
        EXPECT_EQ(value, field.as_int) << field.name;
      } else {
        float value;
        std::memcpy(&value, static_cast<const uint8_t*>(bytes) + field.offset, 4);
        // EXPECT_FLOAT_EQ accepts a difference of up to 4 ULPs, which leaves room for rounding in
        // the reciprocals.
        EXPECT_FLOAT_EQ(value, field.as_float) << field.name;
      }
    }
  };
  // The four size floats fill bytes 0 to 15 of each block, so a class's own members start at 16.
  const std::vector<Field> size_fields = {
      {"width", 0, 1920.0f, 0}, {"height", 4, 1080.0f, 0}, {"1/width", 8, 1.0f / 1920, 0}, {"1/height", 12, 1.0f / 1080, 0}};
  // Takes the list by value and extends that copy; size_fields stays unchanged for the next block.
  auto with_size = [&](std::vector<Field> more) {
    more.insert(more.begin(), size_fields.begin(), size_fields.end());
    return more;
  };

  const FromDepthParams a = from_depth->Params();
  // The listed fields end at byte 24 of 28, so the remaining four bytes are covered by the size
  // check only.
  check("FromDepthParamsBuffer", &a, sizeof(a), 28,
        with_size({{"Depth Min", 16, 2.5f, 0}, {"Depth Max", 20, 0.5f, 0}}));
  // The byte check shows that the right value sits at offset 16; this ties the offset to the
  // member's name as well.
  EXPECT_EQ(offsetof(FromDepthParams, depth_min), 16u);
  EXPECT_EQ(offsetof(FromDepthParams, depth_max), 20u);

  const MaskFromDepthParams b = mask_depth->Params();
  check("MaskFromDepthParamsBuffer", &b, sizeof(b), 64,
        with_size({{"Base Depth", 16, 3.0f, 0},
                   {"Depth Range", 20, 0.25f, 0},
                   {"Depth Range Repeat", 24, kInt, 1},
                   {"Depth Range Repeat Intereval", 28, 4.0f, 0},
                   {"Depth Min", 32, 1.0f, 0},
                   {"Depth Max", 36, 9.0f, 0},
                   {"Worldspace Depth", 40, kInt, 0},
                   {"Invert", 44, kInt, 1},
                   {"Include Background", 48, kInt, 0}}));
  EXPECT_EQ(offsetof(MaskFromDepthParams, include_background), 48u);

  const MaskFromTagsParams c = mask_tags->Params();
  // "hero" has index 5, so its mask is 1 << 5, or 32.
  check("MaskFromTagsParamsBuffer", &c, sizeof(c), 32, with_size({{"tag mask", 16, kInt, 1 << 5}}));
  EXPECT_EQ(offsetof(MaskFromTagsParams, tag_mask), 16u);

  const FromNormalParams d = from_normal->Params();
  check("FromNormalParamsBuffer", &d, sizeof(d), 32, with_size({{"Worldspace Normal", 16, kInt, 1}}));
  EXPECT_EQ(offsetof(FromNormalParams, worldspace), 16u);
}

TEST_F(TextureGeneratorTest, TagsTextBecomesTheMaskOfTheFramesNumbering) {
  auto* generator = Make<texgenmaskfromtagsfx>("Tags");
  // 34 tags: "t32" and "t33" share bits 0 and 1 with "t0" and "t1".
  TagIndices many;
  for (int i = 0; i < 34; ++i) many["t" + std::to_string(i)] = i;
  std::string thirty_two_lines;
  for (int i = 0; i < 31; ++i) thirty_two_lines += "t" + std::to_string(i + 2) + "\n";  // t2 .. t32 (31 lines)
  uint32_t lines_t2_to_t32 = 0;
  // Tags t2 to t31 set bits 2 to 31 and t32 wraps to bit 0, giving 0xFFFFFFFD. Bit 1 alone stays
  // clear, which lets the cases below see whether "t1" was counted.
  for (int i = 2; i <= 32; ++i) lines_t2_to_t32 |= 1u << (i % 32);

  struct Case {
    const char* what;
    TagIndices tags;
    std::string text;
    uint32_t mask;
  };
  const TagIndices few = {{"glass", 0}, {"metal", 3}, {"water", 7}};
  // Lines are split at newlines and must match a tag exactly. For "metal\r\nglass" the first line
  // keeps its carriage return and matches nothing, so only glass, bit 0, counts. With "t1\nt0"
  // appended to the 31 lines, the 32nd entry is the joined text "t1\nt0", which is no tag, so bit
  // 1 stays clear; with "t1" alone it is set.
  const std::vector<Case> cases = {
      {"empty text", few, "", 0u},
      {"one tag", few, "metal", 1u << 3},
      {"two lines", few, "glass\nwater", (1u << 0) | (1u << 7)},
      {"an unknown name adds nothing", few, "glass\nwood", 1u << 0},
      {"a trailing space does not match", few, "metal ", 0u},
      {"a carriage return does not match", few, "metal\r\nglass", 1u << 0},
      {"names match case and all", few, "Metal", 0u},
      {"a 33rd line stays joined to the 32nd", many, thirty_two_lines + "t1\nt0", lines_t2_to_t32},
      {"32 lines all count", many, thirty_two_lines + "t1", lines_t2_to_t32 | (1u << 1)},
      {"tags past 32 share bits: either name selects both", many, "t33", 1u << 1},
      {"... and the mask is the same as the other's", many, "t1", 1u << 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One generator serves all the cases, so Params() must work out the mask from the current map
    // and text on each call; a mask kept from an earlier case would fail.
    TagIndexMap = c.tags;
    generator->tags.text = c.text;
    EXPECT_EQ(generator->Params().tag_mask, c.mask);
  }
}

}  // namespace

#include "components/framework/pass_name.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"

namespace {

class PassNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_contexts_reset_for_tests();
    project_ = ProjectContext::Create("p");
    ProjectContext::MakeCurrent(project_);
  }
  void TearDown() override { project_contexts_reset_for_tests(); }

  ProjectContext* project_ = nullptr;
};

using Entries = std::map<std::string, std::string>;  // registry key -> resource name

Entries entries(const ResourceRegistry& registry) {
  Entries out;
  for (const auto& [key, resource] : registry.resources) out[key] = resource ? resource->name : "<null>";
  return out;
}

// Each row starts from a registry holding "a" (resource A) and "b" (resource B), then
// renames one resource; the registry must end as listed, and the renamed resource must
// carry its new name.
TEST_F(PassNameTest, RenameKeepsTheRegistryConsistent) {
  struct Row {
    const char* what;
    bool register_c;  // a third resource C, registered under "c"
    char target;      // which resource is renamed: 'a', 'b' or 'u' (never registered)
    const char* new_name;
    Entries expected;  // key -> name of the resource the key holds
  };
  const Row rows[] = {
      {"move to a free name", false, 'a', "z", {{"b", "b"}, {"z", "z"}}},
      {"move to a name that sorts first", false, 'b', "0", {{"0", "0"}, {"a", "a"}}},
      {"onto a taken name", false, 'a', "b", {{"b", "b"}}},
      {"to the same name", false, 'a', "a", {{"a", "a"}, {"b", "b"}}},
      {"unregistered resource", false, 'u', "b", {{"a", "a"}, {"b", "b"}}},
      {"three entries, onto the last", true, 'a', "c", {{"b", "b"}, {"c", "c"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ResourceRegistry& registry = *project_->registry;
    registry.resources.clear();
    TextureResource a, b, c, u;
    a.type = b.type = c.type = u.type = resource_type::kTexture;
    a.name = "a";
    b.name = "b";
    c.name = "c";
    u.name = "u";
    registry.Insert("a", &a);
    registry.Insert("b", &b);
    if (row.register_c) registry.Insert("c", &c);
    Resource* target = row.target == 'a' ? static_cast<Resource*>(&a) : row.target == 'b' ? &b : &u;

    resRename(target, row.new_name);

    EXPECT_EQ(target->name, row.new_name);
    EXPECT_EQ(entries(registry), row.expected);
    if (row.target != 'u') { EXPECT_EQ(registry.resources.at(row.new_name), target); }
    registry.resources.clear();
  }
}

// An entry that already held the new name now points at the renamed resource; the one
// it held before stays alive, keeps its name and is no longer registered.
TEST_F(PassNameTest, RenameOntoATakenNameDropsTheOlderResource) {
  auto old_holder = std::make_unique<TextureResource>();
  old_holder->type = resource_type::kTexture;
  old_holder->name = "Material Nodes/b";
  TextureResource moved;
  moved.type = resource_type::kTexture;
  moved.name = "Material Nodes/a";
  CurrentRegistry->Insert(old_holder->name, old_holder.get());
  CurrentRegistry->Insert(moved.name, &moved);

  resRename(&moved, "Material Nodes/b");

  ASSERT_EQ(CurrentRegistry->resources.size(), 1u);
  EXPECT_EQ(CurrentRegistry->resources.at("Material Nodes/b"), &moved);
  EXPECT_EQ(old_holder->name, "Material Nodes/b");
  CurrentRegistry->resources.clear();
}

// The registry touched is the current project's: renaming a resource of another project
// while this one is current changes only the resource's name.
TEST_F(PassNameTest, RenameWorksOnTheCurrentProjectOnly) {
  ProjectContext* other = ProjectContext::Create("q");
  TextureResource owned;
  owned.type = resource_type::kTexture;
  owned.name = "t";
  other->registry->Insert("t", &owned);
  TextureResource here;
  here.type = resource_type::kTexture;
  here.name = "x";
  project_->registry->Insert("x", &here);

  resRename(&owned, "x");

  EXPECT_EQ(owned.name, "x");
  EXPECT_EQ(entries(*other->registry), (Entries{{"t", "x"}}));  // key unchanged, stale
  EXPECT_EQ(project_->registry->resources.at("x"), &here);
  EXPECT_EQ(project_->registry->resources.size(), 1u);

  resRename(nullptr, "y");  // ignored
  EXPECT_EQ(project_->registry->resources.size(), 1u);
  other->registry->resources.clear();
  project_->registry->resources.clear();
}

TEST(PassNameFormat, JoinsClassAndComponentName) {
  EXPECT_EQ(fxFormatPassName("{0}:{1}", "texgenfromdepthfx", "Depth A"), "texgenfromdepthfx:Depth A");
  EXPECT_EQ(fxFormatPassName("{0}:{1}", "postcustomfx", ""), "postcustomfx:");
  EXPECT_EQ(fxFormatPassName("{1}/{0}", "a", "b"), "b/a");
}

}  // namespace

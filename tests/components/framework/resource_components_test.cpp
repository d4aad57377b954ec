// The resource components: the image buffer's three outputs, and the texture component
// across two loaded projects (its own "p" and the source "q"), including where its
// external entry is registered and erased.
#include "components/framework/resource_components.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/api/texture.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"

namespace {

class ModifiedCounter : public ResourceModifiedListener {
 public:
  void ResourceModified(Resource* resource) override { seen.push_back(resource); }
  std::vector<Resource*> seen;
};

class ResourceComponentsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    own_ = ProjectContext::Create("p");
    source_ = ProjectContext::Create("q");
    ProjectList = {own_, source_};
    ProjectContext::MakeCurrent(own_);
    resource_components_init();
  }
  void TearDown() override {
    component_type_set_factory_for_tests(resourcetexturefx::kTypeIndex, nullptr);
    component_type_set_factory_for_tests(resourceimagebufferfx::kTypeIndex, nullptr);
    for (ProjectContext* p : {own_, source_}) p->registry->resources.clear();
    ProjectList.clear();
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }

  template <typename T>
  std::unique_ptr<T> Make(const std::string& name) {
    return std::unique_ptr<T>(dynamic_cast<T*>(ComponentTypeRegistry[T::kTypeIndex].factory(name)));
  }
  // A texture resource owned by the test, registered in project.
  TextureResource* AddTexture(ProjectContext* project, const std::string& name, GFXAPI::Texture* texture) {
    auto resource = std::make_unique<TextureResource>();
    resource->type = resource_type::kTexture;
    resource->name = name;
    resource->texture = texture;
    project->registry->Insert(name, resource.get());
    owned_.push_back(std::move(resource));
    return static_cast<TextureResource*>(owned_.back().get());
  }
  static void Set(resourcetexturefx& c, Cvar& v, const std::string& text) {
    v.text = text;
    c.VariableChanged(&v);
  }
  static void SetOn(resourcetexturefx& c, Cvar& v, bool on) {
    v.value[0] = on ? 1.0f : 0.0f;
    c.VariableChanged(&v);
  }
  static Resource* Published(EngineComponent& c, size_t pin = 0) {
    return static_cast<Resource*>(c.all_outputs[pin]->value);
  }
  static std::vector<std::string> Keys(ProjectContext* p) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : p->registry->resources) keys.push_back(key);
    return keys;
  }

  ProjectContext* own_ = nullptr;
  ProjectContext* source_ = nullptr;
  std::vector<std::unique_ptr<Resource>> owned_;
  GFXAPI::Texture tex_a_, tex_b_, tex_c_;
};

TEST_F(ResourceComponentsTest, TypeRowsVariablesAndPins) {
  struct Row {
    int index;
    const char* type_name;
    const char* display;
    std::vector<std::string> variables;
    std::vector<std::string> outputs;
  };
  const Row rows[] = {
      {resourcetexturefx::kTypeIndex, "ResourceTexture", "Resource: Texture",
       {"External", "Texture", "Project Name", "Resource Name"}, {"txt"}},
      {resourceimagebufferfx::kTypeIndex, "ResourcImageBuffer", "Resource: ImageBuffer", {"Image Buffer"},
       {"img", "txt color", "txt depth"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type_name);
    const ComponentTypeInfo& info = ComponentTypeRegistry[row.index];
    EXPECT_EQ(info.type_name, row.type_name);
    EXPECT_EQ(info.display_name, row.display);
    EXPECT_EQ(info.category, 6);
    std::unique_ptr<EngineComponent> c(info.factory("R"));
    ASSERT_NE(c, nullptr);
    std::vector<std::string> names;
    for (Cvar* v : CvarTreeCollectVariables(c->GetVariablesNode(), -1)) names.push_back(v->name);
    EXPECT_EQ(names, row.variables);
    EXPECT_EQ(c->GetVariablesNode()->owner, c.get());
    std::vector<std::string> outputs;
    for (OutputPin* pin : c->all_outputs) outputs.push_back(pin->name);
    EXPECT_EQ(outputs, row.outputs);
  }
  auto t = Make<resourcetexturefx>("T");
  EXPECT_EQ(t->all_outputs[0]->type, 15);
  EXPECT_EQ(t->all_outputs[0]->flags, OutputPinFlagPreview | OutputPinFlagSquarePreview);
  EXPECT_FALSE(t->project_name.multiline);
  EXPECT_FALSE(t->resource_name.multiline);
  auto b = Make<resourceimagebufferfx>("B");
  EXPECT_EQ(b->all_outputs[0]->type, 14);
  EXPECT_EQ(b->all_outputs[1]->flags, OutputPinFlagPreview | OutputPinFlagSquarePreview);
  EXPECT_EQ(b->all_outputs[2]->type, 15);
  EXPECT_EQ(b->color().name, "<empty>/txt/color");
  EXPECT_EQ(b->depth().name, "<empty>/txt/depth");

  // Both push one idle task per frame, owned by the component.
  FrameRenderLists lists;
  t->Process(&lists, Timestep{});
  b->Process(&lists, Timestep{});
  ASSERT_EQ(lists.tasks.size(), 2u);
  EXPECT_EQ(lists.tasks[0].owner, t.get());
  EXPECT_EQ(lists.tasks[1].owner, b.get());
  EXPECT_TRUE(lists.tasks[0].dependencies.empty());
}

TEST_F(ResourceComponentsTest, ImageBufferPublishesColourAndDepth) {
  CameraImageResource* full = add_camera_resource("layer/a");
  full->output_image = &tex_a_;
  full->second_target = &tex_b_;
  CameraImageResource* colour_only = add_camera_resource("layer/b");
  colour_only->output_image = &tex_c_;
  auto b = Make<resourceimagebufferfx>("B");

  b->image_buffer.text = "layer/a";
  b->VariableChanged(&b->image_buffer);
  EXPECT_EQ(Published(*b, 0), full);
  EXPECT_EQ(b->color().texture, &tex_a_);
  EXPECT_EQ(b->color().name, "layer/a/txt/color");
  EXPECT_EQ(b->depth().texture, &tex_b_);
  EXPECT_EQ(b->depth().name, "layer/a/txt/depth");

  // No depth image: the depth texture is null and its name stays from before.
  b->image_buffer.text = "layer/b";
  b->VariableChanged(&b->image_buffer);
  EXPECT_EQ(Published(*b, 0), colour_only);
  EXPECT_EQ(b->color().texture, &tex_c_);
  EXPECT_EQ(b->color().name, "layer/b/txt/color");
  EXPECT_EQ(b->depth().texture, nullptr);
  EXPECT_EQ(b->depth().name, "layer/a/txt/depth");

  // A name that finds nothing, or another type: everything null.
  AddTexture(own_, "not a camera", &tex_a_);
  for (const char* name : {"missing", "not a camera"}) {
    SCOPED_TRACE(name);
    b->image_buffer.text = name;
    b->ApplyVariables();
    EXPECT_EQ(Published(*b, 0), nullptr);
    EXPECT_EQ(b->color().texture, nullptr);
    EXPECT_EQ(b->depth().texture, nullptr);
    EXPECT_EQ(Published(*b, 1), &b->color());
  }
  for (Resource* r : get_all_by_type(own_->registry.get(), resource_type::kCameraImage)) {
    remove_resource(r);
    delete r;
  }
}

TEST_F(ResourceComponentsTest, TextureFromOwnAndOtherProjects) {
  TextureResource* own_tex = AddTexture(own_, "tex/own", &tex_a_);
  TextureResource* far_tex = AddTexture(source_, "tex/far", &tex_b_);
  TextureResource* far_other = AddTexture(source_, "tex/other", &tex_c_);
  auto t = Make<resourcetexturefx>("T");

  Set(*t, t->texture, "tex/own");
  EXPECT_EQ(Published(*t), own_tex);

  // External: registered in the current project under the external name.
  Set(*t, t->project_name, "q");
  SetOn(*t, t->external, true);
  EXPECT_EQ(Published(*t), nullptr);  // no resource name yet
  Set(*t, t->resource_name, "tex/far");
  Resource* external = t->external_resource();
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(Published(*t), external);
  EXPECT_EQ(external->name, "external/q/tex/far");
  EXPECT_EQ(static_cast<TextureResource*>(external)->texture, &tex_b_);
  EXPECT_EQ(own_->registry->resources.at("external/q/tex/far"), external);
  EXPECT_EQ(Keys(source_), (std::vector<std::string>{"tex/far", "tex/other"}));
  EXPECT_EQ(CurrentProject, own_);

  // Another source: the previous entry goes before the next one comes.
  Set(*t, t->resource_name, "tex/other");
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"external/q/tex/other", "tex/own"}));
  EXPECT_EQ(static_cast<TextureResource*>(Published(*t))->texture, far_other->texture);

  // An unknown project: null, no entry, nothing logged as an error; the current
  // project stays.
  Set(*t, t->project_name, "nope");
  EXPECT_EQ(Published(*t), nullptr);
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"tex/own"}));
  EXPECT_EQ(CurrentProject, own_);

  // The current project itself works like any other.
  Set(*t, t->project_name, "p");
  Set(*t, t->resource_name, "tex/own");
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"external/p/tex/own", "tex/own"}));

  // External off: the entry goes and "Texture" is published again.
  SetOn(*t, t->external, false);
  EXPECT_EQ(Published(*t), own_tex);
  EXPECT_EQ(t->external_resource(), nullptr);
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"tex/own"}));
  (void)far_tex;
}

// The entry is erased from the registry it went into, even when another project is
// current at the next reload.
TEST_F(ResourceComponentsTest, ExternalEntryIsErasedWhereItWasRegistered) {
  AddTexture(source_, "a", &tex_a_);
  AddTexture(source_, "b", &tex_b_);
  auto t = Make<resourcetexturefx>("T");
  t->external.value[0] = 1;
  t->project_name.text = "q";
  Set(*t, t->resource_name, "a");
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"external/q/a"}));

  ProjectContext::MakeCurrent(source_);
  Set(*t, t->resource_name, "b");
  EXPECT_TRUE(Keys(own_).empty());
  EXPECT_EQ(Keys(source_), (std::vector<std::string>{"a", "b", "external/q/b"}));
  EXPECT_EQ(CurrentProject, source_);
  ProjectContext::MakeCurrent(own_);
  t.reset();
  EXPECT_EQ(Keys(source_), (std::vector<std::string>{"a", "b"}));
}

// "Resource Name" naming the component's own external entry in its own project: the
// lookup finds the entry that the reload drops, so the new entry takes that entry's
// name and texture as they were; the next processing finds the source gone.
TEST_F(ResourceComponentsTest, ExternalNamingItsOwnEntry) {
  AddTexture(own_, "tex/own", &tex_a_);
  auto t = Make<resourcetexturefx>("T");
  t->external.value[0] = 1;
  t->project_name.text = "p";
  Set(*t, t->resource_name, "tex/own");
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"external/p/tex/own", "tex/own"}));

  Set(*t, t->resource_name, "external/p/tex/own");
  ASSERT_NE(t->external_resource(), nullptr);
  EXPECT_EQ(Published(*t), t->external_resource());
  EXPECT_EQ(t->external_resource()->name, "external/p/external/p/tex/own");
  EXPECT_EQ(static_cast<TextureResource*>(t->external_resource())->texture, &tex_a_);
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"external/p/external/p/tex/own", "tex/own"}));

  t->Process(nullptr, Timestep{});
  EXPECT_EQ(Published(*t), nullptr);
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"tex/own"}));
}

// Applying the variables with "External" on resolves at once when the source project is
// loaded; a source loaded later stays null until a variable changes.
TEST_F(ResourceComponentsTest, ApplyVariablesResolvesExternalTextures) {
  AddTexture(source_, "a", &tex_a_);
  auto t = Make<resourcetexturefx>("T");
  t->external.value[0] = 1;
  t->project_name.text = "q";
  t->resource_name.text = "a";
  t->ApplyVariables();
  ASSERT_NE(t->external_resource(), nullptr);
  EXPECT_EQ(Published(*t), t->external_resource());
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"external/q/a"}));

  ProjectContext* later = ProjectContext::Create("r");
  auto u = Make<resourcetexturefx>("U");
  u->external.value[0] = 1;
  u->project_name.text = "r";
  u->resource_name.text = "z";
  u->ApplyVariables();  // "r" is not loaded yet
  EXPECT_EQ(Published(*u), nullptr);
  ProjectList.push_back(later);
  AddTexture(later, "z", &tex_c_);
  u->Process(nullptr, Timestep{});
  EXPECT_EQ(Published(*u), nullptr);  // processing never creates an entry
  u->VariableChanged(&u->resource_name);
  ASSERT_NE(Published(*u), nullptr);
  EXPECT_EQ(Published(*u)->name, "external/r/z");
  later->registry->resources.clear();
}

// The source texture goes away: the next processing drops the external entry; then
// each component's removal leaves nothing behind and tells the listeners.
TEST_F(ResourceComponentsTest, SourceRemovedThenComponentsRemoved) {
  ModifiedCounter listener;
  own_->registry->modified_listeners.push_back(&listener);
  TextureResource* source = AddTexture(source_, "a", &tex_a_);
  AddTexture(source_, "b", &tex_b_);
  auto first = Make<resourcetexturefx>("T1");
  auto second = Make<resourcetexturefx>("T2");
  for (auto* t : {first.get(), second.get()}) {
    t->external.value[0] = 1;
    t->project_name.text = "q";
  }
  Set(*first, first->resource_name, "a");
  Set(*second, second->resource_name, "b");
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"external/q/a", "external/q/b"}));

  source_->registry->resources.erase("a");
  (void)source;
  first->Process(nullptr, Timestep{});
  EXPECT_EQ(Published(*first), nullptr);
  EXPECT_EQ(first->external_resource(), nullptr);
  EXPECT_EQ(Keys(own_), (std::vector<std::string>{"external/q/b"}));

  Resource* held = second->external_resource();
  first.reset();
  EXPECT_TRUE(listener.seen.empty());
  second.reset();
  EXPECT_TRUE(Keys(own_).empty());
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(listener.seen[0], held);
  own_->registry->modified_listeners.clear();
}

}  // namespace

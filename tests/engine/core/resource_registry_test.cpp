/*
 * Exercises a name-to-record map that exists once per project, together with the calls that add,
 * find, remove, retire and announce records. Some calls take a registry argument; others, such as
 * register_resource, remove_resource, get_by_name and add_gradient_resource, work on whatever
 * registry the current project supplies, so switching the project redirects them. The fixture
 * makes two projects and collects the records a test allocates, because dropping a map entry does
 * not free its record. Retired records are the exception: they belong to their project and go when
 * it does, so they must stay out of the fixture's list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/camera_controller.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/core/retired_resources.h"
#include "support/scratch_test.h"
#include "system/log.h"

namespace {

// Every test runs with two fresh projects, "a" current, and its own log file.
class RegistryTest : public testsupport::ScratchTest {
 protected:
  // The reset comes before the two Create calls, so projects left from earlier code cannot mix
  // with these. With "a" made current, CurrentRegistry and a_->registry.get() are the same
  // registry in the tests below until one of them switches.
  void SetUp() override {
    ScratchTest::SetUp();
    project_contexts_reset_for_tests();
    a_ = ProjectContext::Create("a");
    b_ = ProjectContext::Create("b");
    ProjectContext::MakeCurrent(a_);
  }
  void TearDown() override {
    // The maps may still point at these records while they are deleted. That works because the
    // reset that follows drops the registries without freeing or reading plain entries.
    for (Resource* r : made_) delete r;
    project_contexts_reset_for_tests();
    ScratchTest::TearDown();
  }
  // The registry owns nothing: the test frees what it made.
  Resource* keep(Resource* r) {
    // Pass a record here once, and do not pass one that is handed to resource_retire: its project
    // frees that one, and TearDown would delete it a second time.
    made_.push_back(r);
    return r;
  }
  std::string log() { return log_text(); }

  // Not deleted by the fixture. Both pointers are dead after project_contexts_reset_for_tests.
  ProjectContext* a_ = nullptr;
  ProjectContext* b_ = nullptr;
  std::vector<Resource*> made_;
};

// Writes both kinds of notification into one shared vector, so a test can check the order across
// several listeners as well as the arguments they were given.
struct RecordingListener : ResourceModifiedListener, ResourceReplacedListener {
  explicit RecordingListener(std::string tag, std::vector<std::string>* calls)
      : tag(std::move(tag)), calls(calls) {}
  void ResourceModified(Resource* r) override { calls->push_back(tag + " modified " + r->name); }
  void ResourceReplaced(Resource* old_r, Resource* new_r) override {
    // The pointers are compared as plain addresses and the records are not read. Each comparison
    // becomes "1" or "0", so "replaced 1 1" means that both arguments were the expected ones.
    calls->push_back(tag + " replaced " +
                     std::to_string(reinterpret_cast<uintptr_t>(old_r) == old_id) + " " +
                     std::to_string(reinterpret_cast<uintptr_t>(new_r) == new_id));
  }
  std::string tag;
  std::vector<std::string>* calls;
  // Set these before a replacement is announced. At zero they match only a null pointer.
  uintptr_t old_id = 0, new_id = 0;
};

// Runs the 7 ways of inserting in all 49 ordered pairs, each way also against itself, under the
// single name "x".
TEST_F(RegistryTest, EveryInsertionKeepsTheFirstEntryUnderAName) {
  using Add = std::function<Resource*()>;
  std::vector<Object*> objects;
  const std::pair<const char*, Add> adds[] = {
      {"texture", [&] { return add_texture_resource(CurrentRegistry, "x", nullptr); }},
      {"envmap", [&] { return add_envmap_resource(CurrentRegistry, "x", nullptr, nullptr); }},
      {"objects", [&] { return add_object_resource(CurrentRegistry, "x", objects); }},
      {"scene", [&] { return add_scene_uri_resource(CurrentRegistry, "x", "scenes/a.gltf"); }},
      {"gradient", [&] { return add_gradient_resource("x", nullptr); }},
      {"registered objects", [&] { return register_object_resource("x", objects); }},
      {"register_resource",
       [&] {
         // register_resource makes no record of its own, so this entry builds one by hand with
         // type and name filled in, to meet the same checks as the others.
         auto* r = new TextureResource();
         r->type = resource_type::kTexture;
         r->name = "x";
         register_resource("x", r);
         return r;
       }},
  };
  for (const auto& [first_label, first_add] : adds) {
    for (const auto& [second_label, second_add] : adds) {
      SCOPED_TRACE(std::string(first_label) + " then " + second_label);
      // Empties the map without freeing anything; the records of earlier pairs stay in made_ until
      // TearDown.
      CurrentRegistry->resources.clear();
      Resource* first = keep(first_add());
      Resource* second = keep(second_add());
      EXPECT_NE(first, second);
      EXPECT_EQ(second->name, "x") << "the unregistered record is still complete";
      EXPECT_EQ(CurrentRegistry->resources.size(), 1u);
      EXPECT_EQ(get_by_name("x"), first);
    }
  }
  // A null record leaves no entry behind, so the name stays free.
  register_resource("null", nullptr);
  EXPECT_EQ(CurrentRegistry->resources.count("null"), 0u);
}

TEST_F(RegistryTest, AddedResourcesCarryTheirKindAndPayload) {
  // Made-up addresses that serve as recognisable values. They are compared and must not be
  // dereferenced.
  auto* texture_handle = reinterpret_cast<GFXAPI::Texture*>(uintptr_t{0x10});
  auto* thumb_handle = reinterpret_cast<GFXAPI::Texture*>(uintptr_t{0x20});
  auto* texture = static_cast<TextureResource*>(
      keep(add_texture_resource(a_->registry.get(), "tex", texture_handle)));
  // The kinds are checked as literal numbers here and below, so renumbering them fails this test.
  EXPECT_EQ(texture->type, 15);
  EXPECT_EQ(texture->texture, texture_handle);
  EXPECT_EQ(texture->path, "");

  auto* envmap = static_cast<EnvmapResource*>(
      keep(add_envmap_resource(a_->registry.get(), "env", texture_handle, thumb_handle)));
  EXPECT_EQ(envmap->type, 2);
  EXPECT_EQ(envmap->cube, texture_handle);
  EXPECT_EQ(envmap->thumbnail, thumb_handle);

  std::vector<Object*> objects = {entCreateEmptyObject(), entCreateEmptyObject()};
  // The call below empties the vector it is given, so this copy is what remains for the comparison
  // and for the deletes at the end.
  const std::vector<Object*> originals = objects;
  auto* list = static_cast<ObjectListResource*>(
      keep(add_object_resource(a_->registry.get(), "objs", objects)));
  EXPECT_EQ(list->type, 5);
  EXPECT_TRUE(objects.empty()) << "the list is taken over";
  EXPECT_EQ(list->objects, originals);

  auto* scene = static_cast<SceneUriResource*>(
      keep(add_scene_uri_resource(a_->registry.get(), "scene", "s.glb")));
  EXPECT_EQ(scene->type, 18);
  EXPECT_EQ(scene->path, "s.glb");
  EXPECT_FALSE(scene->load_on_startup);

  auto* gradient_data = reinterpret_cast<GradientData*>(uintptr_t{0x30});
  auto* gradient =
      static_cast<GradientResource*>(keep(add_gradient_resource("grad", gradient_data)));
  EXPECT_EQ(gradient->type, 19);
  EXPECT_EQ(gradient->gradient, gradient_data);
  EXPECT_EQ(a_->registry->resources.at("grad"), gradient) << "into the current registry";

  // The list record holds these pointers but does not own the objects. It is itself deleted later,
  // in TearDown, so its destructor must not touch them.
  for (Object* o : originals) delete o;
}

TEST_F(RegistryTest, LookupsWarnAsDocumented) {
  Resource* gradient = keep(add_gradient_resource("x", nullptr));
  EXPECT_EQ(get_by_name_type("x", 19), gradient);
  EXPECT_EQ(get_by_name_type("x", 15), nullptr);
  EXPECT_EQ(get_by_name_type("absent", 15), nullptr);
  EXPECT_EQ(get_by_name("X"), nullptr) << "case-sensitive";
  // Read after the four lookups, so the searches below see the output of all of them.
  const std::string text = log();
  EXPECT_NE(text.find("\x1b[33m[get_by_name_type : "), std::string::npos) << text;
  EXPECT_NE(text.find("\"Resource <x> found but with different type. Found: 19, requested: 15\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("absent"), std::string::npos)
      << "an absent name is silent for get_by_name_type";
  EXPECT_NE(text.find("\x1b[33m[get_by_name : "), std::string::npos) << text;
  EXPECT_NE(text.find("\"Resource <X> not found\""), std::string::npos) << text;
}

TEST_F(RegistryTest, AllByTypeComesInByteWiseNameOrder) {
  for (const char* name : {"b", "a", "B", "\xc3\xa9t\xc3\xa9", "z", "_"})
    keep(add_texture_resource(CurrentRegistry, name, nullptr));
  // "m" would sort between "b" and "z", so a missing type filter would show up in the list below.
  keep(add_scene_uri_resource(CurrentRegistry, "m", "m.gltf"));
  std::vector<std::string> names;
  for (Resource* r : get_all_by_type(CurrentRegistry, 15)) names.push_back(r->name);
  // The order follows byte values: B is 0x42, _ is 0x5f, a is 0x61, z is 0x7a, and the accented
  // name starts with 0xc3. Bytes must compare as unsigned, or that last name would come first.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "b", "z", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(get_all_by_type(CurrentRegistry, 18).size(), 1u);
  EXPECT_TRUE(get_all_by_type(CurrentRegistry, 2).empty());
}

TEST_F(RegistryTest, RemovingAndReAdding) {
  Resource* first = keep(add_texture_resource(CurrentRegistry, "x", nullptr));
  EXPECT_TRUE(remove_resource(first));
  EXPECT_EQ(get_by_name_type("x", 15), nullptr);
  EXPECT_EQ(first->name, "x") << "the record is not freed";
  EXPECT_FALSE(remove_resource(first)) << "already gone";
  EXPECT_FALSE(remove_resource(nullptr));

  Resource* second = keep(add_texture_resource(CurrentRegistry, "x", nullptr));
  EXPECT_EQ(get_by_name("x"), second) << "the name is free again";
  // The name is taken by the second record, so this call changes nothing.
  register_resource("x", first);
  EXPECT_EQ(get_by_name("x"), second);

  // One record under two names: only the first in name order goes.
  register_resource("w", second);
  // The match is by pointer, not by the record's name: the record is called "x", yet the entry
  // under "w" goes because "w" sorts before "x".
  EXPECT_TRUE(remove_resource(second));
  EXPECT_EQ(CurrentRegistry->resources.count("w"), 0u);
  EXPECT_EQ(CurrentRegistry->resources.at("x"), second);

  // Removal works on the current registry only.
  Resource* in_b = keep(add_texture_resource(b_->registry.get(), "y", nullptr));
  EXPECT_FALSE(remove_resource(in_b));
  EXPECT_EQ(b_->registry->resources.at("y"), in_b);
}

// A retired record leaves the map at once and is freed only with its project, once.
TEST_F(RegistryTest, RetiredRecordsLiveAsLongAsTheirProject) {
  struct Counted : Resource {
    explicit Counted(int* freed) : Resource(15, "counted"), freed(freed) {}
    ~Counted() override { ++*freed; }
    int* freed;
  };
  // The destructors write to these locals, so the projects must be reset inside the test body.
  // Left to TearDown, the writes would come after the counters are gone.
  int freed_in_map = 0;
  int freed_outside = 0;
  int freed_in_b = 0;
  // These three do not go through keep, since retiring hands them to their project.
  auto* in_map = new Counted(&freed_in_map);
  auto* outside = new Counted(&freed_outside);
  auto* in_b = new Counted(&freed_in_b);
  Resource* other = keep(add_texture_resource(CurrentRegistry, "other", nullptr));
  register_resource("counted", in_map);
  register_resource("twice", in_map);
  // Inserted through b's own registry, because register_resource would put it into the current
  // one, a's.
  b_->registry->Insert("counted", in_b);

  resource_retire(CurrentRegistry, in_map);
  EXPECT_EQ(CurrentRegistry->resources.count("counted"), 0u);
  EXPECT_EQ(CurrentRegistry->resources.count("twice"), 1u) << "only the first entry goes, as with removal";
  resource_retire(CurrentRegistry, in_map);  // its second name goes; the record is kept once
  EXPECT_EQ(CurrentRegistry->resources.count("twice"), 0u);
  resource_retire(CurrentRegistry, outside);  // not in the map: kept all the same
  resource_retire(CurrentRegistry, nullptr);
  resource_retire(b_->registry.get(), in_b);
  EXPECT_EQ(CurrentRegistry->resources.at("other"), other);
  EXPECT_TRUE(b_->registry->resources.empty());
  // Two, not four: in_map was retired twice but counts once, outside counts once, and the null
  // adds nothing.
  EXPECT_EQ(resource_retired_count(a_->registry.get()), 2u);
  EXPECT_EQ(resource_retired_count(b_->registry.get()), 1u);
  EXPECT_EQ(in_map->name, "counted") << "still alive for whoever holds it";
  EXPECT_EQ(freed_in_map + freed_outside + freed_in_b, 0);

  // TearDown resets again, so the call has to be repeatable without freeing a record twice.
  project_contexts_reset_for_tests();
  EXPECT_EQ(freed_in_map, 1);
  EXPECT_EQ(freed_outside, 1);
  EXPECT_EQ(freed_in_b, 1);
}

TEST_F(RegistryTest, ListenersAreCalledInOrderWithTheRightResources) {
  std::vector<std::string> calls;
  RecordingListener first("first", &calls), second("second", &calls);
  ResourceRegistry& registry = *CurrentRegistry;
  registry.modified_listeners = {&first, &second};
  // The reverse of the order above, which shows that each kind of call follows its own list.
  registry.replaced_listeners = {&second, &first};

  // Registering, also under a taken name, calls no listener.
  Resource* layer = keep(add_texture_resource(&registry, "layer", nullptr));
  keep(add_texture_resource(&registry, "layer", nullptr));
  EXPECT_TRUE(calls.empty());

  registry.NotifyModified(layer);
  EXPECT_EQ(calls, (std::vector<std::string>{"first modified layer", "second modified layer"}));

  // A reload swaps the record: remove, register the replacement, tell the listeners.
  calls.clear();
  // With a null registry the record is built but not inserted. The name is still held by the old
  // layer at this point.
  Resource* replacement = keep(add_texture_resource(nullptr, "layer", nullptr));
  for (RecordingListener* l : {&first, &second}) {
    l->old_id = reinterpret_cast<uintptr_t>(layer);
    l->new_id = reinterpret_cast<uintptr_t>(replacement);
  }
  // Removal has to come before registration: a taken name keeps its first entry, and the
  // replacement would be ignored.
  ASSERT_TRUE(remove_resource(layer));
  register_resource("layer", replacement);
  registry.NotifyReplaced(layer, replacement);
  EXPECT_EQ(calls, (std::vector<std::string>{"second replaced 1 1", "first replaced 1 1"}));
  EXPECT_EQ(get_by_name("layer"), replacement);
}

TEST_F(RegistryTest, RecordsKeptByTheirOwners) {
  std::unique_ptr<Camera> source(entCreateCamera(45));
  source->aspect = 2;
  source->name = "Scene camera";
  CameraImageResource with_camera, without_camera;
  with_camera.intermediate = true;  // a reused record is reset
  with_camera.output_image = reinterpret_cast<GFXAPI::Texture*>(uintptr_t{0x40});
  init_camera_resource(&with_camera, "layer0", source.get());
  init_camera_resource(&without_camera, "layer1", nullptr);
  EXPECT_EQ(with_camera.type, 14);
  EXPECT_EQ(with_camera.name, "layer0");
  EXPECT_FALSE(with_camera.intermediate);
  EXPECT_EQ(with_camera.output_image, nullptr);
  // The pointer leads to the copy inside the record, not to the source camera.
  EXPECT_EQ(with_camera.camera, &with_camera.embedded_camera);
  EXPECT_EQ(with_camera.embedded_camera.fov, 45.0f);
  EXPECT_EQ(with_camera.embedded_camera.aspect, 2.0f);
  EXPECT_EQ(with_camera.embedded_camera.name, "Scene camera");
  EXPECT_EQ(without_camera.camera, nullptr);
  // Without a source the pointer is null, but the embedded camera still holds its defaults.
  EXPECT_EQ(without_camera.embedded_camera.fov, 90.0f);
  EXPECT_EQ(without_camera.embedded_camera.far_plane, 10000.0f);
  EXPECT_EQ(without_camera.embedded_camera.kind, kEntityCamera);
  EXPECT_TRUE(CurrentRegistry->resources.empty()) << "not inserted anywhere";

  std::vector<Object*> objects = {entCreateEmptyObject()};
  Object* object = objects[0];
  ObjectListResource list;
  init_object_resource(&list, "objs", objects);
  EXPECT_EQ(list.type, 5);
  EXPECT_TRUE(objects.empty());
  ASSERT_EQ(list.objects.size(), 1u);
  EXPECT_EQ(list.objects[0], object);
  // Clears a record that lives on the stack. It frees neither the record nor the listed object,
  // which the test deletes next.
  resource_destroy(&list);
  EXPECT_TRUE(list.name.empty());
  delete object;
}

TEST_F(RegistryTest, SwitchingTheCurrentProjectSwitchesLookups) {
  Resource* in_a = keep(add_texture_resource(a_->registry.get(), "shared", nullptr));
  Resource* only_a = keep(add_texture_resource(a_->registry.get(), "only_a", nullptr));
  Resource* in_b = keep(add_texture_resource(b_->registry.get(), "shared", nullptr));

  EXPECT_EQ(get_by_name("shared"), in_a);
  EXPECT_EQ(get_by_name("only_a"), only_a);

  {
    // Makes b current until the closing brace, then restores the project that was current before.
    ScopedCurrentProject switched(b_);
    EXPECT_EQ(CurrentRegistry, b_->registry.get());
    EXPECT_EQ(CurrentRoot, b_->root.get());
    EXPECT_EQ(get_by_name("shared"), in_b);
    EXPECT_EQ(get_by_name_type("only_a", 15), nullptr);
    Resource* added_in_b = keep(add_gradient_resource("grad", nullptr));
    EXPECT_EQ(b_->registry->resources.at("grad"), added_in_b);
    EXPECT_EQ(a_->registry->resources.count("grad"), 0u);
  }

  // The scope's end makes the earlier project current again, all three globals.
  EXPECT_EQ(CurrentProject, a_);
  EXPECT_EQ(CurrentRegistry, a_->registry.get());
  EXPECT_EQ(CurrentRoot, a_->root.get());
  EXPECT_EQ(get_by_name("shared"), in_a);
  EXPECT_EQ(get_by_name_type("grad", 19), nullptr);
}

TEST_F(RegistryTest, NewProjectsStartEmptyAndWithoutACameraController) {
  ProjectContext* c = ProjectContext::Create("c");
  EXPECT_TRUE(c->registry->resources.empty());
  EXPECT_TRUE(c->registry->modified_listeners.empty());
  EXPECT_TRUE(c->registry->replaced_listeners.empty());
  EXPECT_EQ(c->camera_controller, nullptr);
  EXPECT_EQ(c->render_targets, nullptr);
  // Each project navigates its own controller.
  CameraController ca("controller"), cb("controller");
  a_->camera_controller = &ca;
  b_->camera_controller = &cb;
  const float forward[3] = {0, 0, 1};
  ProjectContext::MakeCurrent(b_);
  // Reached through the current project, so only b's controller moves: its z goes from 0 to 1
  // while a's stays at 0.
  CurrentProject->camera_controller->Translate(forward);
  EXPECT_EQ(cb.Value(CameraController::kPosition)[2], 1.0f);
  EXPECT_EQ(ca.Value(CameraController::kPosition)[2], 0.0f);
}

TEST_F(RegistryTest, NoCurrentProjectMeansNothingIsFound) {
  ProjectContext::MakeCurrent(nullptr);
  EXPECT_EQ(get_by_name("x"), nullptr);
  EXPECT_EQ(get_by_name_type("x", 15), nullptr);
  // A record can be built with no project at all. It is in no map, so removal reports false, and
  // keep still has to free it.
  EXPECT_FALSE(remove_resource(keep(add_texture_resource(nullptr, "x", nullptr))));
  Resource* gradient = keep(add_gradient_resource("g", nullptr));
  EXPECT_EQ(gradient->name, "g");
}

}  // namespace

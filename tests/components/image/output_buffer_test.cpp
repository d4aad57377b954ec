/*
 * Tests what an output buffer publishes: its pins and variables, the registry name of its record,
 * whether the post chain runs, and which images count as intermediate. A test builds a small graph
 * in project "p" by putting components in the current root and joining their pins with Link.
 * RunPostChain then fills the buffer's output record, which the assertions read. The current
 * project, its registry and the view mode are global state, so the fixture resets the project and
 * view mode around a test, and the table tests start a new project for every row.
 */
#include "components/image/output_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "components/image/image_components.h"
#include "components/image/post_effect.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/editor_links.h"
#include "engine/renderer/render_lists.h"
#include "support/core_fixture.h"
#include "support/variable_table.h"

namespace {

// Publishes a camera image (with a colour image handle that no device backs) or a
// texture record.
class ImagePublisher : public EngineComponent {
 public:
  ImagePublisher(const std::string& name, int32_t pin_type) : EngineComponent(9, name), node_(name, nullptr) {
    // With PinTypeTexture the object is still a CameraImageResource; only this tag and the pin's
    // own type mark it as a texture.
    record_.type = pin_type;
    record_.name = name + "/out";
    record_.output_image = &image;
    out = AddOutputPin("img", pin_type);
    // The pin holds the address of a member, so the published record lives only as long as this
    // component.
    out->value = static_cast<Resource*>(&record_);
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

  GFXAPI::Texture image;
  OutputPin* out = nullptr;

 private:
  CvarTreeNode node_;
  CameraImageResource record_;
};

// An effect that only writes down its calls.
class CountingEffect : public PostEffect {
 public:
  // The log is borrowed and is a local of the test body, so the effect must not write to it once
  // that body has ended.
  CountingEffect(const std::string& name, std::vector<std::string>* log)
      : PostEffect(91, name, "countingfx"), log_(log) {}
  void PreparePost(Camera*, Timestep) override { log_->push_back(name + ":prepare"); }
  void ApplyPost(Camera*, GFXAPI::Framebuffer*, GFXAPI::Framebuffer*, Renderer::Pass, Timestep) override {
    log_->push_back(name + ":apply");
  }

 private:
  std::vector<std::string>* log_;
};

class OutputBufferTest : public CoreTest {
 protected:
  // A project must be current before a test adds components, because the helpers work on
  // CurrentRoot.
  void SetUp() override {
    CoreTest::SetUp();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    image_components_init();
  }
  void TearDown() override {
    // A mode left over from a test would switch off the chain in the next one, as the view mode
    // rows below show.
    MainViewMode = 0;
    project_contexts_reset_for_tests();
    CoreTest::TearDown();
  }
  // Builds through the registered factory, so the registration is tested along with the component.
  // The result is null when the factory makes another type. The buffer is already in its group on
  // return, so callers don't own it.
  outputbufferfx* MakeBuffer(const std::string& name, ComponentGroup* group = nullptr) {
    EngineComponent* made = ComponentTypeRegistry[outputbufferfx::kTypeIndex].factory(name);
    (group ? group : CurrentRoot)->AddComponent(made);
    return dynamic_cast<outputbufferfx*>(made);
  }
  template <typename T>
  T* Add(T* component) {
    CurrentRoot->AddComponent(component);
    return component;
  }
  // Only the consumer's pin stores the link, as the id of the output. The id goes in before the
  // callback, so the list is up to date when the consumer is told.
  static void Link(EngineComponent* consumer, InputPin* pin, const OutputPin* output) {
    pin->connections.push_back(output->id);
    consumer->OnInputConnected(pin->id);
  }
  // A buffer fed by a camera image, its chain run once.
  outputbufferfx* FedBuffer(const std::string& name, ImagePublisher** source, ComponentGroup* group = nullptr) {
    *source = Add(new ImagePublisher(name + " scene", PinTypeCameraImage));
    // The source always goes to the root group, so with a child group the link crosses groups.
    // Tests call RunPostChain themselves afterwards and can still set the switches first.
    outputbufferfx* buffer = MakeBuffer(name, group);
    Link(buffer, buffer->img_in, (*source)->out);
    return buffer;
  }
  // Works only for components listed directly in the root: one from a child group would be deleted
  // while its group still pointed to it. The pointer leaves the list before the delete for the
  // same reason.
  static void Destroy(EngineComponent* component) {
    auto& list = CurrentRoot->components;
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
    delete component;
  }
};

TEST_F(OutputBufferTest, FactoryMakesVariablesPinsAndTheOutputRecord) {
  ASSERT_EQ(component_type_find("OutputBuffer"), outputbufferfx::kTypeIndex);
  outputbufferfx* buffer = MakeBuffer("Out");
  ASSERT_NE(buffer, nullptr);
  EXPECT_FALSE(buffer->IsOnDemand());

  CvarTreeNode* branch = buffer->GetVariablesNode();
  EXPECT_EQ(branch->name, "Out");
  EXPECT_EQ(branch->parent, nullptr);
  EXPECT_EQ(branch->owner, buffer);
  const VariableRow rows[] = {{"Display", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false},
                              {"Apply Postprocess", CvarTypeBool, {1, 0, 0, 0}, 0, 0, false}};
  expect_variable_table(*branch, rows);

  // "img" takes a single link, while "post" takes several, which is what lets effects form a
  // chain.
  ASSERT_EQ(buffer->declared_inputs.size(), 2u);
  EXPECT_EQ(buffer->declared_inputs[0]->name, "img");
  EXPECT_EQ(buffer->declared_inputs[0]->accepted_types, std::vector<int32_t>{PinTypeCameraImage});
  EXPECT_FALSE(buffer->declared_inputs[0]->several_links);
  EXPECT_EQ(buffer->declared_inputs[1]->name, "post");
  EXPECT_EQ(buffer->declared_inputs[1]->accepted_types, std::vector<int32_t>{PinTypePostEffect});
  EXPECT_TRUE(buffer->declared_inputs[1]->several_links);
  ASSERT_EQ(buffer->declared_outputs.size(), 1u);
  EXPECT_EQ(buffer->declared_outputs[0]->name, "img");
  EXPECT_EQ(buffer->declared_outputs[0]->type, PinTypeCameraImage);

  // The key is project, component name and a fixed suffix. The registry and the output pin must
  // lead to the same record, or readers by name and by link would see different images.
  Resource* published = get_by_name("p/Out/MainOutput");
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(published, static_cast<Resource*>(buffer->output));
  EXPECT_EQ(buffer->declared_outputs[0]->value, published);
  EXPECT_EQ(published->type, PinTypeCameraImage);
}

TEST_F(OutputBufferTest, RenameMovesTheRegistryEntryAndThePinsValue) {
  ImagePublisher* source = nullptr;
  outputbufferfx* buffer = FedBuffer("Old", &source);
  CameraImageResource* before = buffer->output;
  // Setting the field moves nothing by itself; the call to GetResourceName is what publishes under
  // the new name.
  buffer->name = "New";
  buffer->GetResourceName();
  EXPECT_EQ(CurrentRegistry->resources.count("p/Old/MainOutput"), 0u);
  Resource* published = CurrentRegistry->resources.at("p/New/MainOutput");
  // A rename makes a second record instead of renaming the first, so the pin has to be pointed at
  // the new address.
  EXPECT_NE(published, static_cast<Resource*>(before));
  EXPECT_EQ(buffer->img_out->value, published);
  // The replaced record stays readable until the next frame's Process frees it.
  EXPECT_EQ(before->type, PinTypeCameraImage);
  // Later frames fill the new record.
  buffer->RunPostChain(Timestep{});
  EXPECT_EQ(static_cast<CameraImageResource*>(published)->output_image, &source->image);
  FrameRenderLists lists;
  // This call may free the replaced record, so "before" is not read from here on.
  buffer->Process(&lists, Timestep{});
  ASSERT_EQ(lists.tasks.size(), 1u);
  EXPECT_EQ(lists.tasks[0].owner, buffer);
  EXPECT_TRUE(lists.tasks[0].dependencies.empty());

  Destroy(buffer);
  // The destructor must take the name out of the registry, or a lookup would return a freed
  // record.
  EXPECT_EQ(CurrentRegistry->resources.count("p/New/MainOutput"), 0u);
}

// The rows fit one rule: an output is intermediate when its display is 0 and the root group does
// not hold exactly one buffer. With two in the root and displays {1, 0}, the result is {false,
// true}. A lone buffer in a child group leaves the root count at 0, so display off gives true.
TEST_F(OutputBufferTest, DisplayFlagDecidesWhichBuffersMayBePresented) {
  struct Row {
    const char* what;
    std::vector<float> display;  // one per buffer of the root group
    int child_index;             // the buffer made in a child group (-1: none)
    std::vector<bool> intermediate;
  } rows[] = {
      {"one buffer, display off", {0.0f}, -1, {false}},
      {"one buffer, display on", {1.0f}, -1, {false}},
      {"two, on and off", {1.0f, 0.0f}, -1, {false, true}},
      {"two, both on", {1.0f, 1.0f}, -1, {false, false}},
      {"only one, in a child group, display off", {0.0f}, 0, {true}},
      {"only one, in a child group, display on", {1.0f}, 0, {false}},
      // The count is of the root group's own buffers, whichever buffer asks.
      {"one in the root, one in a child group, both off", {0.0f, 0.0f}, 1, {false, false}},
  };
  for (const Row& row : rows) {
    // Buffers of the previous row would otherwise add to the root count.
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    std::vector<outputbufferfx*> buffers;
    for (size_t i = 0; i < row.display.size(); ++i) {
      ImagePublisher* source = nullptr;
      ComponentGroup* group = static_cast<int>(i) == row.child_index ? CurrentRoot->AddGroup("child") : nullptr;
      outputbufferfx* buffer = FedBuffer("B" + std::to_string(i), &source, group);
      buffer->display.value[0] = row.display[i];
      buffers.push_back(buffer);
    }
    // Chains run only after all buffers exist, because the flag depends on a count that grows
    // while the graph is built.
    for (outputbufferfx* buffer : buffers) buffer->RunPostChain(Timestep{});
    for (size_t i = 0; i < buffers.size(); ++i) {
      EXPECT_EQ(buffers[i]->output->intermediate, row.intermediate[i]) << row.what << ", buffer " << i;
    }
  }
}

// The last three rows link an effect and turn off one condition each, so an empty log means that
// neither prepare nor apply was reached.
TEST_F(OutputBufferTest, ChainIsSkippedAndTheInputPassedOnWhenSwitchedOff) {
  struct Row {
    const char* what;
    bool link_effect;
    float apply_postprocess;
    int32_t view_mode;
  } rows[] = {
      {"no post link", false, 1.0f, 0},
      {"Apply Postprocess off", true, 0.0f, 0},
      {"view mode Albedo", true, 1.0f, 1},
      {"view mode Debug Image", true, 1.0f, 19},
  };
  for (const Row& row : rows) {
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    std::vector<std::string> calls;
    ImagePublisher* source = nullptr;
    outputbufferfx* buffer = FedBuffer("Out", &source);
    if (row.link_effect) {
      auto* effect = Add(new CountingEffect("E", &calls));
      Link(buffer, buffer->post_in, effect->post);
    }
    buffer->apply_postprocess.value[0] = row.apply_postprocess;
    MainViewMode = row.view_mode;
    buffer->RunPostChain(Timestep{});
    MainViewMode = 0;
    EXPECT_TRUE(calls.empty()) << row.what;
    EXPECT_EQ(buffer->output->output_image, &source->image) << row.what;  // the image itself
    EXPECT_EQ(buffer->output->second_target, nullptr) << row.what;
  }
}

TEST_F(OutputBufferTest, OnlyPostOutputsCountAsEffects) {
  std::vector<std::string> calls;
  ImagePublisher* source = nullptr;
  outputbufferfx* buffer = FedBuffer("Out", &source);
  auto* first = Add(new CountingEffect("First", &calls));
  auto* texture = Add(new ImagePublisher("Texture", PinTypeTexture));
  auto* gone = Add(new CountingEffect("Gone", &calls));
  auto* last = Add(new CountingEffect("Last", &calls));
  for (const OutputPin* output : {first->post, texture->out, gone->post, last->post}) {
    Link(buffer, buffer->post_in, output);
  }
  // Gone is deleted without being unlinked by the test. Of the four links, the texture and this
  // one must drop out, leaving First and Last in link order.
  Destroy(gone);
  std::vector<PostCallbacks*> effects = buffer->LinkedEffects();
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0], first->callbacks());
  EXPECT_EQ(effects[1], last->callbacks());
}

}  // namespace

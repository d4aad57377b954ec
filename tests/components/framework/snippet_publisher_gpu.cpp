// The publisher core every snippet-publishing family holds, on lavapipe (its buffers are
// device buffers): its build order (branch, buffer, value, declared inputs, output), the
// names each family order gives, the value a family makes, and what Publish, Upload and
// ReplaceBuffer leave behind. A small component stands in for a family base; the
// families' own tests cover their data.
#include "components/framework/snippet_publisher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"
#include "support/gpu_buffer_readback.h"
#include "support/vulkan_fixture.h"

namespace {

// A family member in miniature: one variable, optionally one declared input, the
// publisher as its member.
class Publishing : public EngineComponent {
 public:
  explicit Publishing(const std::string& name) : EngineComponent(114, name), publisher(name) {}
  CvarTreeNode* GetVariablesNode() override { return publisher.node(); }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

  // What the build saw at each of its steps.
  CvarTreeNode* branch_while_registering = nullptr;
  bool value_before_inputs = false;
  size_t outputs_before_inputs = 99;

  void Build(const PublisherFamily& family, uint32_t block_size, bool with_input) {
    publisher.Build(
        *this, family, "testpublisherfx", block_size,
        [this] {
          branch_while_registering = CvarTreeCurrentBranch;
          CvarTreeRegisterFloat(&amount, "amount", 0.5f, 0.0f, 1.0f);
          mark_keyframable(amount);
        },
        [this, with_input] {
          value_before_inputs = publisher.value().name.size() > 0;
          outputs_before_inputs = all_outputs.size();
          if (!with_input) return;
          declared_inputs.push_back(new InputPin("mf", {PinTypeModifierFactor}, true));
          RebuildPinLists();
        });
  }

  SnippetPublisher publisher;
  Cvar amount{};
};

// A family's own kind of value.
struct TaggedSnippet : ModifierSnippet {
  explicit TaggedSnippet(const std::string& name) : ModifierSnippet(11, name) {}
};
std::unique_ptr<ModifierSnippet> make_tagged(const std::string& name) { return std::make_unique<TaggedSnippet>(name); }

class SnippetPublisherOnDevice : public testsupport::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    cvar_tree_reset_for_tests();
  }
  void TearDown() override {
    cvar_tree_reset_for_tests();
    VulkanTest::TearDown();
  }
};

// The build order, step by step: variables registered into the component's own branch
// (made current for them, the cursor back where it was after, wherever that was), the
// value named before the declared inputs are added, the output after them carrying the
// value.
TEST_F(SnippetPublisherOnDevice, BuildRunsTheStepsInOrder) {
  CvarTreeNode elsewhere("elsewhere", nullptr);
  CvarTreeCurrentBranch = &elsewhere;
  Publishing component("N");
  component.Build({PinTypeModifierFactor, "mf", PublisherNameOrder::ClassThenComponent}, 16, true);

  EXPECT_EQ(CvarTreeCurrentBranch, &elsewhere);
  CvarTreeCurrentBranch = &CvarTreeRoot;
  CvarTreeNode* node = component.GetVariablesNode();
  EXPECT_EQ(component.branch_while_registering, node);
  EXPECT_EQ(node->name, "N");
  EXPECT_EQ(node->owner, &component);
  ASSERT_EQ(node->variables.size(), 1u);
  EXPECT_EQ(node->variables[0], &component.amount);
  EXPECT_TRUE(component.amount.keyframeable);
  EXPECT_TRUE(elsewhere.variables.empty());

  EXPECT_TRUE(component.value_before_inputs);
  EXPECT_EQ(component.outputs_before_inputs, 0u);
  ASSERT_EQ(component.all_inputs.size(), 1u);
  EXPECT_EQ(component.all_inputs[0]->name, "mf");
  ASSERT_EQ(component.all_outputs.size(), 1u);
  OutputPin* output = component.all_outputs[0];
  EXPECT_EQ(output, component.publisher.output());
  EXPECT_EQ(output->name, "mf");
  EXPECT_EQ(output->type, PinTypeModifierFactor);
  EXPECT_EQ(output->value, static_cast<Resource*>(&component.publisher.value()));
  // Built with its buffer and no texts: copying the texts in is the family's next step.
  EXPECT_EQ(component.publisher.value().params_buffer, component.publisher.buffer());
  EXPECT_TRUE(component.publisher.value().callCode.empty());
  EXPECT_TRUE(component.publisher.value().paramsCode.empty());
}

// Each family's data in a row: the name order of the buffer and the value, the value's
// kind and pin type, and no buffer at all for a block of 0 bytes.
TEST_F(SnippetPublisherOnDevice, FamilyDataGivesNamesKindAndBuffer) {
  const struct {
    PublisherFamily family;
    uint32_t block_size;
    const char* name;
    bool tagged;
  } rows[] = {
      {{PinTypeModifierFactor, "mf", PublisherNameOrder::ClassThenComponent}, 24, "testpublisherfx/N", false},
      {{PinTypeModifierFactor, "mf", PublisherNameOrder::ClassThenComponent}, 0, "testpublisherfx/N", false},
      {{PinTypeVertexModifier, "vm", PublisherNameOrder::ClassThenComponent}, 12, "testpublisherfx/N", false},
      {{PinTypeInstanceModifier, "im", PublisherNameOrder::ComponentThenClass}, 8, "N/testpublisherfx", false},
      {{PinTypeParticleModifier, "modifier", PublisherNameOrder::ClassThenComponent, make_tagged}, 4,
       "testpublisherfx/N", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.family.output_name);
    Publishing component("N");
    component.Build(row.family, row.block_size, false);
    const ModifierSnippet& value = component.publisher.value();
    EXPECT_EQ(value.name, row.name);
    EXPECT_EQ(value.type, row.family.pin_type);
    EXPECT_EQ(dynamic_cast<const TaggedSnippet*>(&value) != nullptr, row.tagged);
    EXPECT_EQ(component.publisher.output()->name, row.family.output_name);
    GpuBuffer* buffer = component.publisher.buffer();
    if (row.block_size == 0) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(component.publisher.block(), nullptr);
      component.publisher.Upload();  // nothing to upload, nothing to fail
      continue;
    }
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size, row.block_size);
    EXPECT_EQ(gpubufferFindAllocation(buffer->id)->name, row.name);
    // A rename after creation leaves both names.
    component.name = "Renamed";
    component.publisher.Publish("c", "p");
    EXPECT_EQ(value.name, row.name);
    EXPECT_EQ(gpubufferFindAllocation(buffer->id)->name, row.name);
  }
}

// Publish hands the buffer over or holds it back, and re-publishing texts of the same
// length keeps their storage (nothing is allocated per frame); Upload puts the whole CPU
// copy on the device and clears the dirty mark; ReplaceBuffer puts the new buffer in the
// value as well.
TEST_F(SnippetPublisherOnDevice, PublishUploadAndReplace) {
  Publishing component("N");
  component.Build({PinTypeModifierFactor, "mf", PublisherNameOrder::ClassThenComponent}, 16, false);
  SnippetPublisher& publisher = component.publisher;
  // Longer than a string's inline storage, so the texts live on the heap.
  const std::string call = "\n\n{\n\tcall({Name}_params, modifier_factor);\n}\n\n";
  const std::string params = "\n\nlayout (std140) uniform {Name}\n{\n\tParams {Name}_params;\n};\n\n";
  publisher.Publish(call, params, PublishBuffer::Detached);
  EXPECT_EQ(publisher.value().params_buffer, nullptr);
  EXPECT_EQ(publisher.value().callCode, call);
  EXPECT_EQ(publisher.value().paramsCode, params);
  const char* call_storage = publisher.value().callCode.data();
  const char* params_storage = publisher.value().paramsCode.data();
  const std::string other_call = "\n\n{\n\tCALL({Name}_params, modifier_factor);\n}\n\n";
  const std::string other_params = "\n\nlayout (std140) uniform {Name}\n{\n\tPARAMS {Name}_params;\n};\n\n";
  publisher.Publish(other_call, other_params);
  EXPECT_EQ(publisher.value().params_buffer, publisher.buffer());
  EXPECT_EQ(publisher.value().callCode, other_call);
  EXPECT_EQ(publisher.value().callCode.data(), call_storage);
  EXPECT_EQ(publisher.value().paramsCode.data(), params_storage);

  ASSERT_NE(publisher.block(), nullptr);
  EXPECT_EQ(publisher.block(), publisher.buffer()->cpu_data.get());
  for (uint8_t i = 0; i < 16; ++i) publisher.block()[i] = static_cast<uint8_t>(3 * i + 1);
  publisher.buffer()->dirty = true;
  publisher.Upload();
  EXPECT_FALSE(publisher.buffer()->dirty);
  EXPECT_EQ(testsupport::read_gpu_buffer(publisher.buffer()),
            std::vector<uint8_t>(publisher.block(), publisher.block() + 16));

  GpuBuffer* larger = gpubufferCreate("larger", 64);
  publisher.ReplaceBuffer(larger);
  EXPECT_EQ(publisher.buffer(), larger);
  EXPECT_EQ(publisher.value().params_buffer, larger);
}

// The one render item a publisher pushes: its owner, transform and callback, no
// dependencies, an ordinary item; without lists nothing happens.
TEST_F(SnippetPublisherOnDevice, PushItemListsOneOrdinaryItem) {
  Publishing component("N");
  Matrix transform = matIdentity();
  transform.at(0, 3) = 4.0f;
  int calls = 0;
  push_component_item(nullptr, &component, transform, [&](Camera*, const Matrix&, int32_t, Timestep) { ++calls; });
  FrameRenderLists lists;
  push_component_item(&lists, &component, transform, [&](Camera*, const Matrix&, int32_t, Timestep) { ++calls; });
  ASSERT_EQ(lists.items.size(), 1u);
  const RenderItem& item = lists.items[0];
  EXPECT_EQ(item.owner, &component);
  EXPECT_EQ(item.transform.at(0, 3), 4.0f);
  EXPECT_EQ(item.kind, RenderItemKind::Ordinary);
  EXPECT_TRUE(item.dependencies.empty());
  item.callback(nullptr, transform, 0, Timestep{});
  EXPECT_EQ(calls, 1);
}

}  // namespace

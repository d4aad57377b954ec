#include <string>
#include <vector>

#include "components/framework/operator_component.h"
#include "components/framework/snippet_templates.h"
#include "engine/core/graph/graph_process.h"
#include "engine/renderer/render_lists.h"
#include "support/variable_table.h"
#include "value_fixture.h"

namespace {

class OperatorTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    operator_component_init();
  }
  void TearDown() override {
    component_type_set_factory_for_tests(operatormuladdfx::kTypeIndex, nullptr);
    ValueTest::TearDown();
  }
};

std::vector<std::pair<int32_t, std::string>> params(const std::vector<OperatorParam>& list) {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const OperatorParam& p : list) out.push_back({p.type, p.name});
  return out;
}

// What a consumer building shader code relies on: the type table's row, the one output
// and its record, and variables that match the description's inputs by name.
TEST_F(OperatorTest, PublishesTheMultiplyAddDescription) {
  const ComponentTypeInfo& row = ComponentTypeRegistry[132];
  EXPECT_EQ(row.type_name, "OperatorMulAdd");
  EXPECT_EQ(row.category, ComponentCategoryOperators);
  EXPECT_EQ(row.display_name, "Operator: Multiply-Add");
  ASSERT_NE(row.factory, nullptr);
  operator_component_init();  // again: still the same row
  EXPECT_EQ(ComponentTypeRegistry[132].factory, row.factory);

  auto* op = Make<operatormuladdfx>("N");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->type_index, 132);
  EXPECT_EQ(op->GetTypeName(), "OperatorMulAdd");
  EXPECT_TRUE(op->IsOnDemand());
  EXPECT_TRUE(op->all_inputs.empty());
  ASSERT_EQ(op->all_outputs.size(), 1u);
  const OutputPin* val = op->all_outputs[0];
  EXPECT_EQ(val->name, "val");
  EXPECT_EQ(val->type, 23);

  const auto* record = static_cast<const OperatorOutput*>(static_cast<Resource*>(val->value));
  ASSERT_EQ(record, &op->output());
  EXPECT_EQ(record->type, 23);
  EXPECT_EQ(record->name, "operatormuladdfx/N");
  const OperatorDescription& d = record->description;
  EXPECT_EQ(d.function_name, "operator_multiply_add");
  EXPECT_EQ(d.input_struct, "OperatorMulAddInput");
  EXPECT_EQ(d.output_struct, "OperatorMulAddOutput");
  using Params = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(params(d.inputs), (Params{{2, "mulA"}, {2, "mulB"}, {2, "add"}}));
  EXPECT_EQ(params(d.outputs), (Params{{2, ""}}));

  // The variables, in registration order, each named by one input.
  CvarTreeNode* node = op->GetVariablesNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->name, "N");
  EXPECT_EQ(node->owner, op);
  EXPECT_EQ(node->parent, nullptr);
  const VariableRow variables[] = {{"mulA", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, false},
                                   {"mulB", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, false},
                                   {"add", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, false}};
  expect_variable_table(*node, variables);
  if (HasFatalFailure()) return;
  ASSERT_EQ(d.inputs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(node->variables[i]->name, d.inputs[i].name);

  // Like any component's, an exposed variable gets a value input.
  op->mul_b.graph_exposed = true;
  op->UpdateVariableExposure(&op->mul_b);
  InputPin* exposed = op->FindInputPin("mulB");
  ASSERT_NE(exposed, nullptr);
  EXPECT_EQ(exposed->accepted_types, std::vector<int32_t>{PinTypeValue});
}

// The record is fixed at creation: new values of the variables, told to the component
// as the inspector tells it, and frames run by a consumer leave it as it was.
TEST_F(OperatorTest, EditingTheVariablesLeavesTheRecordUnchanged) {
  auto* op = Make<operatormuladdfx>("op");
  auto* consumer = MakeConsumer("consumer");
  consumer->declared_inputs.front()->connections.push_back(op->all_outputs[0]->id);  // keeps "op" processed
  const void* published = op->all_outputs[0]->value;

  for (Cvar* v : {&op->mul_a, &op->mul_b, &op->add}) {
    v->value[0] = 7.25f;
    CvarTreeNotifyChanged(op->GetVariablesNode(), v);
  }
  FrameRenderLists lists;
  process_graph_frame(&lists, Timestep{1.0f, 0.0f, false});

  EXPECT_EQ(op->all_outputs[0]->value, published);
  const OperatorOutput& record = op->output();
  EXPECT_EQ(record.type, 23);
  EXPECT_EQ(record.name, "operatormuladdfx/op");
  EXPECT_EQ(record.description.function_name, "operator_multiply_add");
  using Params = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(params(record.description.inputs), (Params{{2, "mulA"}, {2, "mulB"}, {2, "add"}}));
  EXPECT_EQ(params(record.description.outputs), (Params{{2, ""}}));
  EXPECT_EQ(op->mul_a.value[0], 7.25f) << "the variables themselves took the values";
}

// The GLSL declaration that goes with the operator and the description name their
// functions differently (both names stay), but must name the same structures.
TEST_F(OperatorTest, TemplateAndDescriptionNameTheSameStructures) {
  auto* op = Make<operatormuladdfx>("op");
  const OperatorDescription& d = op->description();
  const std::string call = kOperatorMulAddCall;
  EXPECT_NE(call.find("operator_mul_add(" + d.input_struct + " input, out " + d.output_struct + " output)"),
            std::string::npos)
      << call;
  EXPECT_EQ(d.function_name, "operator_multiply_add");
  EXPECT_EQ(call.find(d.function_name), std::string::npos) << "the template keeps its own name";
}

}  // namespace

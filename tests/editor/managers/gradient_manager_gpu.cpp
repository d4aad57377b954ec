// A mark edited in the "Gradient Manager" of one project reaches the other project's copy
// of the gradient, and the gradient texture on the device holds, in both projects' rows,
// the colours the widget's cache shows (read back from lavapipe). A program of its own:
// the gradient texture is made once per device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "editor/properties/gradient_widget.h"
#include "editor/managers/gradient_manager.h"
#include "engine/api/image/image.h"
#include "engine/api/texture.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "support/texture_gpu_util.h"
#include "support/ui_harness.h"
#include "support/vulkan_fixture.h"

namespace {

class GradientManagerGpu : public testsupport::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ui_gradient_widgets_reset_for_tests();
    project_a_ = ProjectContext::Create("a");
    project_b_ = ProjectContext::Create("b");
    ProjectList = {project_a_, project_b_};
    ProjectContext::MakeCurrent(project_a_);
  }
  void TearDown() override {
    ui_gradient_widgets_reset_for_tests();
    for (ProjectContext* project : {project_a_, project_b_}) {
      for (auto& [name, resource] : project->registry->resources) {
        if (resource && resource->type == resource_type::kGradient) {
          delete static_cast<GradientResource*>(resource)->gradient;
        }
        delete resource;
      }
      project->registry->resources.clear();
    }
    project_contexts_reset_for_tests();
    VulkanTest::TearDown();
  }

  GradientData* Gradient(ProjectContext* project, const char* name) {
    return static_cast<GradientResource*>(project->registry->resources.at(name))->gradient;
  }

  ProjectContext* project_a_ = nullptr;
  ProjectContext* project_b_ = nullptr;
};

TEST_F(GradientManagerGpu, AMarkEditedInOneProjectIsInBothProjectsRowsOnTheDevice) {
  for (ProjectContext* project : {project_a_, project_b_}) {
    ScopedCurrentProject scope(project);
    for (const char* name : {"cold", "warm"}) {
      auto* gradient = new GradientData();
      gradient->interpolation = 1;  // the widget shows the baked curve
      gradient->entries = {{0.9f, 0.2f, 0.1f, 1.0f, 0.0f}, {0.2f, 0.6f, 0.3f, 1.0f, 0.5f},
                           {0.1f, 0.2f, 0.8f, 1.0f, 1.0f}};
      add_gradient_resource(name, gradient);
    }
  }
  GradientManagerState state;
  testsupport::UiHarness harness;
  harness.SetUi([&] {
    ImGui::SetNextWindowSize(ImVec2(700, 1000));
    ui_draw_gradient_manager(&state);
  });
  harness.Frames(2);
  // "warm" (second in name order) edited: its middle mark dragged 60 px to the right.
  int edit_buttons = 0;
  for (const UiRecordedItem& item : harness.Items().Items()) {
    if (item.path.size() >= 7 && item.path.compare(item.path.size() - 7, 7, "/##Edit") == 0 && edit_buttons++ == 1) {
      harness.Click(item.Center());
      break;
    }
  }
  harness.Frames(3);
  GradientData* warm_a = Gradient(project_a_, "warm");
  ASSERT_EQ(state.edited, warm_a);
  const UiRecordedItem* middle = nullptr;
  int marks = 0;
  for (const UiRecordedItem& item : harness.Items().Items()) {
    if (item.path.size() >= 5 && item.path.compare(item.path.size() - 5, 5, "/mark") == 0 && marks++ == 1) {
      middle = &item;
    }
  }
  ASSERT_NE(middle, nullptr);
  const ImVec2 from = middle->Center();
  harness.Drag(from, ImVec2(from.x + 60, from.y));
  harness.Frame();

  GradientData* warm_b = Gradient(project_b_, "warm");
  ASSERT_GT(warm_a->entries[1].position, 0.55f);
  EXPECT_EQ(warm_b->entries[1].position, warm_a->entries[1].position) << "project b's copy has the edit";
  EXPECT_EQ(Gradient(project_b_, "cold")->entries[1].position, 0.5f) << "the other gradient is untouched";
  ASSERT_GE(warm_a->texture_row, 0);
  EXPECT_EQ(warm_b->texture_row, warm_a->texture_row) << "both projects list the gradients alike";

  GFXAPI::Texture* texture = gradientGetTexture();
  ASSERT_NE(texture, nullptr);
  const std::vector<uint8_t> texels = testsupport::read_texture(texture->id, 0, 0);
  ASSERT_EQ(texels.size(), static_cast<size_t>(kGradientTextureWidth * kGradientTextureRows * 8));
  const auto* halves = reinterpret_cast<const uint16_t*>(texels.data());

  ImGradient& widget = ui_gradient_widget_for(warm_a);
  ASSERT_EQ(widget.Evaluator(), &ui_gradient_lab_evaluator());
  for (GradientData* copy : {warm_a, warm_b}) {
    const uint16_t* row = halves + copy->texture_row * kGradientTextureWidth * 4;
    for (int j = 0; j < kGradientTextureWidth; ++j) {
      // The cache's colours at the texel's position; its ends are cache entries 0 and 255.
      const ImVec4 shown = ui_gradient_lab_evaluator().ColourAt(static_cast<float>(j) / 127.0f, widget);
      const float want[3] = {shown.x, shown.y, shown.z};
      for (int c = 0; c < 3; ++c) {
        ASSERT_NEAR(imgHalfToFloat(row[j * 4 + c]), want[c], 1e-3f) << "column " << j << " channel " << c;
      }
    }
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(imgHalfToFloat(row[c]), widget.CacheColour(0)[c], 1e-3f);
      EXPECT_NEAR(imgHalfToFloat(row[127 * 4 + c]), widget.CacheColour(255)[c], 1e-3f);
    }
  }
  // The edited curve differs from the untouched one in the middle of the texture row.
  const uint16_t* cold = halves + Gradient(project_a_, "cold")->texture_row * kGradientTextureWidth * 4;
  const uint16_t* warm = halves + warm_a->texture_row * kGradientTextureWidth * 4;
  EXPECT_GT(std::fabs(imgHalfToFloat(cold[70 * 4 + 1]) - imgHalfToFloat(warm[70 * 4 + 1])), 1e-3f);
}

}  // namespace

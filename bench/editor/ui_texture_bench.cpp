// An editor frame of 256 texture images through ui_draw_texture (a descriptor set
// allocated and written per image, the draw data recorded) beside the same frame of
// 256 images that share one fixed set (draw-data recording alone), in the same run,
// and the 256 set allocations and writes alone (the driver's share).
// Each frame ends with the frame slot advancing, so the sets of a slot go back to its
// pool three frames later; that advance (the pool reset every frame of the program pays,
// whatever the editor draws) is outside the timing. "heap_growth_1000" is the heap
// growth over 1,000 frames, slot advances included.
//
//   build/bench/ui_texture_bench
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <malloc.h>

#include <cstdint>
#include <vector>

#include "bench_device.h"
#include "editor/ui_texture.h"
#include "engine/api/descriptor_sets.h"
#include "engine/api/grd_context.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/ui_renderer.h"
#include "bench_ui_context.h"

namespace {

constexpr int kImages = 256;

struct UiBench {
  ImGuiContext* context = nullptr;
  std::vector<int32_t> textures;
  ImTextureID fixed_set = nullptr;

  UiBench() {
    bench::open_device();
    context = bench::make_ui_context();
    if (!GFXAPI::GetUiRenderer().Init(VK_FORMAT_R8G8B8A8_UNORM)) std::exit(1);
    for (int i = 0; i < kImages; ++i) {
      textures.push_back(txtCreate("bench image", GFXAPI::TEXTURE_KIND_2D, 4, 4, GFXAPI::IMG_RGBA8)->id);
    }
    // The baseline's one set: a real one, written once.
    ImGui::NewFrame();
    ui_draw_texture(ImGui::GetForegroundDrawList(), textures[0], ImVec2(0, 0), ImVec2(1, 1), ImVec2(0, 1),
                    ImVec2(1, 0));
    fixed_set = ImGui::GetForegroundDrawList()->CmdBuffer.back().TextureId;
    ImGui::Render();
  }
};

UiBench& Bench() {
  static UiBench bench;
  return bench;
}

void EndFrame() {
  GFXAPI::GetDeviceContext()->EndFrame();
  GFXAPI::GetDeviceContext()->BeginFrame();
}

ImVec2 Cell(int i, float offset) {
  return ImVec2(static_cast<float>(i % 32) * 60.0f + offset, static_cast<float>(i / 32) * 60.0f + offset);
}

// The frame itself: what the timing covers.
void TextureFrame(UiBench& bench) {
  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  for (int i = 0; i < kImages; ++i) {
    ui_draw_texture(list, bench.textures[i], Cell(i, 0), Cell(i, 48), ImVec2(0, 1), ImVec2(1, 0));
  }
  ImGui::Render();
}

void FixedSetFrame(UiBench& bench) {
  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  for (int i = 0; i < kImages; ++i) {
    list->AddImage(bench.fixed_set, Cell(i, 0), Cell(i, 48), ImVec2(0, 0), ImVec2(1, 1));
  }
  ImGui::Render();
}

size_t HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

template <void (*Frame)(UiBench&)>
void Measure(benchmark::State& state) {
  UiBench& bench = Bench();
  for (int i = 0; i < 10; ++i) {
    Frame(bench);
    EndFrame();
  }
  for (auto _ : state) {
    Frame(bench);
    state.PauseTiming();
    EndFrame();
    state.ResumeTiming();
  }
  const size_t before = HeapBytes();
  for (int i = 0; i < 1000; ++i) {
    Frame(bench);
    EndFrame();
  }
  state.counters["heap_growth_1000"] = static_cast<double>(HeapBytes()) - static_cast<double>(before);
  state.counters["images"] = kImages;
}

// The driver's share of TextureFrame: 256 sets allocated from the frame slot's pool and
// written, nothing else.
void SetsOnlyFrame(UiBench& bench) {
  const VkDescriptorSetLayout layout = GFXAPI::GetUiRenderer().SetLayout();
  for (int i = 0; i < kImages; ++i) {
    VkDescriptorSet set = GFXAPI::TemporaryDescriptorSetPool::AllocateTemporaryDescriptorSet(layout);
    VkDescriptorImageInfo image{samplerGet(GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0),
                                txtGetView(bench.textures[i], {0, 1, -1, GFXAPI::VIEW_ALPHA_ONE, -1}),
                                VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(vulkanState().device->logical_device, 1, &write, 0, nullptr);
  }
}

void BM_UiFrame256FixedSet(benchmark::State& state) { Measure<FixedSetFrame>(state); }
void BM_Sets256Only(benchmark::State& state) { Measure<SetsOnlyFrame>(state); }
void BM_UiFrame256DrawTexture(benchmark::State& state) { Measure<TextureFrame>(state); }

BENCHMARK(BM_UiFrame256FixedSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UiFrame256DrawTexture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sets256Only)->Unit(benchmark::kMicrosecond);

}  // namespace

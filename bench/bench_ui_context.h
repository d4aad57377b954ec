#pragma once
// A user-interface context as the editor's benchmarks measure it: 1920 by 1080, steps
// of 1/60 s, no settings file, draw lists split by vertex offset, and the font atlas
// built (with texture id 1). The caller destroys it. Main thread only.
#include <imgui.h>

#include <cstdint>

namespace bench {

inline ImGuiContext* make_ui_context() {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1920, 1080);
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1)));
  return context;
}

}  // namespace bench

/*
 * Drives an ImGui context without a window by writing mouse, key and text state straight into its
 * IO and running frames. Nearly every input method ends in Frame, which clears the item recorder,
 * runs the stored function and renders, so lookups afterwards see the result of that input.
 * Buttons and keys stay down across frames until their release call. The context and the item
 * recorder are process-wide settings: the constructor saves and replaces both, and the destructor
 * puts them back.
 */
#include "support/ui_harness.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

namespace testsupport {
namespace {

const char* GetClipboard(void* user_data) { return static_cast<std::string*>(user_data)->c_str(); }

void SetClipboardText(void* user_data, const char* text) { *static_cast<std::string*>(user_data) = text; }

// The key map the GLFW back end installs: the toolkit's named keys are GLFW key codes.
void MapGlfwKeys(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

}  // namespace

UiHarness::UiHarness(const UiFontFiles& fonts) {
  previous_context_ = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  // CreateContext leaves an already current context in place, so the new one has to be selected
  // before its style and IO are set.
  ImGui::SetCurrentContext(context_);
  ImGui::StyleColorsDark();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1920.0f, 1080.0f);
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.GetClipboardTextFn = GetClipboard;
  io.SetClipboardTextFn = SetClipboardText;
  // The toolkit keeps this address, so the harness must stay where it was constructed.
  io.ClipboardUserData = &clipboard_;
  MapGlfwKeys(io);
  fonts_ = ui_setup_fonts(fonts);
  // Nothing is uploaded: the atlas texture id only has to be set.
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Asking for the pixels builds the atlas, which NewFrame requires.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1)));
  previous_recorder_ = ui_item_recorder();
  ui_set_item_recorder(&recorder_);
}

UiHarness::~UiHarness() {
  ui_set_item_recorder(previous_recorder_);
  // Destroying the current context leaves none current, so the previous one is restored
  // afterwards.
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous_context_);
}

void UiHarness::Frame() {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  recorder_.Clear();
  ImGui::NewFrame();
  // Without a function the frame still runs, just empty.
  if (ui_) ui_();
  ImGui::SetCurrentContext(context_);
  ImGui::Render();
  ImGuiIO& io = ImGui::GetIO();
  // Wheel motion is an event of one frame.
  io.MouseWheel = 0.0f;
  io.MouseWheelH = 0.0f;
  ++frames_;
}

// The function stays set, so whatever it captures by reference must outlive later input calls,
// which run it again.
void UiHarness::Frame(std::function<void()> ui) {
  SetUi(std::move(ui));
  Frame();
}

void UiHarness::Frames(int count) {
  for (int i = 0; i < count; ++i) Frame();
}

void UiHarness::MoveTo(ImVec2 position) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MousePos = position;
  Frame();
}

void UiHarness::Press(int button) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MouseDown[button] = true;
  Frame();
}

void UiHarness::Release(int button) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().MouseDown[button] = false;
  Frame();
}

void UiHarness::Click(ImVec2 position, int button) {
  MoveTo(position);
  Press(button);
  Release(button);
}

bool UiHarness::Click(std::string_view label, int button) {
  const UiRecordedItem* item = Item(label);
  if (!item) return false;
  // Center() is evaluated before the first frame of the click clears the recorder that item came
  // from.
  Click(item->Center(), button);
  return true;
}

// The presses are two frames apart, 2/60 s or about 0.033 s of simulated time, well inside the
// toolkit's default double-click time of 0.3 s.
void UiHarness::DoubleClick(ImVec2 position) {
  MoveTo(position);
  Press(0);
  Release(0);
  Press(0);
  Release(0);
}

void UiHarness::Drag(ImVec2 from, ImVec2 to, int steps) {
  MoveTo(from);
  Press(0);
  // With 4 steps from x = 0 to x = 100 the moves land on 25, 50, 75 and 100. With 0 steps the
  // button is released at the start point.
  for (int i = 1; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    MoveTo(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
  }
  Release(0);
}

void UiHarness::Wheel(float vertical, float horizontal) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.MouseWheel = vertical;
  io.MouseWheelH = horizontal;
  Frame();
}

// Overwrites all three modifiers, so 0 lets go of each of them. It writes to the current context,
// which callers select first.
void UiHarness::SetMods(int mods) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = (mods & kModCtrl) != 0;
  io.KeyShift = (mods & kModShift) != 0;
  io.KeyAlt = (mods & kModAlt) != 0;
  io.KeysDown[GLFW_KEY_LEFT_CONTROL] = io.KeyCtrl;
  io.KeysDown[GLFW_KEY_LEFT_SHIFT] = io.KeyShift;
  io.KeysDown[GLFW_KEY_LEFT_ALT] = io.KeyAlt;
}

void UiHarness::KeyDown(int glfw_key, int mods) {
  ImGui::SetCurrentContext(context_);
  SetMods(mods);
  // Set after the modifiers, since SetMods would otherwise clear a left Ctrl, Shift or Alt passed
  // as the key itself.
  ImGui::GetIO().KeysDown[glfw_key] = true;
  Frame();
}

void UiHarness::KeyUp(int glfw_key) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().KeysDown[glfw_key] = false;
  // Modifiers go up in the same frame as the key, including those set for another key still held.
  SetMods(0);
  Frame();
}

void UiHarness::Key(int glfw_key, int mods) {
  KeyDown(glfw_key, mods);
  KeyUp(glfw_key);
}

void UiHarness::Type(std::string_view text) {
  ImGui::SetCurrentContext(context_);
  // The copy supplies the terminating null that a string_view may lack.
  ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
  Frame();
}

UiWindowRect UiHarness::Window(const char* name) const {
  UiWindowRect rect;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  // The toolkit keeps windows it has once made, so found can be true for one the last frame did
  // not draw.
  if (ImGuiWindow* window = ImGui::FindWindowByName(name)) {
    rect.found = true;
    rect.min = window->Pos;
    rect.max = ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
  }
  ImGui::SetCurrentContext(previous);
  return rect;
}

// The capture flags are worked out in NewFrame, before the function runs, so a change made during
// a frame shows up after the next one.
bool UiHarness::WantsMouse() const { return context_->IO.WantCaptureMouse; }

bool UiHarness::WantsKeyboard() const { return context_->IO.WantCaptureKeyboard; }

bool UiHarness::WantsTextInput() const { return context_->IO.WantTextInput; }

// The data belongs to the context and is replaced by the next frame.
ImDrawData* UiHarness::DrawData() const {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  ImDrawData* data = ImGui::GetDrawData();
  ImGui::SetCurrentContext(previous);
  return data;
}

std::vector<ImTextureID> UiHarness::TextureIds() const {
  std::vector<ImTextureID> ids;
  if (const ImDrawData* data = DrawData()) {
    for (int n = 0; n < data->CmdListsCount; ++n) {
      for (const ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) {
        // Callbacks and empty commands draw no triangles and are skipped; repeated ids are kept.
        if (!cmd.UserCallback && cmd.ElemCount > 0) ids.push_back(cmd.TextureId);
      }
    }
  }
  return ids;
}

}  // namespace testsupport

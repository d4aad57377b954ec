#pragma once
// Framebuffers: named sets of render targets (slot 0 depth, slot 1 stencil, slots 2 to
// 5 colour), each a texture at a mip level and layer, with one current framebuffer
// and a small stack that saves and restores it.
// - Applying a framebuffer (setcurrent) checks each attachment against its slot and
//   works out the render size; it happens only when something changed (dirty).
//   A mismatch is logged and the attachment is still used as given.
// - A framebuffer refers to textures it does not own, and lives as long as its creator
//   keeps it. Destroying one forgets it as current framebuffer and in the stack, so
//   neither is left pointing at it.
// - The stack has 8 entries of which pushes use the first 7.
// - Main thread only; the current framebuffer and the stack are unguarded globals.
#include <cstdint>
#include <memory>
#include <string>

namespace GFXAPI {

struct Texture;

inline constexpr int32_t FB_SLOT_DEPTH = 0;
inline constexpr int32_t FB_SLOT_STENCIL = 1;
inline constexpr int32_t FB_SLOT_COLOR0 = 2;
inline constexpr int32_t FB_SLOT_COUNT = 6;
inline constexpr int32_t FB_STACK_ENTRIES = 8;
inline constexpr int32_t FB_STACK_MAX_DEPTH = 7;

struct FramebufferAttachment {
  int32_t layer = 0;  // array layer or cube face rendered to
  int32_t mip = 0;    // mip level rendered to
  Texture* texture = nullptr;
  // Colour slots: the pass writes this attachment (else its colour write mask is empty).
  bool write = true;
};

struct Framebuffer {
  ~Framebuffer();

  bool dirty = true;
  int32_t colour_slots[8] = {};  // attached colour slot numbers in slot order
  int32_t colour_count = 0;
  uint32_t width_limit = 0;   // 0: none
  uint32_t height_limit = 0;  // 0: none
  int32_t render_width = 0;
  int32_t render_height = 0;
  FramebufferAttachment attachments[FB_SLOT_COUNT];
  std::string name;

  // The render size cut to the limit when one is set and smaller.
  uint32_t GetWidth() const;
  uint32_t GetHeight() const;
};

}  // namespace GFXAPI

// A new framebuffer: dirty, every slot empty, no limits.
std::unique_ptr<GFXAPI::Framebuffer> fbCreate(const std::string& name);
// Applies (validates and measures) a dirty framebuffer; does not make it current.
// Null or clean: nothing. Returns 1.
int setcurrent(GFXAPI::Framebuffer* framebuffer);
// Makes it current (null: none), then applies it.
void fbBind(GFXAPI::Framebuffer* framebuffer);
// Puts the texture (null empties the slot) into the slot at layer 0, mip 0, written,
// and marks the framebuffer dirty; the current framebuffer is applied at once. 0 for a
// null framebuffer or a slot outside 0 to 5, else 1.
int fbAttach(GFXAPI::Framebuffer* framebuffer, int32_t slot, GFXAPI::Texture* texture);
// Applies without changing which framebuffer is current.
void fbUpdate(GFXAPI::Framebuffer* framebuffer);
// Saves the current framebuffer; at full depth an error and nothing saved.
void fbPush();
// Makes the last saved framebuffer current and applies it; at depth 0 an error.
void fbPop();
// The current framebuffer; none is a caller's error (logged, null).
GFXAPI::Framebuffer* fbGetCurrent();
// Entries pushed and not yet popped.
int32_t fbStackDepth();

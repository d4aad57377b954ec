/*
 * Applies framebuffers lazily: setcurrent skips a clean one, and for a dirty one checks the
 * attachments, lists the colour slots and takes the smallest attached size as the render size.
 * fbBind and fbUpdate lead there, as does fbPop through fbBind, and fbAttach when its framebuffer
 * is current. The current pointer and the save stack live in one static record behind state(),
 * which the destructor also reaches to clear pointers to the dying framebuffer.
 */
#include "engine/api/grd_framebuffer.h"

#include <algorithm>
#include <climits>

#include "engine/api/texture.h"
#include "system/log.h"

namespace {

// Holds plain pointers and owns nothing. Popping leaves the old pointer in its entry, so entries
// at or above depth may be out of date. At the full depth of 7 the overflow message reads
// stack[7], which the eighth entry keeps in bounds.
struct FramebufferState {
  GFXAPI::Framebuffer* current = nullptr;
  GFXAPI::Framebuffer* stack[GFXAPI::FB_STACK_ENTRIES] = {};
  int32_t depth = 0;
};

FramebufferState& state() {
  static FramebufferState s;
  return s;
}

// Relies on the numbers of ImageType: 2, 3 and 4 count as depth, so renumbering the enum changes
// what setcurrent reports.
bool is_depth_type(GFXAPI::ImageType type) { return type >= 2 && type <= 4; }

const char* entry_name(const GFXAPI::Framebuffer* framebuffer) {
  return framebuffer ? framebuffer->name.c_str() : "<default>";
}

}  // namespace

namespace GFXAPI {

Framebuffer::~Framebuffer() {
  FramebufferState& s = state();
  if (s.current == this) s.current = nullptr;
  // The whole stack is searched, since one framebuffer may have been pushed several times. The
  // depth stays as it is, so a later fbPop of an emptied entry leaves no framebuffer current.
  for (Framebuffer*& entry : s.stack)
    if (entry == this) entry = nullptr;
}

// A negative size becomes 0 before the cast, which would otherwise make it huge. With render_width
// 1920 a limit of 1280 gives 1280, while a limit of 0 or 4096 gives 1920.
uint32_t Framebuffer::GetWidth() const {
  const uint32_t width = static_cast<uint32_t>(std::max(render_width, 0));
  return width_limit != 0 && width_limit < width ? width_limit : width;
}

uint32_t Framebuffer::GetHeight() const {
  const uint32_t height = static_cast<uint32_t>(std::max(render_height, 0));
  return height_limit != 0 && height_limit < height ? height_limit : height;
}

}  // namespace GFXAPI

std::unique_ptr<GFXAPI::Framebuffer> fbCreate(const std::string& name) {
  auto framebuffer = std::make_unique<GFXAPI::Framebuffer>();
  framebuffer->name = name;
  return framebuffer;
}

int setcurrent(GFXAPI::Framebuffer* framebuffer) {
  if (!framebuffer || !framebuffer->dirty) return 1;
  GFXAPI::Framebuffer& fb = *framebuffer;
  fb.colour_count = 0;
  int32_t width = INT_MAX;
  int32_t height = INT_MAX;
  int32_t attached = 0;
  for (int32_t slot = 0; slot < GFXAPI::FB_SLOT_COUNT; ++slot) {
    const GFXAPI::FramebufferAttachment& attachment = fb.attachments[slot];
    const GFXAPI::Texture* texture = attachment.texture;
    if (!texture) continue;
    ++attached;
    int32_t w = static_cast<int32_t>(texture->width);
    int32_t h = static_cast<int32_t>(texture->height);
    if (slot == GFXAPI::FB_SLOT_DEPTH) {
      if (!is_depth_type(texture->type)) LOG_ERROR("Trying to bind COLOR texture to DEPTH attachment:%s", fb.name.c_str());
    } else if (slot == GFXAPI::FB_SLOT_STENCIL) {
      if (texture->type != GFXAPI::IMG_STENCIL8 && texture->type != GFXAPI::IMG_DEPTH32F_STENCIL8)
        LOG_ERROR("Trying to bind texturetype %d to STENCIL attachment:%s", texture->type, fb.name.c_str());
    } else {
      if (is_depth_type(texture->type) || texture->type == GFXAPI::IMG_STENCIL8)
        LOG_ERROR("Trying to bind DEPTH/STENCIL texture to COLOR attachment:%s", fb.name.c_str());
      fb.colour_slots[fb.colour_count++] = slot;
      // Shifts past the width of the value give 0 rather than undefined behaviour.
      const int32_t mip = std::clamp(attachment.mip, 0, 31);
      w >>= mip;
      h >>= mip;
    }
    // Each axis takes its own minimum: a 1024x1024 depth texture with a 4096x2048 colour texture
    // at mip 1 (2048x1024) gives 1024x1024.
    width = std::min(width, w);
    height = std::min(height, h);
  }
  // With nothing attached the last size is kept, as width and height are still INT_MAX here.
  if (attached > 0) {
    fb.render_width = width;
    fb.render_height = height;
  }
  fb.dirty = false;
  return 1;
}

void fbBind(GFXAPI::Framebuffer* framebuffer) {
  state().current = framebuffer;
  setcurrent(framebuffer);
}

int fbAttach(GFXAPI::Framebuffer* framebuffer, int32_t slot, GFXAPI::Texture* texture) {
  if (!framebuffer) return 0;
  if (slot < 0 || slot >= GFXAPI::FB_SLOT_COUNT) {
    LOG_ERROR("No attachment slot %d in framebuffer %s", slot, framebuffer->name.c_str());
    return 0;
  }
  // Replaces the slot's layer, mip and write flag too, so callers choose those after attaching,
  // and set dirty again for a new mip to count in the size.
  framebuffer->attachments[slot] = {0, 0, texture, true};
  framebuffer->dirty = true;
  if (framebuffer == state().current) fbUpdate(framebuffer);
  return 1;
}

void fbUpdate(GFXAPI::Framebuffer* framebuffer) {
  if (framebuffer == state().current) {
    setcurrent(framebuffer);
    return;
  }
  FramebufferState& s = state();
  if (s.depth >= GFXAPI::FB_STACK_MAX_DEPTH) {
    // No room to save the current one: applying never changes which is current, so
    // apply both directly rather than popping a framebuffer that was never pushed.
    setcurrent(framebuffer);
    setcurrent(s.current);
    return;
  }
  // fbPop binds the saved framebuffer again, which also applies it if it is dirty. The depth check
  // above makes sure this push succeeds, so the pop takes back exactly what was pushed.
  fbPush();
  fbBind(framebuffer);
  fbPop();
}

void fbPush() {
  FramebufferState& s = state();
  if (s.depth < GFXAPI::FB_STACK_MAX_DEPTH) {
    s.stack[s.depth++] = s.current;
    return;
  }
  LOG_ERROR("Framebuffer stack overflow! (current top:%s)", entry_name(s.stack[s.depth]));
}

void fbPop() {
  FramebufferState& s = state();
  if (s.depth <= 0) {
    LOG_ERROR("Framebuffer stack underflow! (current bottom:%s)", entry_name(s.stack[0]));
    return;
  }
  --s.depth;
  fbBind(s.stack[s.depth]);
}

GFXAPI::Framebuffer* fbGetCurrent() {
  GFXAPI::Framebuffer* current = state().current;
  if (!current) LOG_ERROR("No framebuffer is current");
  return current;
}

int32_t fbStackDepth() { return state().depth; }

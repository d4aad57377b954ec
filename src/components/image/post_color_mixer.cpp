/*
 * Registers a 3 x 3 grid of channel weights and a hue shift, then copies their current values into
 * a uniform block for a single full-screen draw. ApplyPost has Params fill the block and hands it
 * to DrawFinalPass with the source colour texture.
 */
#include "components/image/post_color_mixer.h"

#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/cvar/cvar_tree.h"

namespace {

const char* const kChannels[3] = {"Red", "Green", "Blue"};

}  // namespace

EngineComponent* postcolormixerfx::Create(const std::string& name) { return new postcolormixerfx(name); }

postcolormixerfx::postcolormixerfx(const std::string& name) : PostEffect(kTypeIndex, name, "postcolormixerfx") {
  {
    ScopedCvarBranch component(&node_);
    for (int row = 0; row < 3; ++row) {
      ScopedCvarBranch channel(kChannels[row], 1, nullptr);
      // The default is 1 where row equals source and 0 elsewhere: "Green" under the branch "Green"
      // starts at 1, "Red" under it at 0.
      for (int source = 0; source < 3; ++source)
        CvarTreeRegisterFloat(&weights[row][source], kChannels[source], row == source ? 1.0f : 0.0f, 0.0f, 10.0f);
    }
    CvarTreeRegisterFloat(&hue_shift, "Hue Shift", 0.0f, -1.0f, 1.0f);
  }
  program = BuildProgram("color_mixer.fsh");
}

postcolormixerfx::~postcolormixerfx() = default;

void postcolormixerfx::Params(const GFXAPI::Framebuffer* dst, ColorMixerParams& out) const {
  out.size = post_target_size(dst);
  for (int row = 0; row < 3; ++row)
    for (int source = 0; source < 3; ++source) out.rows[row][source] = weights[row][source].value[0];
  out.hue_shift = hue_shift.value[0];
}

void postcolormixerfx::ApplyPost(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                                 Timestep) {
  PostLabel label(*this);
  // Zeroed first because Params leaves the fourth float of each row alone; otherwise those bytes
  // would be indeterminate.
  ColorMixerParams params{};
  Params(dst, params);
  DrawFinalPass(program.get(), src, dst, "ColorMixerParamsBuffer", &params, sizeof(params),
                {src->attachments[GFXAPI::FB_SLOT_COLOR0].texture});
}

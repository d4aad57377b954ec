/*
 * Computes the lift, gamma and gain grade on the CPU, packs it with the other settings into one
 * block and hands that, with src's colour texture, to the shared final pass. ApplyPost calls
 * Params, which calls tonemap_grade. No result is kept between applies, so the settings at the
 * time of the call decide the frame.
 */
#include "components/image/post_tonemap.h"

#include <cmath>

#include "engine/api/grd_framebuffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/cvar/cvar_tree.h"

namespace {

// The index of the chosen name is sent to the shader as params.type, so the order here has to
// match the shader's curves.
const char* const kTypes[] = {"Simple", "ACES", "Uncharted", "Reinhardt", "Haarm", nullptr};

// Leaves out the fourth component, which the grade uses as the master value.
float mean3(const float v[4]) { return (v[0] + v[1] + v[2]) / 3.0f; }

}  // namespace

TonemapGrade tonemap_grade(const float lift[4], const float gamma[4], const float gain[4]) {
  TonemapGrade grade;
  const float lift_mean = mean3(lift), gamma_mean = mean3(gamma), gain_mean = mean3(gain);
  for (int c = 0; c < 3; ++c) {
    // A lift of (0.3, 0, 0) with master 0 has the mean 0.1 and gives 0.2, -0.1 and -0.1: raising
    // one channel lowers the others.
    const float l = lift[c] - lift_mean + lift[3];
    // The added 1 here and 0.5 below make all-zero colours neutral: l = 0, g = 1 and m = 0.5 give
    // an exponent of 1.
    const float g = gain[c] - gain_mean + gain[3] + 1.0f;
    const float m = gamma[c] - gamma_mean + gamma[3] + 0.5f;
    // The exponent is chosen so that (0.5 - l) / (g - l) raised to it gives m. With l = 0.2, g = 1
    // and m = 0.5 the ratio is 0.375 and the exponent about 0.71. With g = 0.5 the ratio is 1, its
    // logarithm 0 and the exponent infinite.
    const float ratio_log = std::log((0.5f - l) / (g - l));
    const float mid_log = std::log(m);
    grade.lift[c] = l;
    grade.gain[c] = g;
    grade.exponent[c] = static_cast<float>(1.0 / static_cast<double>(ratio_log / mid_log));
  }
  return grade;
}

EngineComponent* posttonemapfx::Create(const std::string& name) { return new posttonemapfx(name); }

posttonemapfx::posttonemapfx(const std::string& name) : PostEffect(kTypeIndex, name, "posttonemapfx") {
  {
    ScopedCvarBranch branch(&node_);
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float contrast_default[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    CvarTreeRegisterChoice(&type, "Type", kTypes, 0);
    CvarTreeRegisterColor(&lift, "Lift", zero);
    CvarTreeRegisterColor(&gamma, "Gamma", zero);
    CvarTreeRegisterColor(&gain, "Gain", zero);
    CvarTreeRegisterColor(&contrast, "Contrast", contrast_default);
    CvarTreeRegisterFloat(&exposure, "Exposure", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&blend, "Blend", 1.0f, 0.0f, 2.0f);
    CvarTreeRegisterFloat(&saturation, "Saturation", 1.0f, 0.0f, 2.0f);
    for (Cvar* v : {&lift, &gamma, &gain, &contrast, &exposure, &blend, &saturation}) v->keyframeable = true;
  }
  program = BuildProgram("tonemap.fsh");
}

posttonemapfx::~posttonemapfx() = default;

TonemapParams posttonemapfx::Params(const GFXAPI::Framebuffer* dst) const {
  // The three w members keep their initialisers; all other members are written below.
  TonemapParams params;
  params.size = post_target_size(dst);
  const TonemapGrade grade = tonemap_grade(lift.value, gamma.value, gain.value);
  for (int c = 0; c < 3; ++c) {
    params.lift[c] = grade.lift[c];
    params.exponent[c] = grade.exponent[c];
    params.gain[c] = grade.gain[c];
  }
  for (int c = 0; c < 4; ++c) params.contrast[c] = contrast.value[c];
  params.saturation = saturation.value[0];
  params.exposure = exposure.value[0];
  params.blend = blend.value[0];
  params.type = static_cast<int32_t>(type.value[0]);
  return params;
}

void posttonemapfx::ApplyPost(Camera*, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst, Renderer::Pass,
                              Timestep) {
  PostLabel label(*this);
  const TonemapParams params = Params(dst);
  DrawFinalPass(program.get(), src, dst, "TonemapParamsBuffer", &params, sizeof(params),
                {src->attachments[GFXAPI::FB_SLOT_COLOR0].texture});
}

/*
 * Makes a round trip through HSV, taking the hue from one colour and the saturation and value from
 * the other.
 */
#include "editor/properties/ui_color.h"

ImVec4 ui_color_with_hue(const ImVec4& base, const ImVec4& hue_source) {
  // The comparison is exact, so a source that is merely close to grey still tints.
  if (hue_source.x == hue_source.y && hue_source.y == hue_source.z) return base;
  float hue = 0.0f, unused_s = 0.0f, unused_v = 0.0f;
  ImGui::ColorConvertRGBtoHSV(hue_source.x, hue_source.y, hue_source.z, hue, unused_s, unused_v);
  float base_h = 0.0f, saturation = 0.0f, value = 0.0f;
  ImGui::ColorConvertRGBtoHSV(base.x, base.y, base.z, base_h, saturation, value);
  ImVec4 out(0.0f, 0.0f, 0.0f, base.w);
  ImGui::ColorConvertHSVtoRGB(hue, saturation, value, out.x, out.y, out.z);
  return out;
}

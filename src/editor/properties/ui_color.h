#pragma once
// Colour helpers of the editor's windows.
// - ui_color_with_hue: the base colour recoloured with the hue of another colour,
//   keeping the base's saturation, value and alpha; a grey hue source (red, green and
//   blue equal) has no hue, and the base comes back unchanged. The inspector tints its
//   branch headers with it.
#include <imgui.h>

ImVec4 ui_color_with_hue(const ImVec4& base, const ImVec4& hue_source);

#pragma once
// What the two custom post effects share: the three user images named by texture
// variables, and the one full-screen pass that draws the user's fragment code.
// - An image variable counts when it names a texture resource (pin type 15) that holds
//   a texture; otherwise the shared white texture stands in and its flip flag is 0.
// - The pass records into a context of its own, inside a GPU timing scope, with src's
//   colour as "s_texture0"; it answers false when nothing was drawn (no program, a
//   failed one, a refused begin), so the caller can pass src on.
// Main thread only, inside the output buffer's frame task.
#include <array>
#include <cstdint>
#include <string>

#include "engine/api/binding_map.h"

struct Cvar;
struct ShaderProgram;
namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

inline constexpr int32_t kUserImageCount = 3;
// The names the user's shaders sample the images by.
inline constexpr const char* kUserImageBindings[kUserImageCount] = {"sImage1", "sImage2", "sImage3"};

struct UserImages {
  // Null where the white texture stands in.
  std::array<const GFXAPI::Texture*, kUserImageCount> textures{};
  // 1 where the image's rows are stored bottom-up, else 0.
  std::array<int32_t, kUserImageCount> flip_y{};
};

// Looks the variables' resource names up in the current registry.
UserImages user_images_resolve(const std::array<const Cvar*, kUserImageCount>& variables);
// Binds the images (linear, clamp to edge, mip 0), the white texture in the gaps.
void user_images_bind(TextureBindingMap& textures, const UserImages& images);

// One full-screen pass of program from src's colour into dst; see above.
bool user_pass_draw(ShaderProgram* program, GFXAPI::Framebuffer* src, GFXAPI::Framebuffer* dst,
                    const std::string& scope_name, const BufferBindingMap& buffers,
                    const TextureBindingMap& textures);

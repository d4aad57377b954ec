# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tsl-robin-map REQUIRED)
find_package(glfw3 REQUIRED)
find_package(X11 REQUIRED)
find_package(Vulkan REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(TBB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(meshoptimizer REQUIRED)

# Header-only Vulkan Memory Allocator and miniaudio (from trixie, see setup).
find_path(VMA_INCLUDE_DIR vk_mem_alloc.h REQUIRED)
add_library(solvane_vma INTERFACE)
target_include_directories(solvane_vma SYSTEM INTERFACE ${VMA_INCLUDE_DIR})

find_path(MINIAUDIO_INCLUDE_DIR miniaudio.h REQUIRED)
add_library(solvane_miniaudio INTERFACE)
target_include_directories(solvane_miniaudio SYSTEM INTERFACE ${MINIAUDIO_INCLUDE_DIR})

find_path(STB_INCLUDE_DIR stb/stb_image.h REQUIRED)
add_library(solvane_stb INTERFACE)
target_include_directories(solvane_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR}/stb)

# Dear ImGui 1.86 as Debian packages it: a static archive with the GLFW back end.
# Its font packing comes from Debian's libstb (stb_truetype, stb_rect_pack).
find_library(IMGUI_LIBRARY NAMES libimgui.a imgui REQUIRED)
find_library(STB_LIBRARY NAMES stb REQUIRED)
add_library(solvane_imgui INTERFACE)
target_include_directories(solvane_imgui SYSTEM INTERFACE /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(solvane_imgui INTERFACE ${IMGUI_LIBRARY} ${STB_LIBRARY} glfw Vulkan::Vulkan)

# shaderc: Debian's shared libshaderc leaves glslang/SPIRV-Tools symbols undefined,
# so link the static archives as one group.
add_library(solvane_shaderc INTERFACE)
target_link_libraries(solvane_shaderc INTERFACE
  -Wl,--start-group shaderc_combined glslang MachineIndependent GenericCodeGen OSDependent
  OGLCompiler SPIRV SPIRV-Tools-opt SPIRV-Tools glslang-default-resource-limits -Wl,--end-group
  Threads::Threads)
find_library(SPIRV_CROSS_C_LIBRARY NAMES spirv-cross-c-shared REQUIRED)
add_library(solvane_spirv_cross INTERFACE)
target_link_libraries(solvane_spirv_cross INTERFACE ${SPIRV_CROSS_C_LIBRARY})

# assimp 5.2.5 (shared library): model files other than glTF. Its CMake package names
# optional dependencies (draco) that Debian does not install, so pkg-config finds it.
pkg_check_modules(ASSIMP REQUIRED IMPORTED_TARGET assimp)
add_library(solvane_assimp INTERFACE)
target_link_libraries(solvane_assimp INTERFACE PkgConfig::ASSIMP)

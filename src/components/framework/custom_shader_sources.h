#pragma once
// The fixed shader texts of the three image components whose code the user writes: the
// custom post effect, the custom texture generator and the custom texture processor.
// - The post effect compiles PostCustomVertexSource with PostCustomFragmentSource, its
//   user program given as the define INLINE_POSTPROCESS_BLOCK: the shader build pastes
//   it at the "#inline" line, the end of main, where outColor (already the source's
//   colour), params, sImage1..3 and vTexcoord0..3 (flipped per image) are in scope.
// - The generator compiles TexGenCustomVertexSource with its program as the fragment
//   stage; the processor compiles its program as a compute stage, with OUTPUT_FORMAT
//   defined as the image format of its output ("rgba8", "rgba16f", ...).
// - The *DefaultProgram texts are the initial values of the components' program
//   variables: scale by Param1; fill with (1, 0, 0.5, 1); copy red into all channels.
// Constants, any thread.

// Fragment stage of the post effect; no version line (the shader build supplies it).
// PostprocessParamsBuffer is 64 bytes, std140.
inline constexpr char PostCustomFragmentSource[] =
    "in vec2 vTexcoord0;\n"
    "\n"
    "uniform sampler2D s_texture0;\n"
    "\n"
    "// user-provided images\n"
    "uniform sampler2D sImage1;\n"
    "uniform sampler2D sImage2;\n"
    "uniform sampler2D sImage3;\n"
    "\n"
    "struct PostprocessParams\n"
    "{\n"
    "\tvec2 resolution;\n"
    "\tvec2 inv_resolution;\n"
    "\tvec2 frustum_shift; // this is messy, mostly for screenshots which reintegrate after TAA...\n"
    "\tvec2 _pad0;\n"
    "\tfloat param1;\n"
    "\tfloat param2;\n"
    "\tfloat _pad1;\n"
    "\tfloat _pad2;\n"
    "\tint txt1_flip_y;\n"
    "\tint txt2_flip_y;\n"
    "\tint txt3_flip_y;\n"
    "\tint _pad3;\n"
    "};\n"
    "\n"
    "layout (std140, row_major) uniform PostprocessParamsBuffer\n"
    "{\n"
    "\tPostprocessParams params;\n"
    "};\n"
    "\n"
    "layout(location = 0) out vec4 outColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\toutColor = texture(s_texture0, vTexcoord0);\n"
    "\n"
    "\tvec2 vTexcoord1 = vTexcoord0;\n"
    "\tvec2 vTexcoord2 = vTexcoord0;\n"
    "\tvec2 vTexcoord3 = vTexcoord0;\n"
    "\tif (params.txt1_flip_y != 0)\n"
    "\t\tvTexcoord1.y = 1.0 - vTexcoord1.y;\n"
    "\tif (params.txt2_flip_y != 0)\n"
    "\t\tvTexcoord2.y = 1.0 - vTexcoord2.y;\n"
    "\tif (params.txt3_flip_y != 0)\n"
    "\t\tvTexcoord3.y = 1.0 - vTexcoord3.y;\n"
    "\n"
    "\t// overwrite outColor\n"
    "#inline <INLINE_POSTPROCESS_BLOCK>\n"
    "\n"
    "}\n";

// The post effect's default program: the image scaled by Param1.
inline constexpr char PostCustomDefaultProgram[] = "\n{\n    outColor *= params.param1;\n}\n";

// Both full-screen vertex stages read the shared quad's positions and first texture
// coordinates by vertex index from its storage buffers.
#define CUSTOM_SHADER_QUAD_VERTEX_PULLING \
    "layout(std430) buffer VTXCoords {\n" \
    "\tfloat coords[];\n" \
    "} vtx_coords;\n" \
    "\n" \
    "vec3 vtx_coords_load(uint idx)\n" \
    "{\n" \
    "\treturn vec3(vtx_coords.coords[idx * 3 + 0], vtx_coords.coords[idx * 3 + 1], vtx_coords.coords[idx * 3 + 2]);\n" \
    "}\n" \
    "\n" \
    "layout(std430) buffer VTXUV0 {\n" \
    "\tfloat uv0[];\n" \
    "} vtx_uv0;\n" \
    "\n" \
    "vec2 vtx_uv0_load(uint idx)\n" \
    "{\n" \
    "\treturn vec2(vtx_uv0.uv0[idx * 2 + 0], vtx_uv0.uv0[idx * 2 + 1]);\n" \
    "}\n"

// Vertex stage of the post effect's full-screen pass over the shared quad: its
// attributes by their builtin names, its camera block as the full-screen draw binds it.
inline constexpr char PostCustomVertexSource[] =
    "#version 430\n"
    "\n"
    "#include <shaders/materials/commons.glsl>\n"
    "#include <shaders/materials/commons_deferred.glsl>\n"
    "\n"
    CUSTOM_SHADER_QUAD_VERTEX_PULLING
    "\n"
    "#ifndef SPIRV_ENABLED\n"
    "uniform int vtx_builtin_buffers = 0;\n"
    "#else\n"
    "#define vtx_builtin_buffers geometry_information.builtin_attribute_mask\n"
    "#endif\n"
    "\n"
    "layout(std140, row_major) uniform BasicDeferredParamsBuffer {\n"
    "\tBasicDeferredParams basic_params;\n"
    "};\n"
    "\n"
    "out vec2 vTexcoord0;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tgl_Position = basic_params.mProjection * basic_params.mModelview * vec4(vtx_coords_load(SYS_VertexIndex), "
    "1.0);\n"
    "\tvTexcoord0 = vtx_uv0_load(SYS_VertexIndex);\n"
    "#ifdef SPIRV_VULKAN\n"
    "\tvTexcoord0.y = 1.0 - vTexcoord0.y;\n"
    "#endif\n"
    "}\n";

// The generator's default program, a whole fragment stage: a constant colour.
// TexGenCustomParamsBuffer is 32 bytes, std140.
inline constexpr char TexGenCustomDefaultProgram[] =
    "\n\n#include <shaders/materials/commons.glsl>\n\nstruct TexGenCustomParams\n{\n\tvec2 resolution;\n\tvec2 "
    "resolutionInv;\n\tfloat param1;\n\tfloat param2;\n\tfloat _pad0;\n\tfloat _pad1;\n};\n\n\nin vec2 "
    "vTexcoord0;\n\nlayout(location = 0) out vec4 outColor;\n\nlayout(std140, row_major) uniform "
    "TexGenCustomParamsBuffer{\n\tTexGenCustomParams params;\n};\n\nvoid main()\n{\n\tvec4 base_color = vec4(1.0, "
    "0.0, 0.5, 1.0);\n\toutColor = base_color;\n}\n\n";

// Vertex stage of the generator over the shared quad, placed by the transform block;
// the texture coordinate is not flipped.
inline constexpr char TexGenCustomVertexSource[] =
    "\n\n#include <shaders/materials/commons.glsl>\n"
    "\n"
    "layout(std140, row_major) uniform TransformParamsBuffer{\n"
    "\tEntityTransformParams transform_params;\n"
    "};\n"
    "\n"
    CUSTOM_SHADER_QUAD_VERTEX_PULLING
    "\n"
    "out vec2 vTexcoord0;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tgl_Position = transform_params.mProjection * transform_params.mModelView * "
    "vec4(vtx_coords_load(SYS_VertexIndex), 1.0);\n"
    "\tvTexcoord0.xy = vtx_uv0_load(SYS_VertexIndex).xy;\n"
    "}\n";

// The processor's default program, a whole compute stage: the source's red channel into
// all four channels of the output. TextureProcessParamsBuffer is 68 bytes, std140.
inline constexpr char TexProcessCustomDefaultProgram[] =
    "#version 460\n"
    "\n"
    "layout (local_size_x = 8, local_size_y = 8) in;\n"
    "\n"
    "#include <shaders/materials/commons.glsl>\n"
    "\n"
    "struct TextureProcessParams\n"
    "{\n"
    "\tint width;\n"
    "\tint height;\n"
    "\tfloat width_inv;\n"
    "\tfloat height_inv;\n"
    "\tfloat param1;\n"
    "\tfloat param2;\n"
    "\tfloat param3;\n"
    "\tfloat param4;\n"
    "\tvec4 param_color;\n"
    "\tTextureResourceParams txt_params;\n"
    "\tint lod;\n"
    "};\n"
    "\n"
    "layout (std140, row_major) uniform TextureProcessParamsBuffer\n"
    "{\n"
    "\tTextureProcessParams texture_process_params;\n"
    "};\n"
    "\n"
    "// Format will be replaced by caller/preprocessor based on actual output texture\n"
    "uniform sampler2D sSource;\n"
    "layout(OUTPUT_FORMAT) uniform image2D imDest;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tivec2 pixel = ivec2(gl_WorkGroupID.xy * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);\n"
    "\tfloat red = texelFetch(sSource, pixel, 0).r;\n"
    "\timageStore(imDest, pixel, vec4(red));\n"
    "}\n";

#undef CUSTOM_SHADER_QUAD_VERTEX_PULLING

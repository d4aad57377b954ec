// The helpers of commons.glsl on lavapipe with validation on: matrices filled row by row
// on the CPU, bound as the shared transform record, multiplied and applied on the GPU
// and compared with the same products computed here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch.h"
#include "support/shader_scratch_vulkan.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;
using Matrix4 = std::array<float, 16>;  // row by row, translation in elements 3, 7, 11

// ProbeOutput packs to 96 bytes: product at 0, point at 64 and point_of_vec4 at 80, and row_major
// stores the product row by row as Matrix4 does. The 7.0 handed in as w has to be ignored: used as
// a factor it would add model's translation seven times, while the CPU side adds it once.
constexpr const char* kProbe = R"(#version 460
#include <shaders/materials/commons.glsl>
layout (local_size_x = 1) in;
layout (std140, row_major) uniform TransformParamsBuffer
{
	EntityTransformParams transform_params;
};
layout (std430, row_major) buffer ProbeOutput
{
	mat4 product;
	vec4 point;
	vec4 point_of_vec4;
};
void main()
{
	product = mat_mul_affine(transform_params.mModel, transform_params.mView);
	point = vector_transform_by_mat43(transform_params.vCameraPosition, product);
	point_of_vec4 = vector_transform_by_mat43(vec4(transform_params.vCameraPosition, 7.0), transform_params.mModel);
}
)";

Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r{};
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      for (int k = 0; k < 4; ++k) r[4 * row + col] += a[4 * row + k] * b[4 * k + col];
  return r;
}

// Applies the three affine rows with an implied w of 1 and leaves out[3] at 1. For model and
// position below, x = -1 * -0.25 + 5 = 5.25, y = 1.5 - 2 = -0.5 and z = 2 + 0.5 = 2.5.
std::array<float, 4> transform_point(const Matrix4& m, const float v[3]) {
  std::array<float, 4> out{0, 0, 0, 1};
  for (int row = 0; row < 3; ++row) out[row] = m[4 * row] * v[0] + m[4 * row + 1] * v[1] + m[4 * row + 2] * v[2] + m[4 * row + 3];
  return out;
}

class CommonsHelpers : public testsupport::ShaderScratchVulkanTest {};

TEST_F(CommonsHelpers, AffineProductAndPointTransformMatchTheCpu) {
  testsupport::link_source_shaders(dir_);
  testsupport::write_file(dir_ / "assets" / "probes" / "helpers.comp", kProbe);
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute("probes/helpers.comp", {});
  ASSERT_EQ(program->failed, 0u) << EventLog::Text();

  // Rotation about z by 90 degrees with a translation, and a scale with a translation;
  // bottom rows deliberately not (0, 0, 0, 1): the affine product ignores them.
  const Matrix4 model = {0, -1, 0, 5, 1, 0, 0, -2, 0, 0, 1, 0.5f, 9, 9, 9, 9};
  const Matrix4 view = {2, 0, 0, 1, 0, 3, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1};
  const float position[3] = {1.5f, -0.25f, 2.0f};
  // 544 is the size of EntityTransformParams; mModel sits at byte 0, mView at 64 and
  // vCameraPosition at 528. The probe reads no other member, so the rest stays zero.
  uint8_t params[544] = {};
  std::memcpy(params + 0, model.data(), 64);
  std::memcpy(params + 64, view.data(), 64);
  std::memcpy(params + 528, position, 12);

  GpuBuffer* output = gpubufferCreate("ProbeOutput", 96);
  ASSERT_NE(output, nullptr);
  {
    GFXAPI::CommandContext ctx;
    ASSERT_TRUE(ctx.BeginRenderCompute(program.get()));
    BufferBindingMap bindings;
    bindings["TransformParamsBuffer"] = BufferBinding::CpuData(params, sizeof(params));
    bindings["ProbeOutput"] = BufferBinding::Whole(output);
    ctx.BindBuffers(bindings);
    ctx.Dispatch(1, 1, 1);
    ctx.BarrierBoundResources();
    ctx.EndRender();
  }
  const std::vector<uint8_t> bytes = testsupport::read_gpu_buffer(output);
  ASSERT_EQ(bytes.size(), 96u);
  float gpu[24];
  std::memcpy(gpu, bytes.data(), sizeof(gpu));

  Matrix4 product = multiply(model, view);  // view applied first
  // multiply computes a full 4x4 product, whose last row would be (18, 27, 36, 63) from model's
  // row of nines. The shader's affine product ends in (0, 0, 0, 1), so that row is put in place
  // before the comparison.
  product[12] = product[13] = product[14] = 0.0f;
  product[15] = 1.0f;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(gpu[i], product[i], 1e-5f) << "product element " << i;
  // The product's rows are (0, -3, 0, 3), (2, 0, 0, -1) and (0, 0, 4, 3.5), so the expected point
  // is (3.75, 2, 11.5, 1).
  const std::array<float, 4> point = transform_point(product, position);
  const std::array<float, 4> point_of_vec4 = transform_point(model, position);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(gpu[16 + i], point[i], 1e-5f) << "point " << i;
    EXPECT_NEAR(gpu[20 + i], point_of_vec4[i], 1e-5f) << "point of a vec4 " << i;
  }
  gpubufferRelease(output);
}

}  // namespace

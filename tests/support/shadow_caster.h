#pragma once
// A test component that draws a fixed triangle list into every shadow map it is staged
// for, seen through the stage light's view and projection: the caster a shadow-map test
// needs without a mesh renderer. The program reads the vertices from "Positions" and the
// light's projection × view from the named block; `vertex_count` vertices are drawn.
#include <string>
#include <utility>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/entity.h"
#include "engine/core/math.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/test_components.h"

namespace testsupport {

class ShadowCaster : public TestComponent {
 public:
  ShadowCaster(const std::string& name, ShaderProgram* program, GpuBuffer* positions, std::string params_block,
               uint32_t vertex_count)
      : TestComponent(name),
        program_(program),
        positions_(positions),
        params_block_(std::move(params_block)),
        vertex_count_(vertex_count) {}
  bool IsOnDemand() override { return false; }
  void Process(FrameRenderLists* lists, Timestep) override {
    RenderItem item;
    render_item_init(
        item, [this](Camera* camera, const Matrix&, int32_t pass, Timestep) {
          if (pass == Renderer::Shadowmap) Draw(camera);
        },
        this, matIdentity());
    lists->Push(item);
  }

 private:
  void Draw(Camera* light) {
    Matrix view_projection;
    matMul4x4Safe(light->view, light->projection, view_projection);  // projection x view
    GFXAPI::CommandContext ctx;
    if (!ctx.BeginRenderGfx(program_, fbGetCurrent(), GFXAPI::CurrentRenderState())) {
      ctx.EndRender();
      return;
    }
    BufferBindingMap buffers;
    buffers["Positions"] = BufferBinding::Whole(positions_);
    buffers[params_block_] = BufferBinding::CpuData(&view_projection, sizeof(view_projection));
    ctx.BindBuffers(buffers);
    ctx.Draw(DrawTopology::Triangles, 0, vertex_count_, 1);
    ctx.EndRender();
  }

  ShaderProgram* program_;
  GpuBuffer* positions_;
  std::string params_block_;
  uint32_t vertex_count_;
};

}  // namespace testsupport

#pragma once
// What the particle renderer benchmarks share: a 640 x 360 deferred layer with the
// material lookups and root materials, the particle family installed, a project of the
// given name made current, a camera whose clip space is world space, and a container of
// the given size whose particles live 1,000 s. Ends the run when the layer's G-buffer
// cannot be drawn into. Main thread only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_deferred.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_container.h"
#include "components/particles/particle_modifier_resource.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/core/component_group.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/renderer/frame/deferred_frame.h"
#include "engine/renderer/materials/materials.h"

namespace bench {

// A component that publishes a fixed particle modifier text on its "modifier" output: a
// container linked to it runs that text in its lifecycle program (the benchmarks drive
// their particles with it rather than with a real modifier's own work).
class ParticleTextProducer : public EngineComponent {
 public:
  ParticleTextProducer(const std::string& name, ParticleModifierResource* value)
      : EngineComponent(114, name), node_(name, nullptr) {
    out = AddOutputPin("modifier", PinTypeParticleModifier);
    out->value = value;
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  OutputPin* out = nullptr;

 private:
  CvarTreeNode node_;
};

inline RenderTargets* open_particle_scene(const char* name, Camera& camera) {
  RenderTargets* layer = open_deferred_layer(name, 640, 360);
  materialsCreateLookupTextures();
  materialsBuildRoots();
  particle_components_init();
  ProjectContext::MakeCurrent(ProjectContext::Create(std::string("bench-") + name));
  camera.world = matIdentity();
  camera.view = matIdentity();
  camera.projection = matIdentity();
  if (!deferredRenderBegin(layer->Framebuffer(RT_FB_DEEP))) {
    std::fprintf(stderr, "The layer's G-buffer cannot be drawn into\n");
    std::exit(1);
  }
  fbPop();
  return layer;
}

inline particlecontainerfx* add_long_lived_container(uint32_t max_particles) {
  auto* container = static_cast<particlecontainerfx*>(particlecontainerfx::Create("C"));
  CurrentRoot->AddComponent(container);
  container->max_particles.value[0] = static_cast<float>(max_particles);
  container->max_lifetime.value[0] = 1000.0f;
  container->ApplyVariables();
  return container;
}

}  // namespace bench

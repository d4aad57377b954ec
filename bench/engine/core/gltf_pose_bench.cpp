// Posing a glTF node tree whose one node has many children (a hub), beside its baseline:
// the same number of nodes as a chain (each node the one child of the one before), at
// 10,000 and 100,000 nodes below the first. Both take one matrix product per node, and
// the walk of either visits each node once, so the hub keeps pace with the chain and
// grows with its node count, not with its square. The pose is the renderer's per-draw
// call: every node back to rest, the animation sampled, world matrices, the skin's
// joint matrix.
// Run: build/bench/bench_gltf_pose
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/core/import/gltf_animation.h"
#include "engine/core/math.h"
#include "engine/core/skinned_mesh.h"

namespace {

// children + 1 nodes: a hub and its children, or a chain as long. The first node is the
// only root, the skin's one joint and the target of the animation's one channel.
std::unique_ptr<SkinnedMesh> make_mesh(int64_t children, bool hub) {
  auto mesh = std::make_unique<SkinnedMesh>();
  for (int64_t i = 0; i <= children; ++i) {
    auto node = std::make_unique<GltfNode>();
    node->rest.at(0, 3) = static_cast<float>(i);
    node->current = node->rest;
    if (i == 0) {
      mesh->roots.push_back(node.get());
    } else {
      gltf_node_add_child(hub ? *mesh->nodes.front() : *mesh->nodes.back(), *node);
    }
    mesh->nodes.push_back(std::move(node));
  }
  auto skin = std::make_unique<GltfSkin>();
  skin->joints.push_back(mesh->nodes.front().get());
  skin->inverse_bind_matrices.push_back(matIdentity());
  mesh->skins.push_back(std::move(skin));
  auto animation = std::make_unique<GltfAnimation>();
  GltfChannel channel;
  channel.target = mesh->nodes.front().get();
  channel.path = kGltfTranslation;
  channel.interpolation = kGltfLinear;
  channel.keys.times = {0.0f, 2.0f};
  channel.keys.floats_per_key = 3;
  channel.values = {0, 0, 0, 0, 4, 0};
  animation->channels.push_back(std::move(channel));
  animation->targets.push_back(mesh->nodes.front().get());
  animation->duration = 2.0f;
  mesh->animations.push_back(std::move(animation));
  return mesh;
}

void pose(benchmark::State& state, bool hub) {
  const int64_t children = state.range(0);
  std::unique_ptr<SkinnedMesh> mesh = make_mesh(children, hub);
  Matrix joint;
  float time = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gltf_pose_first_skin(*mesh, time, &joint, 1));
    benchmark::DoNotOptimize(joint);
    time += 1.0f;
  }
  state.SetItemsProcessed(state.iterations() * (children + 1));  // nodes posed
}

void hub_of_children(benchmark::State& state) { pose(state, true); }
void chain_baseline(benchmark::State& state) { pose(state, false); }

BENCHMARK(chain_baseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(hub_of_children)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

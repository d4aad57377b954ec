#pragma once
// Chains of components in diamonds, as the "components" list of a graph.json (the caller
// wraps it): every level's two components both take what the level before gives, so the
// paths from the head double at every level while the chain grows by a few components.
// Header-only; the including test links fmt.
#include <fmt/format.h>

#include <string>

namespace testsupport {

// Particle container "C0" (output 1000), then per level i: ribbon emitters "Ai" and "Bi"
// on the particles of C(i-1), and container "Ci" (output 1000 (i + 1)) taking both on
// "modifier".
inline std::string diamond_container_components(int levels) {
  std::string components =
      R"({"type": "ParticleContainer", "name": "C0", "id": 1, "uuid": 1, "outputs": [{"id": 1000}]})";
  for (int i = 1; i <= levels; ++i) {
    const int base = 1000 * (i + 1);
    components += fmt::format(
        R"(,
  {{"type": "ParticleEmitterRibbon", "name": "A{i}", "id": {a}, "uuid": {a}, "outputs": [{{"id": {ao}}}],
   "inputs": [{{"name": "particles", "outputs": [{prev}]}}]}},
  {{"type": "ParticleEmitterRibbon", "name": "B{i}", "id": {b}, "uuid": {b}, "outputs": [{{"id": {bo}}}],
   "inputs": [{{"name": "particles", "outputs": [{prev}]}}]}},
  {{"type": "ParticleContainer", "name": "C{i}", "id": {c}, "uuid": {c}, "outputs": [{{"id": {co}}}],
   "inputs": [{{"name": "modifier", "outputs": [{ao}, {bo}]}}]}})",
        fmt::arg("i", i), fmt::arg("a", base + 1), fmt::arg("b", base + 2), fmt::arg("c", base + 3),
        fmt::arg("ao", base + 11), fmt::arg("bo", base + 12), fmt::arg("co", base), fmt::arg("prev", base - 1000));
  }
  return components;
}

// A primitive "shape" (outputs 100 and 101), then per level i two geometry mirrors "Ai"
// and "Bi" (outputs 1000 i + 1 and + 2) whose one-link "obj" input the file gives both
// mirrors of level i - 1 (the first level the shape alone).
inline std::string diamond_mirror_components(int levels) {
  std::string components = R"({"type": "Primitive", "name": "shape", "id": 1, "uuid": 1,
      "outputs": [{"id": 100}, {"id": 101}]})";
  for (int i = 1; i <= levels; ++i) {
    const std::string sources =
        i == 1 ? std::string("100") : fmt::format("{0}, {1}", 1000 * (i - 1) + 1, 1000 * (i - 1) + 2);
    for (int side = 1; side <= 2; ++side) {
      components += fmt::format(R"(,
  {{"type": "GeometryMirror", "name": "{0}{1}", "id": {2}, "uuid": {2}, "outputs": [{{"id": {2}}}],
   "inputs": [{{"name": "obj", "outputs": [{3}]}}]}})",
                                side == 1 ? "A" : "B", i, 1000 * i + side, sources);
    }
  }
  return components;
}

}  // namespace testsupport

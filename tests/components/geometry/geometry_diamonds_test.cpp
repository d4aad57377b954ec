// Graph files as the project loader reads them, with what the editor never writes:
// - mirrors in diamonds, each level's two mirrors taking both mirrors of the level before
//   on their one-link "obj" (2^n paths from the primitive at the head): every mirror
//   rebuilds its output once per load and once per change at the head, and each input
//   given two links is one warning;
// - choice variables the file set to no option: one warning each naming the component,
//   the variable and the value as the file wrote it, and the component builds what it
//   takes such a value for (a primitive the sphere's grid, a mirror a reflection).
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>

#include "components/geometry/geometry_operator.h"
#include "components/scene/primitive.h"
#include "engine/core/entity.h"
#include "engine/core/project_context.h"
#include "engine/geometry/geometry.h"
#include "geometry_graph_fixture.h"
#include "support/diamond_graphs.h"
#include "support/text_count.h"

namespace geometry_diamonds_cpu {

using testsupport::count_of;

class GeometryDiamonds : public GeometryGraphTest {
 protected:
  // Loads a graph of these components.
  void LoadComponents(const std::string& components) { Load(R"({"components": [)" + components + "]}"); }
};

TEST_F(GeometryDiamonds, EachMirrorRebuildsOncePerLoadAndPerChangeWhateverTheFanIn) {
  constexpr int kLevels = 20;
  entReleaseRetired();
  LoadComponents(testsupport::diamond_mirror_components(kLevels));
  constexpr size_t kMirrors = 2 * kLevels;
  // Each mirror's first output comes with its variables; the one answer of the load
  // replaces it once.
  EXPECT_LE(entRetiredCount(), kMirrors);
  for (int i = 1; i <= kLevels; ++i) {
    for (const char* side : {"A", "B"}) {
      auto* mirror = Named<GeometryOperatorComponent>(fmt::format("{0}{1}", side, i));
      ASSERT_NE(mirror, nullptr);
      EXPECT_NE(mirror->OutputObject(), nullptr) << mirror->name;
    }
  }
  const std::string log = log_text();
  EXPECT_EQ(count_of(log, "takes one link, but the file gives it 2; all are kept, in node order"), kMirrors - 2);
  EXPECT_EQ(count_of(log, "Input <obj> of component <B20> takes one link"), 1u);

  // A change at the head: each mirror rebuilds once.
  entReleaseRetired();
  auto* shape = Named<primitivefx>("shape");
  ASSERT_NE(shape, nullptr);
  shape->radius1.value[0] = 2.0f;
  shape->VariableChanged(&shape->radius1);
  EXPECT_EQ(entRetiredCount(), kMirrors);
}

TEST_F(GeometryDiamonds, AChoiceOutsideItsOptionsIsOneWarningAndBuildsWhatTheComponentTakesForIt) {
  struct Row {
    const char* type;       // component type
    const char* variable;
    const char* value;      // as the file writes it
    const char* line;       // the warning after the component's name; empty: none
  } rows[] = {
      {"Primitive", "type", "99", "\"type\" 99 is out of range (0 to 11); 3 (\"Sphere\") is used"},
      {"Primitive", "type", "-1", "\"type\" -1 is out of range (0 to 11); 3 (\"Sphere\") is used"},
      // Named as the reader keeps a number's text (past int32 range the file is refused).
      {"Primitive", "type", "1e9", "\"type\" 1000000000.0 is out of range (0 to 11); 3 (\"Sphere\") is used"},
      {"Primitive", "type", "11", ""},
      {"Primitive", "type", "2.5", ""},  // truncated, as every choice is read
      {"GeometryMirror", "Mirroring Type", "99",
       "\"Mirroring Type\" 99 is out of range (0 to 1); 0 (\"Reflect\") is used"},
      {"GeometryMirror", "Mirroring Type", "1", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{0} \"{1}\" {2}", row.type, row.variable, row.value));
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("p"));
    log_reset_for_tests();
    std::filesystem::remove(dir_ / "app_log.txt");
    // The component under test, and a primitive of type 3 beside it to compare with.
    LoadComponents(fmt::format(R"({{"type": "Primitive", "name": "sphere", "id": 1, "uuid": 1, "outputs": [{{"id": 100}}],
        "variables": {{"branch_name": "sphere", "variables": [{{"name": "type", "type": 6, "value": {{"v": 3}}}}]}}}},
      {{"type": "{0}", "name": "X", "id": 2, "uuid": 2, "outputs": [{{"id": 200}}],
        "inputs": [{{"name": "obj", "outputs": [100]}}],
        "variables": {{"branch_name": "X", "variables": [{{"name": "{1}", "type": 6, "value": {{"v": {2}}}}}]}}}})",
                     row.type, row.variable, row.value));
    const std::string log = log_text();
    EXPECT_EQ(count_of(log, "is out of range"), row.line[0] ? 1u : 0u) << log;
    if (row.line[0]) {
      EXPECT_EQ(count_of(log, std::string("X: ") + row.line), 1u) << log;
    }

    if (std::string(row.type) == "Primitive" && row.line[0]) {
      const GeometryInformation* built = Named<primitivefx>("X")->l0_object->geometry;
      const GeometryInformation* sphere = Named<primitivefx>("sphere")->l0_object->geometry;
      ASSERT_TRUE(built && sphere);
      EXPECT_EQ(built->vertex_count, sphere->vertex_count);
      EXPECT_EQ(built->surfaces.size(), sphere->surfaces.size());
    }
    if (std::string(row.type) == "GeometryMirror") {
      EXPECT_NE(Named<GeometryOperatorComponent>("X")->OutputObject(), nullptr);
    }
  }
}

}  // namespace geometry_diamonds_cpu

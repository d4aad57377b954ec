#pragma once
// The fixture of the geometry operators' graph tests: project "p" as ComponentGraphTest
// makes it, the real shader templates linked into the scratch folder, and the geometry
// and scene families' factories installed (a test installs more after these).
#include "components/geometry/geometry_components.h"
#include "components/scene/scene_components.h"
#include "support/component_graph_fixture.h"
#include "support/shader_scratch.h"

class GeometryGraphTest : public ComponentGraphTest {
 protected:
  void SetUp() override {
    ComponentGraphTest::SetUp();
    // The real shader templates: programs built once per process must not be built
    // failing here for the tests that come after.
    testsupport::link_source_shaders(dir_);
    geometry_components_init();
    scene_components_init();
  }
};

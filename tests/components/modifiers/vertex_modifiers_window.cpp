// The player (the program's "-record" run under the recording driver) with a project
// whose primitive renderer draws a finely divided sphere through a Texture Displace
// vertex modifier (the checker texture of the assets, mapped radially) and a Noise
// vertex modifier on its "vm" input: both are created from graph.json, their texture and
// curve reach the renderer's real shaders through the frame material table and the
// curve texture, the frames are recorded without a validation error, and frame 3 is
// the golden at 128 x 72.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/golden_record.h"
#include "support/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// data/displaced_sphere_graph.json: the player with a camera, a spot light and an
// output buffer; a sphere (radius 1, 64 x 64 subdivisions, the "flat" material) whose
// "vm" input takes the texture displace modifier "bumps" (radial mapping of "checker",
// strength 0.25) and then the noise modifier "wobble" (strength 0.3, noise scale 2.5).
const char* kCheckerResources = R"({"texture_resources": [{"name": "checker", "path": "textures/demo_checker.png"}]})";

TEST(VertexModifiersPlayer, ADisplacedSphereMatchesItsGolden) {
  const std::string graph = testsupport::read_file(fs::path(SOLVANE_SOURCE_DIR) /
                                                   "tests/components/modifiers/data/displaced_sphere_graph.json");
  ASSERT_FALSE(graph.empty()) << "missing tests/components/modifiers/data/displaced_sphere_graph.json";
  const fs::path project = testsupport::write_single_project(testsupport::fresh_dir("project"), "displaced", graph);
  testsupport::write_file(project / "resources.json", kCheckerResources);

  testsupport::RecordRequest request;
  request.projects = {project};
  request.last_frame = 3;
  request.width = 128;
  request.height = 72;
  const testsupport::RecordedRun run = testsupport::record_frames(request);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  const std::string log = testsupport::read_file(run.dir / "app_log.txt");
  for (const char* type : {"VertexModifierTextureDisplace", "VertexModifierNoise"})
    EXPECT_EQ(log.find(std::string("<") + type + ">"), std::string::npos) << type << " was skipped\n" << log;
  EXPECT_NE(log.find("Descriptor UBO: VM0 "), std::string::npos) << log;
  EXPECT_NE(log.find("Descriptor UBO: VM1 "), std::string::npos) << log;

  testsupport::RgbaImage image;
  std::string error;
  ASSERT_TRUE(run.frame(3, image, error)) << error;
  EXPECT_GOLDEN(image, "displaced_sphere");
}

}  // namespace

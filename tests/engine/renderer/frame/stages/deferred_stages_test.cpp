// The deferred frame's table: its rows in order with their names, every read served by
// a frame input or an earlier row, and the entries a frame appends from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/entity.h"
#include "engine/renderer/frame/stages/deferred_stages.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "support/stage_list.h"
#include "support/test_components.h"

namespace {

// The name of one data bit, for messages.
const char* data_name(uint32_t bit) {
  switch (bit) {
    case kDataCamera: return "Camera";
    case kDataSettings: return "Settings";
    case kDataLights: return "Lights";
    case kDataItems: return "Items";
    case kDataMaterials: return "Materials";
    case kDataEnvironment: return "Environment";
    case kDataPickPosition: return "PickPosition";
    case kDataFrameCamera: return "FrameCamera";
    case kDataShadowTargets: return "ShadowTargets";
    case kDataLightList: return "LightList";
    case kDataMaterialTable: return "MaterialTable";
    case kDataGeometry: return "Geometry";
    case kDataShadowMaps: return "ShadowMaps";
    case kDataShadowMapsSampled: return "ShadowMapsSampled";
    case kDataPartition: return "Partition";
    case kDataVoxels: return "Voxels";
    case kDataGBuffer: return "GBuffer";
    case kDataPicked: return "Picked";
    case kDataShadowMapsReduced: return "ShadowMapsReduced";
    case kDataRaytrace: return "Raytrace";
    case kDataRTShadows: return "RTShadows";
    case kDataFog: return "Fog";
    case kDataVoxelLighting: return "VoxelLighting";
    case kDataOcclusion: return "Occlusion";
    case kDataLighting: return "Lighting";
    case kDataWireframe: return "Wireframe";
    case kDataFinalImage: return "FinalImage";
    default: return "?";
  }
}

// One line per read that is neither a frame input nor written by an earlier row.
std::vector<std::string> unserved_reads(std::span<const DeferredStageRow> rows) {
  std::vector<std::string> lines;
  uint32_t written = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    uint32_t missing = rows[i].reads & ~(kDataFrameInputs | written);
    while (missing) {
      const uint32_t bit = missing & (~missing + 1);
      lines.push_back("row " + std::to_string(i) + " " + Renderer::GetPassName(rows[i].pass) + " reads " +
                      data_name(bit) + " before any row writes it");
      missing &= missing - 1;
    }
    written |= rows[i].writes;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// The order and names the GPU timings, the stage labels and the editor show.
TEST(DeferredStages, RowsInFrameOrder) {
  struct Expected {
    const char* name;
    DeferredStage stage;  // Count: an item row
    DeferredItems items;
  };
  using S = DeferredStage;
  using I = DeferredItems;
  const Expected expected[] = {
      {"RenderBegin", S::RenderBegin, I::None},
      {"Geometry", S::Count, I::All},
      {"Shadowmap", S::Count, I::ShadowCasters},
      {"ShadowmapFinalize", S::ShadowmapFinalize, I::None},
      {"GeometryPartition", S::GeometryPartition, I::None},
      {"Voxelization", S::Voxelization, I::None},
      {"Deferred", S::Count, I::NotRaytracer},
      {"ComponentPicking", S::ComponentPicking, I::None},
      {"DownscaleShadowmaps", S::DownscaleShadowmaps, I::None},
      {"Deferred", S::Count, I::Raytracer},
      {"RTShadowbuffer", S::RTShadowbuffer, I::None},
      {"VolumetricFog", S::VolumetricFog, I::None},
      {"VoxelLighting", S::VoxelLighting, I::None},
      {"ScreenSpaceAmbientOcclusion", S::ScreenSpaceAmbientOcclusion, I::None},
      {"Background", S::Background, I::None},
      {"VoxelizationDebug", S::VoxelizationDebug, I::None},
      {"Lighting", S::Lighting, I::None},
      {"RenderEnd", S::RenderEnd, I::None},
      {"RenderWireframe", S::RenderWireframe, I::None},
      {"Composite", S::Composite, I::None},
      {"ShadowmapCleanup", S::ShadowmapCleanup, I::None},
  };
  const std::span<const DeferredStageRow> rows = deferred_frame_rows();
  ASSERT_EQ(rows.size(), std::size(expected));
  int32_t next_stage = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " " + expected[i].name);
    const DeferredStageRow& row = rows[i];
    EXPECT_STREQ(Renderer::GetPassName(row.pass), expected[i].name);
    EXPECT_EQ(row.stage, expected[i].stage);
    EXPECT_EQ(row.items, expected[i].items);
    // A stage row has its pass entry and takes the next stage; an item row has neither.
    if (row.items == DeferredItems::None) {
      EXPECT_NE(row.record, nullptr);
      EXPECT_EQ(static_cast<int32_t>(row.stage), next_stage++);
    } else {
      EXPECT_EQ(row.record, nullptr);
    }
    // Only the background waits for a condition.
    EXPECT_EQ(row.present != nullptr, row.stage == DeferredStage::Background);
  }
  EXPECT_EQ(next_stage, kDeferredStageCount);
}

// Every read is a frame input or written earlier in the frame; the check itself catches
// a row moved before what it reads.
TEST(DeferredStages, EveryReadIsWrittenEarlierOrAnInput) {
  const std::span<const DeferredStageRow> rows = deferred_frame_rows();
  const std::vector<std::string> unserved = unserved_reads(rows);
  EXPECT_TRUE(unserved.empty()) << joined(unserved);

  // Every written datum but the frame's results is read by a later row.
  uint32_t read_later = 0;
  for (size_t i = rows.size(); i-- > 0;) {
    const uint32_t unread = rows[i].writes & ~read_later & ~(kDataFinalImage | kDataPicked);
    EXPECT_EQ(unread, 0u) << Renderer::GetPassName(rows[i].pass) << " writes " << data_name(unread & (~unread + 1))
                          << " that no later row reads";
    read_later |= rows[i].reads;
  }

  // The lighting moved in front of the ambient occlusion reads the occlusion too early.
  std::vector<DeferredStageRow> moved(rows.begin(), rows.end());
  auto find = [&](DeferredStage stage) {
    for (size_t i = 0; i < moved.size(); ++i)
      if (moved[i].stage == stage) return i;
    return moved.size();
  };
  const size_t lighting = find(DeferredStage::Lighting);
  const size_t occlusion = find(DeferredStage::ScreenSpaceAmbientOcclusion);
  ASSERT_LT(occlusion, lighting);
  const DeferredStageRow lighting_row = moved[lighting];
  moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(lighting));
  moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(occlusion), lighting_row);
  EXPECT_EQ(unserved_reads(moved),
            (std::vector<std::string>{"row 13 Lighting reads Occlusion before any row writes it"}));
}

class DeferredFrameAppend : public testsupport::StageListTest {
 protected:
  static void Item(FrameRenderLists& lists, EngineComponent* owner) {
    RenderItem item;
    item.owner = owner;
    lists.Push(item);
  }
};

using testsupport::describe_stages;

// A frame appends its rows in order: its stages with the active camera and identity
// matrices, the items as each item row says, the owner's shadow casters in their place,
// the background only when asked for.
TEST_F(DeferredFrameAppend, EntriesFollowTheRows) {
  TestComponent owner("owner"), a("a"), rt("rt"), b("b");
  Camera camera;
  camera.view.m[3] = 2.0f;
  SceneEntityLists scene;
  scene.cameras.push_back(&camera);
  scene.active_camera = &camera;

  DeferredFrame frame(&owner);
  frame.inputs.scene = &scene;
  frame.inputs.raytracer = &rt;
  frame.inputs.hooks.shadow_casters = [&](FrameRenderLists& lists, std::vector<RenderStageEntry>& stages) {
    RenderStageEntry entry;
    render_stage_entry_init(entry);
    entry.item = &lists.items[2];
    entry.pass = Renderer::Shadowmap;
    stages.push_back(entry);
  };
  FrameRenderLists lists;
  Item(lists, &a);
  Item(lists, &rt);
  Item(lists, &b);

  for (bool background : {true, false}) {
    SCOPED_TRACE(background ? "environment-map background" : "colour background");
    frame.inputs.background_envmap = background;
    std::vector<RenderStageEntry> stages;
    frame.Append(lists, stages);
    std::vector<std::string> expected = {
        "RenderBegin owner", "Geometry a", "Geometry rt", "Geometry b", "Shadowmap b", "ShadowmapFinalize owner",
        "GeometryPartition owner", "Voxelization owner", "Deferred a", "Deferred b", "ComponentPicking owner",
        "DownscaleShadowmaps owner", "Deferred rt", "RTShadowbuffer owner", "VolumetricFog owner",
        "VoxelLighting owner", "ScreenSpaceAmbientOcclusion owner"};
    if (background) expected.push_back("Background owner");
    for (const char* last : {"VoxelizationDebug owner", "Lighting owner", "RenderEnd owner", "RenderWireframe owner",
                             "Composite owner", "ShadowmapCleanup owner"})
      expected.push_back(last);
    EXPECT_EQ(describe_stages(stages), expected);

    for (const RenderStageEntry& e : stages) {
      if (e.pass == Renderer::Shadowmap) continue;
      EXPECT_EQ(e.camera, &camera) << Renderer::GetPassName(e.pass);
      EXPECT_FLOAT_EQ(e.view.m[3], e.task ? 0.0f : 2.0f) << Renderer::GetPassName(e.pass);
      if (!e.task) continue;
      // The task of the stage whose row carries this pass.
      for (const DeferredStageRow& row : deferred_frame_rows())
        if (row.items == DeferredItems::None && row.pass == e.pass) {
          EXPECT_EQ(e.task, &frame.Task(row.stage));
        }
    }
  }

  // Without a ray tracer every item goes into the G-buffer with the first group.
  frame.inputs.raytracer = nullptr;
  std::vector<RenderStageEntry> stages;
  frame.Append(lists, stages);
  const std::vector<std::string> lines = describe_stages(stages);
  const std::vector<std::string> deferred = {"Deferred a", "Deferred rt", "Deferred b"};
  auto first = std::search(lines.begin(), lines.end(), deferred.begin(), deferred.end());
  ASSERT_NE(first, lines.end()) << joined(lines);
  EXPECT_EQ(*(first + 3), "ComponentPicking owner");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Deferred rt"), 1);
}

// Each stage's task runs that frame's inputs: two frames, two answers.
TEST_F(DeferredFrameAppend, TasksRunTheirOwnFramesInputs) {
  TestComponent first_owner("first"), second_owner("second");
  DeferredFrame first(&first_owner), second(&second_owner);
  int first_calls = 0, second_calls = 0;
  Camera camera;
  first.inputs.voxelizer = &first_owner;
  first.inputs.hooks.voxelize = [&](Camera* c) { first_calls += c == &camera; };
  second.inputs.hooks.voxelize = [&](Camera*) { ++second_calls; };  // no voxelizer: not called
  for (DeferredFrame* frame : {&first, &second}) {
    RenderTask& task = frame->Task(DeferredStage::Voxelization);
    ASSERT_TRUE(task.callback);
    task.callback(&camera, Timestep{});
  }
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(second_calls, 0);
  EXPECT_EQ(first.Task(DeferredStage::Lighting).owner, &first_owner);
  EXPECT_EQ(second.Task(DeferredStage::Lighting).owner, &second_owner);
}

}  // namespace

// The light list built on the CPU: which lights are listed, the bytes of their records
// at the offsets the shaders read, and the sampler slots handed out light by light.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/texture.h"
#include "engine/core/entity.h"
#include "engine/core/gradient.h"
#include "engine/renderer/gpu_light.h"
#include "engine/renderer/light_list.h"

namespace {

// Copies a value out of the raw bytes at a given offset, so a test checks the layout the shaders
// read and not the member names. memcpy avoids alignment and aliasing trouble; offset + sizeof(T)
// must stay within the record.
template <typename T>
T read_at(const GpuLight& record, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof(T));
  return value;
}

// Looks at bytes, not fields, so padding counts too and a float of -0.0 would not pass as zero.
bool all_zero(const GpuLight& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(GpuLight); ++i)
    if (bytes[i]) return false;
  return true;
}

// Lights made by hand, owned by the test.
struct LightSet {
  std::vector<std::unique_ptr<Light>> owned;
  std::vector<Light*> pointers;
  GFXAPI::Texture textures[4];  // stand-ins: the list only tests them for null

  // As the light creators make them (spot lights of 60 degrees), unshadowed.
  Light* Add(int32_t type, bool direct = true) {
    Light* light = type == kLightDirectional ? entCreateLightDirectional(4.0f, 4.0f, false, 64, 64)
                   : type == kLightSpot      ? entCreateLightSpot(60.0f, false, 64, 64)
                                             : entCreateLightPoint(10.0f, false, false, 64, 64);
    owned.emplace_back(light);
    light->direct = direct;
    pointers.push_back(light);
    return light;
  }
  // Marks a light as shadowed after its creation, without making shadow maps. The view count is
  // stored as given, which lets a row ask for 7; passing false for reduced leaves second_maps as
  // it was.
  void Shadowed(Light* light, uint32_t views, bool reduced) {
    light->shadowcasting = true;
    light->shadow_view_count = views;
    if (reduced) light->second_maps[0] = &textures[0];
  }
};

struct Built {
  std::vector<Light*> listed;
  GpuLight records[kLightListSize];
};

std::unique_ptr<Built> build(const std::vector<Light*>& lights) {
  auto built = std::make_unique<Built>();
  light_list_build_records(lights, built->listed, built->records);
  return built;
}

// Gives the fields recognisable values and reads them back at literal byte offsets, so a member
// moved in the C++ struct fails here even though the code still compiles.
TEST(LightList, FieldsLandAtTheirOffsets) {
  LightSet set;
  Light* spot = set.Add(kLightSpot);
  spot->fov = 60.0f;
  spot->colour[0] = 0.5f;
  spot->colour[1] = 0.25f;
  spot->colour[2] = 2.0f;
  spot->colour[3] = 0.0f;
  // World: rotation scaled by 2 (columns right, up, forward), translation (1, 2, 3).
  const float world[16] = {0, 2, 0, 1,  //
                           0, 0, 2, 2,  //
                           2, 0, 0, 3,  //
                           0, 0, 0, 1};
  // The columns are right (0, 0, 2), up (2, 0, 0) and forward (0, 2, 0), and the record must hold
  // them scaled to length 1. All three differ, so swapping two axes or reading rows instead of
  // columns is caught.
  std::memcpy(spot->world.m, world, sizeof(world));
  spot->view = matIdentity();
  spot->view.at(0, 3) = -5.0f;
  spot->shadow_projections[0] = matIdentity();
  spot->shadow_projections[0].at(1, 1) = 3.0f;
  spot->fov = 60.0f;
  spot->far_plane = 40.0f;
  spot->intensity = 7.0f;
  spot->dimensions[0] = 1.5f;
  spot->dimensions[1] = 2.5f;
  spot->roughness_modifier = 0.75f;
  spot->projected_image_intensity = 0.3f;
  spot->falloff_power = 4.0f;
  spot->area = true;
  GradientData gradient;
  gradient.texture_row = 9;
  spot->falloff_gradient = &gradient;
  spot->projector = &set.textures[1];

  const std::unique_ptr<Built> built = build(set.pointers);
  ASSERT_EQ(built->listed.size(), 1u);
  const GpuLight& r = built->records[0];
  const float colour[4] = {0.5f, 0.25f, 2.0f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read_at<float>(r, 0 + 4 * i), colour[i]) << "colour " << i;
  const float direction[3] = {0, 1, 0}, position[3] = {1, 2, 3}, up[3] = {1, 0, 0}, right[3] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(read_at<float>(r, 16 + 4 * i), direction[i]) << "direction " << i;
    EXPECT_FLOAT_EQ(read_at<float>(r, 28 + 4 * i), position[i]) << "position " << i;
    EXPECT_FLOAT_EQ(read_at<float>(r, 40 + 4 * i), up[i]) << "up " << i;
    EXPECT_FLOAT_EQ(read_at<float>(r, 52 + 4 * i), right[i]) << "right " << i;
  }
  EXPECT_EQ(read_at<float>(r, 64), 1.5f);
  EXPECT_EQ(read_at<float>(r, 68), 2.5f);
  EXPECT_EQ(read_at<float>(r, 76), 7.0f);
  EXPECT_EQ(read_at<float>(r, 80), 40.0f);
  // The cone is stored as the cosine of half the opening angle: 60 degrees gives cos 30, about
  // 0.866.
  EXPECT_FLOAT_EQ(read_at<float>(r, 84), static_cast<float>(std::cos(30.0 / 180.0 * M_PI)));
  EXPECT_EQ(read_at<float>(r, 88), 0.75f);
  EXPECT_EQ(read_at<uint32_t>(r, 92), 1u);
  // In the table test below, an unshadowed spot with a projector has 0x92: the spot's own 0x82
  // plus 0x10 for the projector.
  EXPECT_EQ(read_at<uint32_t>(r, 96), 0x82u | 0x10u | 0x20u);
  EXPECT_EQ(read_at<int32_t>(r, 100), 0);
  EXPECT_EQ(read_at<float>(r, 104), 0.3f);
  EXPECT_EQ(read_at<float>(r, 144), 4.0f);
  EXPECT_EQ(read_at<int32_t>(r, 148), 9);
  // Matrices lie row by row: element (row, column) is float 4 * row + column, so (0, 3) is float 3
  // and (1, 1) is float 5. The view starts at 152, the four projections at 216 and the four
  // products at 472. At 64 bytes a matrix the products end at 728.
  EXPECT_EQ(read_at<float>(r, 152 + 3 * 4), -5.0f);   // view (0, 3)
  EXPECT_EQ(read_at<float>(r, 216 + 5 * 4), 3.0f);    // projection 0 (1, 1)
  EXPECT_EQ(read_at<float>(r, 472 + 3 * 4), -5.0f);   // projection 0 x view: (0, 3)
  EXPECT_EQ(read_at<float>(r, 472 + 5 * 4), 3.0f);    // (1, 1)
  EXPECT_EQ(read_at<float>(r, 472 + 64 + 0), 0.0f);   // one view: view 1 not carried
  EXPECT_EQ(read_at<float>(r, 128), 0.0f);            // cascades: directional lights only
  for (int i = 1; i < kLightListSize; ++i) EXPECT_TRUE(all_zero(built->records[i])) << "record " << i;

  // Without a gradient the row is -1; the exclusion mask of unknown tags is 0.
  spot->falloff_gradient = nullptr;
  spot->lighting_exclusion_tags = "no such tag";
  // read_at returns a copy, so the temporary Built may go away at the end of the statement. The
  // value -1 cannot be mistaken for row 0.
  EXPECT_EQ(read_at<int32_t>(build(set.pointers)->records[0], 148), -1);
  EXPECT_EQ(read_at<uint32_t>(build(set.pointers)->records[0], 72), 0u);
}

// Each row fills a fresh LightSet through its function and lists what the builder must return for
// the lights it keeps. Whole flag words are compared, so a stray bit fails as surely as a missing
// one.
TEST(LightList, RecordsFollowTheLightTable) {
  struct Row {
    const char* what;
    std::function<void(LightSet&)> make;
    // Per listed light: flags, cone cosine, projector slot, reduced slot, view slots.
    struct Expect {
      uint32_t flags;
      float cone;
      int32_t projector;
      int32_t reduced;
      std::vector<int32_t> views;
    };
    std::vector<Expect> lights;
  };
  const float cos45 = static_cast<float>(std::cos(M_PI / 4.0));
  // This fits the 60-degree spots LightSet makes. Points get cos 45 whatever their fov, as the row
  // with a fov of 10 shows.
  const float cos30 = static_cast<float>(std::cos(M_PI / 6.0));
  const std::vector<Row> rows = {
      {"volumetric spot", [](LightSet& s) { s.Add(kLightSpot)->volumetric = true; }, {{0xC2, cos30, 0, 0, {}}}},
      {"volumetric spot with shadows",
       [](LightSet& s) {
         Light* l = s.Add(kLightSpot);
         // The flag words add up by bit: volumetric adds 0x40 to the spot's 0x82, giving 0xC2, and
         // a shadow adds 0x08, giving 0xCA.
         l->volumetric = true;
         s.Shadowed(l, 1, false);
       },
       {{0xCA, cos30, 0, 0, {0}}}},
      {"directional: cone 1", [](LightSet& s) { s.Add(kLightDirectional); }, {{0x1, 1.0f, 0, 0, {}}}},
      {"point: cos 45", [](LightSet& s) { s.Add(kLightPoint)->fov = 10.0f; }, {{0x84, cos45, 0, 0, {}}}},
      {"raytraced shadow",
       [](LightSet& s) {
         Light* l = s.Add(kLightSpot);
         s.Shadowed(l, 1, false);
         l->raytraced = true;
       },
       {{0x18A, cos30, 0, 0, {0}}}},
      {"one view and a reduced map take two slots, the next light follows",
       [](LightSet& s) {
         // The view takes slot 0 and the reduced map slot 1, so the next light starts at 2.
         s.Shadowed(s.Add(kLightSpot), 1, true);
         s.Shadowed(s.Add(kLightSpot), 1, false);
       },
       {{0x8A, cos30, 0, 1, {0}}, {0x8A, cos30, 0, 0, {2}}}},
      {"two to four views take one slot each, none for the reduced map",
       [](LightSet& s) {
         s.Shadowed(s.Add(kLightDirectional), 2, true);
         // The three lights take 2 + 4 + 3 = 9 slots, 0 to 8. If the first light's reduced map
         // were counted, this light would start at 3 instead of 2.
         s.Shadowed(s.Add(kLightDirectional), 4, true);
         s.Shadowed(s.Add(kLightDirectional), 3, false);
       },
       {{0x9, 1.0f, 0, 0, {0, 1}}, {0x9, 1.0f, 0, 0, {2, 3, 4, 5}}, {0x9, 1.0f, 0, 0, {6, 7, 8}}}},
      {"a view count above 4 reads as 4",
       [](LightSet& s) { s.Shadowed(s.Add(kLightDirectional), 7, true); },
       {{0x9, 1.0f, 0, 0, {0, 1, 2, 3}}}},
      {"two projector lights without shadows: slots 0 and 1",
       [](LightSet& s) {
         s.Add(kLightSpot)->projector = &s.textures[1];
         s.Add(kLightSpot)->projector = &s.textures[2];
       },
       {{0x92, cos30, 0, 0, {}}, {0x92, cos30, 1, 0, {}}}},
      {"projector slots count apart from shadow slots",
       [](LightSet& s) {
         Light* a = s.Add(kLightSpot);
         s.Shadowed(a, 1, true);
         Light* b = s.Add(kLightSpot);
         b->projector = &s.textures[1];
         s.Shadowed(b, 1, false);
       },
       {{0x8A, cos30, 0, 1, {0}}, {0x9A, cos30, 0, 0, {2}}}},
      {"neither listed nor shadowed: left out",
       [](LightSet& s) {
         // This light uses up no record, so the point light added after it becomes record 0.
         s.Add(kLightSpot, false);
         s.Add(kLightPoint);
       },
       {{0x84, cos45, 0, 0, {}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LightSet set;
    row.make(set);
    const std::unique_ptr<Built> built = build(set.pointers);
    ASSERT_EQ(built->listed.size(), row.lights.size());
    for (size_t i = 0; i < row.lights.size(); ++i) {
      SCOPED_TRACE("light " + std::to_string(i));
      const GpuLight& r = built->records[i];
      const Row::Expect& e = row.lights[i];
      EXPECT_EQ(r.flags, e.flags);
      EXPECT_FLOAT_EQ(r.cone_cosine, e.cone);
      EXPECT_EQ(r.projector_slot, e.projector);
      EXPECT_EQ(r.reduced_shadow_map_slot, e.reduced);
      for (size_t v = 0; v < 4; ++v)
        EXPECT_EQ(r.shadow_view_slots[v], v < e.views.size() ? e.views[v] : 0) << "view " << v;
    }
    for (size_t i = row.lights.size(); i < kLightListSize; ++i) EXPECT_TRUE(all_zero(built->records[i]));
  }
}

// The counts lie at both ends of the list and just past its limit of 16. With 20 lights, records 0
// to 15 hold intensities 1 to 16 and the last four lights are dropped. Intensities start at 1 so
// that a filled record cannot look empty.
TEST(LightList, SixteenRecordsWhateverTheLightCount) {
  for (int count : {0, 1, 16, 17, 20}) {
    SCOPED_TRACE(count);
    LightSet set;
    for (int i = 0; i < count; ++i) set.Add(kLightPoint)->intensity = static_cast<float>(i + 1);
    const std::unique_ptr<Built> built = build(set.pointers);
    const size_t listed = std::min(count, kLightListSize);
    ASSERT_EQ(built->listed.size(), listed);
    for (size_t i = 0; i < listed; ++i) {
      EXPECT_EQ(built->listed[i], set.pointers[i]);  // the first lights, in input order
      EXPECT_EQ(built->records[i].intensity, static_cast<float>(i + 1));
    }
    for (size_t i = listed; i < kLightListSize; ++i) EXPECT_TRUE(all_zero(built->records[i])) << "record " << i;
  }
}

// Several views carry all four view matrices; cascades are copied for directional
// lights; 16 lights of four views reach shadow slot 63.
TEST(LightList, CascadedLightsCarryEveryView) {
  LightSet set;
  for (int i = 0; i < kLightListSize; ++i) {
    Light* light = set.Add(kLightDirectional);
    set.Shadowed(light, 2, false);
    light->view = matIdentity();
    for (int v = 0; v < 4; ++v) {
      light->shadow_projections[v] = matIdentity();
      // The views get 2, 3, 4 and 5. None equals the identity's 1 or a cleared 0, so each view can
      // be told apart.
      light->shadow_projections[v].at(0, 0) = static_cast<float>(v + 2);
      light->cascade_far[v] = 10.0f * static_cast<float>(v + 1);
    }
  }
  // Only the type changes, so this light keeps its cascade distances; the zeros expected for it
  // below must come from the type.
  set.pointers[0]->light_type = kLightSpot;
  for (Light* light : set.pointers) light->shadow_view_count = 4;
  const std::unique_ptr<Built> built = build(set.pointers);
  const GpuLight& spot = built->records[0];
  const GpuLight& directional = built->records[1];
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(directional.view_projections[v].at(0, 0), static_cast<float>(v + 2)) << v;
    // The view matrix is the identity, so each product equals its projection.
    EXPECT_EQ(directional.view_projection_products[v].at(0, 0), static_cast<float>(v + 2)) << v;
    EXPECT_EQ(directional.cascade_splits[v], 10.0f * static_cast<float>(v + 1)) << v;
    EXPECT_EQ(spot.cascade_splits[v], 0.0f) << v;
  }
  // Sixteen lights of four views fill all 64 slots; the last light has 60 to 63.
  EXPECT_EQ(built->records[kLightListSize - 1].shadow_view_slots[3], kLightShadowSamplerSlots - 1);

  // Two views still carry all four matrices; one view carries view 0 alone.
  for (const uint32_t views : {1u, 2u}) {
    SCOPED_TRACE(views);
    // Light 1 is still directional. Built alone it starts at slot 0 again, so its view 1 gets slot
    // 1 when there are two views. The last matrix, v = 3, holds 3 + 2 = 5.
    set.pointers[1]->shadow_view_count = views;
    const std::unique_ptr<Built> again = build({set.pointers[1]});
    EXPECT_EQ(again->records[0].view_projections[0].at(0, 0), 2.0f);
    EXPECT_EQ(again->records[0].view_projections[3].at(0, 0), views > 1 ? 5.0f : 0.0f);
    EXPECT_EQ(again->records[0].view_projection_products[3].at(0, 0), views > 1 ? 5.0f : 0.0f);
    EXPECT_EQ(again->records[0].shadow_view_slots[1], views > 1 ? 1 : 0);
  }
}

}  // namespace

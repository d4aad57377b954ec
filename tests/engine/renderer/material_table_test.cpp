// The frame material table on the CPU: registration into the slots after the default
// one, the texture list the records number their textures by, and the bytes of the
// material records at the offsets the shaders read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/image/image_types.h"
#include "engine/api/texture.h"
#include "engine/renderer/material_table.h"
#include "support/scratch_test.h"

namespace {

// FrameMaterials is a global table that outlives a test, so the fixture begins a new frame on both
// sides of every test; registration then starts at slot 1 whatever ran before.
class MaterialTable : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    frame_materials_begin_frame();
  }
  // The capacity test ends with the count at its maximum. Without a new frame here, whatever
  // registers next would be refused.
  void TearDown() override {
    frame_materials_begin_frame();
    ScratchTest::TearDown();
  }
  // Counts occurrences, not lines: the search resumes one character after the last hit, so two on
  // one line count twice and overlapping ones count too.
  int Count(const std::string& text) const {
    const std::string log = log_text();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // The records of the table's registered slots, in a block of the table's size.
  std::unique_ptr<GpuMaterial[]> Build(MaterialTextureList& textures) {
    // The block is indexed by slot, so records[1] is the first registered material, and its size
    // leaves room for a full table. The texture list is filled by the same call, in slot order.
    auto records = std::make_unique<GpuMaterial[]>(kFrameMaterialCapacity);
    material_table_build_records(FrameMaterials.slots, FrameMaterials.count, textures, records.get());
    return records;
  }
};

// The type is the one property the list needs here: as albedo, an 8-bit image gets a different
// flag than a half-float one.
GFXAPI::Texture texture_of(GFXAPI::ImageType type) {
  GFXAPI::Texture t;
  t.type = type;
  return t;
}

// Reading by byte offset rather than by member name makes a reordered or resized member fail the
// test. memcpy keeps the read valid for whatever type sits at the offset.
template <typename T>
T read_at(const GpuMaterial& record, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof(T));
  return value;
}

// Nothing is registered here, so the count of 1 is slot 0 alone, put in place by the new frame.
TEST_F(MaterialTable, SlotZeroHoldsTheStartUpRecord) {
  MaterialTextureList textures;
  const std::unique_ptr<GpuMaterial[]> records = Build(textures);
  ASSERT_EQ(FrameMaterials.count, 1);
  const GpuMaterial& r = records[0];
  EXPECT_EQ(read_at<float>(r, 0), 0.0f);   // diffuse: no initial value of its own
  EXPECT_EQ(read_at<float>(r, 28), 0.0f);  // roughness
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_at<float>(r, 32 + 4 * i), 1.0f) << "triplanar " << i;
  EXPECT_EQ(read_at<float>(r, 52), 1.0f);  // emissive factor
  EXPECT_EQ(read_at<float>(r, 56), 1.0f);  // temporal accumulation factor
  // The four texture indices lie at bytes 68, 72, 76 and 80; -1 stands for no texture.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read_at<int32_t>(r, 68 + 4 * i), -1) << "texture " << i;
  // Shadow cast and receive and the three voxel-lighting switches start on.
  EXPECT_EQ(read_at<uint32_t>(r, 84), 0x100u | 0x200u | 0x4000u | 0x8000u | 0x10000u);
  EXPECT_TRUE(textures.empty());
  // Slot 5 is past the count and must read as identity too: of the 16 elements, i % 5 is 0 at 0,
  // 5, 10 and 15, the diagonal.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(FrameMaterials.transforms[5].m[i], i % 5 == 0 ? 1.0f : 0.0f);
}

// The fields get differing values, so two swapped offsets show up. Exact comparison works even for
// 0.1f because the numbers are copied, not computed.
TEST_F(MaterialTable, RecordsCarryEveryField) {
  MaterialParams p;
  p.owner_uuid = 77;
  const float diffuse[3] = {0.1f, 0.2f, 0.3f}, emissive[3] = {4, 5, 6}, scale[3] = {7, 8, 9};
  std::memcpy(p.diffuse, diffuse, sizeof(diffuse));
  std::memcpy(p.emissive, emissive, sizeof(emissive));
  std::memcpy(p.triplanar_scale, scale, sizeof(scale));
  p.transparency = 0.25f;
  p.roughness = 0.5f;
  p.metalness = 0.75f;
  p.normal_factor = 0.125f;
  p.shadowmap_bias = -0.005f;
  p.emissive_factor = 12.0f;
  p.temporal_accumulation_factor = 0.625f;
  ASSERT_EQ(frame_materials_register(p, matIdentity()), 1);
  MaterialTextureList textures;
  const std::unique_ptr<GpuMaterial[]> records = Build(textures);
  const GpuMaterial& g = records[1];
  // Each triple starts on a 16-byte boundary: i = 2 reads bytes 8, 24 and 40, and bytes 12 and 28
  // after the first two hold transparency and roughness.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_at<float>(g, 0 + 4 * i), diffuse[i]);
    EXPECT_EQ(read_at<float>(g, 16 + 4 * i), emissive[i]);
    EXPECT_EQ(read_at<float>(g, 32 + 4 * i), scale[i]);
  }
  EXPECT_EQ(read_at<float>(g, 12), 0.25f);
  EXPECT_EQ(read_at<float>(g, 28), 0.5f);
  EXPECT_EQ(read_at<float>(g, 48), 0.125f);
  EXPECT_EQ(read_at<float>(g, 52), 12.0f);
  EXPECT_EQ(read_at<float>(g, 56), 0.625f);
  EXPECT_EQ(read_at<float>(g, 60), -0.005f);
  EXPECT_EQ(read_at<float>(g, 64), 0.75f);
  // Only this bit is masked out, because the switches that start on set others in the same word.
  EXPECT_NE(read_at<uint32_t>(g, 84) & 0x20u, 0u);  // transparency above 0
}

TEST_F(MaterialTable, EachSwitchSetsItsOwnBit) {
  // The setters capture nothing, so they fit a plain function pointer. The flags word must equal
  // bit exactly; a switch that also set a second bit would fail its row.
  struct Row {
    const char* what;
    void (*set)(MaterialParams&);
    uint32_t bit;  // 0: no bit at all
  } rows[] = {
      {"reflective", [](MaterialParams& p) { p.reflective = true; }, 0x1},
      {"reflect", [](MaterialParams& p) { p.reflect = true; }, 0x4},
      {"ssr", [](MaterialParams& p) { p.ssr = true; }, 0x8},
      {"voxelize", [](MaterialParams& p) { p.voxelize = true; }, 0x10},
      {"transparency", [](MaterialParams& p) { p.transparency = 0.01f; }, 0x20},
      {"doublesided", [](MaterialParams& p) { p.doublesided = true; }, 0x40},
      {"flat", [](MaterialParams& p) { p.flat = true; }, 0x80},
      {"shadow cast", [](MaterialParams& p) { p.shadow_cast = true; }, 0x100},
      {"shadow receive", [](MaterialParams& p) { p.shadow_receive = true; }, 0x200},
      {"triplanar", [](MaterialParams& p) { p.texture_mapping_mode = 1; }, 0x400},
      {"mapping mode 2", [](MaterialParams& p) { p.texture_mapping_mode = 2; }, 0},
      {"terminate raytracing", [](MaterialParams& p) { p.terminate_raytracing = true; }, 0x800},
      {"transparent", [](MaterialParams& p) { p.transparent = true; }, 0x2000},
      {"specular vx", [](MaterialParams& p) { p.specular_vx_lighting = true; }, 0x4000},
      {"diffuse vx", [](MaterialParams& p) { p.diffuse_vx_lighting = true; }, 0x8000},
      {"reproject", [](MaterialParams& p) { p.reproject_lighting = true; }, 0x10000},
      {"visible is not carried", [](MaterialParams& p) { p.visible = true; }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MaterialParams p;
    // These five start on and would add 0x1C300 to every row, so they are cleared before the row's
    // one change.
    p.shadow_cast = p.shadow_receive = false;
    p.specular_vx_lighting = p.diffuse_vx_lighting = p.reproject_lighting = false;
    p.visible = false;
    row.set(p);
    const int32_t none[4] = {-1, -1, -1, -1};
    // The record is made directly, without the table, and with no textures, so the flags depend on
    // the parameters alone.
    EXPECT_EQ(material_gpu_record(p, none).flags, row.bit);
  }
}

// An entry is an image plus a flag. The flag is true only for the 8-bit images used as albedo;
// normal, emissive and metallic-roughness uses, and the half-float albedo, get false.
TEST_F(MaterialTable, TexturesAreNumberedByPairInFirstUseOrder) {
  GFXAPI::Texture colour = texture_of(GFXAPI::IMG_RGBA8);
  GFXAPI::Texture rgb = texture_of(GFXAPI::IMG_RGB8);
  GFXAPI::Texture data = texture_of(GFXAPI::IMG_RGBA16F);
  MaterialParams a;
  a.albedo_texture = &colour;
  a.normal_texture = &colour;  // the same image as a linear map: a second pair
  MaterialParams b;
  b.albedo_texture = &data;
  b.emissive_texture = &colour;  // the pair a's normal map made
  b.metallic_roughness_texture = &rgb;
  MaterialParams c;
  c.albedo_texture = &rgb;
  // Registration order decides the numbering, since the records are built slot by slot.
  for (const MaterialParams* p : {&a, &b, &c}) frame_materials_register(*p, matIdentity());
  MaterialTextureList textures;
  const std::unique_ptr<GpuMaterial[]> records = Build(textures);
  ASSERT_EQ(textures.size(), 5u);
  const MaterialTextureList::Entry expected[5] = {
      {&colour, true}, {&colour, false}, {&data, false}, {&rgb, false}, {&rgb, true}};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(textures[i], expected[i]) << "pair " << i;
  // Columns are albedo, emissive, normal, metallic-roughness. For b, the half-float image becomes
  // 2, the emissive map reuses pair 1 and the last map becomes 3; c needs rgb with the other flag,
  // hence 4.
  const int32_t indices[3][4] = {{0, -1, 1, -1}, {2, 1, -1, 3}, {4, -1, -1, -1}};
  for (int m = 0; m < 3; ++m) {
    const GpuMaterial& g = records[m + 1];
    const int32_t got[4] = {g.albedo_texture, g.emissive_texture, g.normal_texture, g.metallic_roughness_texture};
    for (int t = 0; t < 4; ++t) EXPECT_EQ(got[t], indices[m][t]) << "material " << m << " texture " << t;
  }
  // These words are part of the overflow warning, so no hit means the list did not overflow.
  EXPECT_EQ(Count("material textures"), 0);
}

TEST_F(MaterialTable, ATextureListBeyondTheShaderArrayIsCapped) {
  // The vector has its full size from the start, so the image addresses, which tell the entries
  // apart, stay put while materials point at them.
  std::vector<GFXAPI::Texture> images(kMaterialTextureSlots + 3, texture_of(GFXAPI::IMG_RGBA16F));
  for (GFXAPI::Texture& image : images) {
    MaterialParams p;
    p.albedo_texture = &image;
    ASSERT_GE(frame_materials_register(p, matIdentity()), 1);
  }
  MaterialTextureList textures;
  const std::unique_ptr<GpuMaterial[]> records = Build(textures);
  EXPECT_EQ(textures.size(), static_cast<size_t>(kMaterialTextureSlots));
  EXPECT_TRUE(textures.overflowed());
  // Slot 0 has no texture, so slot n holds image n - 1: the slot numbered like the limit gets the
  // last index, and the three after it fall back to -1, as if they had no texture.
  EXPECT_EQ(records[kMaterialTextureSlots].albedo_texture, kMaterialTextureSlots - 1);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(records[kMaterialTextureSlots + i].albedo_texture, -1) << i;
  // Three images did not fit, yet the warning appears once.
  EXPECT_EQ(Count("More material textures than the 512"), 1);
  // A texture already listed still finds its place.
  EXPECT_EQ(textures.Add(&images[0], false), 0);
}

TEST_F(MaterialTable, TheTableRefusesPastItsCapacityWithOneWarningPerFrame) {
  MaterialParams p;
  // Slot 0 is taken already, so a frame accepts one registration fewer than the capacity, and each
  // returns its slot number.
  for (int32_t i = 1; i < kFrameMaterialCapacity; ++i) {
    p.owner_uuid = static_cast<uint64_t>(i);
    ASSERT_EQ(frame_materials_register(p, matIdentity()), i);
  }
  EXPECT_EQ(frame_materials_register(p, matIdentity()), -1);
  EXPECT_EQ(frame_materials_register(p, matIdentity()), -1);
  EXPECT_EQ(FrameMaterials.count, kFrameMaterialCapacity);
  EXPECT_EQ(FrameMaterials.slots[kFrameMaterialCapacity - 1].owner_uuid, uint64_t(kFrameMaterialCapacity - 1));
  EXPECT_EQ(Count("Frame material table is full"), 1);

  // The next frame starts at slot 1 again and may warn again.
  frame_materials_begin_frame();
  EXPECT_EQ(frame_materials_register(p, matIdentity()), 1);
  // Raising the count by hand is enough to make the table full. The log is not cleared between the
  // frames, so the total of 2 below is one warning from each.
  FrameMaterials.count = kFrameMaterialCapacity;
  EXPECT_EQ(frame_materials_register(p, matIdentity()), -1);
  EXPECT_EQ(Count("Frame material table is full"), 2);
}

TEST_F(MaterialTable, RegistrationWritesRecordAndMatrix) {
  Matrix m = matIdentity();
  m.at(0, 3) = 5.0f;
  MaterialParams p;
  p.owner_uuid = 9;
  EXPECT_EQ(frame_materials_register(p, m), 1);
  EXPECT_EQ(frame_materials_register(p, matIdentity()), 2);
  EXPECT_EQ(FrameMaterials.slots[1].owner_uuid, 9u);
  // Matrices share the slot numbers of the records, and the second registration must leave slot
  // 1's matrix alone.
  EXPECT_EQ(FrameMaterials.transforms[1].at(0, 3), 5.0f);
  EXPECT_EQ(FrameMaterials.transforms[2].at(0, 3), 0.0f);
}

}  // namespace

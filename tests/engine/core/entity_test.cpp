/*
 * Checks entities, cameras, lights and objects: what they hold when created, the matrices built
 * from their fields, shadow cascades, and freeing that waits for a later release. Tests write
 * plain fields and then call entSetupTransformation for one entity, or
 * entUpdateSceneTransformations for the lists of a scene, and only then read the matrices.
 * Cascades build on the results of that step, so they come after it. A light is also a camera,
 * which lets one table of rows cover the projections of both. Retired entities, the log and the
 * update counter are state shared by the whole program, so the tests that use them reset it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/gpu_buffer.h"
#include "engine/core/entity.h"
#include "engine/core/scene_hierarchy.h"
#include "engine/geometry/geometry.h"
#include "support/test_dirs.h"
#include "system/log.h"

namespace {

// Compares bytes, not values: 0 and -0 count as different. That is strict enough to show that two
// matrices come from the same calculation or were never written.
bool same_matrix(const Matrix& a, const Matrix& b) { return std::memcmp(a.m, b.m, sizeof(a.m)) == 0; }

int count_occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  // Each search starts one character after the last hit, so overlapping matches count: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Entity, RecordsStartWithTheirDefaults) {
  Camera camera;
  EXPECT_EQ(camera.kind, kEntityCamera);
  EXPECT_EQ(camera.fov, 90.0f);
  EXPECT_FLOAT_EQ(camera.near_plane, 0.1f);
  // This is the default of the bare record; cameras made by entCreateCamera get 1000 instead.
  EXPECT_EQ(camera.far_plane, 10000.0f);
  EXPECT_EQ(camera.aspect, 0.0f);
  EXPECT_FLOAT_EQ(camera.split_weight, 0.75f);
  EXPECT_EQ(camera.owner, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(camera.scale[i], 1.0f);
    EXPECT_EQ(camera.position[i], 0.0f);
    EXPECT_EQ(camera.rotation[i], 0.0f);
  }
  // World starts as all zeros, not as the identity, so it cannot be used before the transformation
  // is set up.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(camera.world[i], 0.0f);
  EXPECT_FALSE(camera.excluded || camera.selected);

  Light light;
  EXPECT_EQ(light.kind, kEntityLight);
  EXPECT_EQ(light.far_plane, 10000.0f);
  EXPECT_EQ(light.culling_mode, GFXAPI::CullMode::Back);
  EXPECT_EQ(light.roughness_modifier, 1.0f);
  EXPECT_EQ(light.projected_image_intensity, 1.0f);
  EXPECT_EQ(light.falloff_power, 1.0f);
  for (float c : light.colour) EXPECT_EQ(c, 1.0f);
  EXPECT_FALSE(light.volumetric || light.area || light.raytraced);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(light.shadow_maps[i], nullptr);

  // The creation functions hand back a plain pointer that the caller owns, hence the unique_ptr
  // around it.
  std::unique_ptr<Object> empty(entCreateEmptyObject());
  EXPECT_EQ(empty->kind, kEntityObject);
  EXPECT_EQ(empty->geometry, nullptr);
  EXPECT_EQ(empty->owns_geometry, 0);
  EXPECT_EQ(empty->skinned_mesh, nullptr);
  EXPECT_EQ(empty->reserved_value, 7);
  EXPECT_EQ(empty->reserved_pointer, nullptr);
}

TEST(Entity, CameraCopiesDuplicateEveryField) {
  std::unique_ptr<Camera> source(entCreateCamera(60.0f));
  source->aspect = 1.5f;
  source->position[1] = 4.0f;
  source->projection[5] = 3.0f;
  Camera copy(*source);
  Camera assigned;
  // Assignment is tested apart from copy construction because C++ treats them as two operations,
  // and a field could be lost in just one of them.
  assigned = *source;
  for (const Camera* c : {&copy, &assigned}) {
    EXPECT_EQ(c->name, "Camera::Default");
    EXPECT_EQ(c->fov, 60.0f);
    EXPECT_EQ(c->far_plane, 1000.0f);
    EXPECT_EQ(c->aspect, 1.5f);
    EXPECT_EQ(c->position[1], 4.0f);
    EXPECT_EQ(c->projection[5], 3.0f);
  }
  // The argument lives on the stack, so entDestroy must clear the record without freeing its
  // memory. The source keeps its name, which shows that the copy had a string of its own.
  entDestroy(&copy);
  EXPECT_TRUE(copy.name.empty());
  EXPECT_EQ(source->name, "Camera::Default");
}

TEST(Entity, CreationFunctionsSetTypeNameLensAndShadowSize) {
  struct Row {
    std::unique_ptr<Light> light;
    int type;
    const char* name;
    float fov, aspect, far_plane;
    bool direct, shadowcasting;
  };
  // clang-format off
  using L = std::unique_ptr<Light>;
  // Aspect is shadow map width over height, so 1024 by 512 gives 2. A directional light has a
  // field of view of 0, and a point light takes its first argument, 25, as its far plane.
  Row rows[] = {
      {L(entCreateLightSpot(40, true, 1024, 512)), kLightSpot, "LightSpot",
       40, 2.0f, 1000, true, true},
      {L(entCreateLightSpot(75, false, 256, 256)), kLightSpot, "LightSpot",
       75, 1.0f, 1000, true, false},
      {L(entCreateLightDirectional(10, 20, true, 2048, 1024)), kLightDirectional,
       "Lightdirectional",
       0, 2.0f, 1000, true, true},
      {L(entCreateLightPoint(25, false, false, 512, 512)), kLightPoint, "LightPoint",
       90, 1.0f, 25, true, false},
  };
  // clang-format on
  for (const Row& row : rows) {
    const Light& l = *row.light;
    SCOPED_TRACE(std::string(row.name) + " fov " + std::to_string(row.fov));
    EXPECT_EQ(l.light_type, row.type);
    EXPECT_EQ(l.name, row.name);
    EXPECT_EQ(l.fov, row.fov);
    EXPECT_EQ(l.aspect, row.aspect);
    EXPECT_FLOAT_EQ(l.near_plane, 0.1f);
    EXPECT_EQ(l.far_plane, row.far_plane);
    EXPECT_EQ(l.direct, row.direct);
    EXPECT_EQ(l.shadowcasting, row.shadowcasting);
    EXPECT_EQ(l.shadow_view_count, 1u);
    for (float c : l.colour) EXPECT_EQ(c, 1.0f);
  }
  EXPECT_EQ(rows[0].light->shadow_map_width, 1024u);
  EXPECT_EQ(rows[0].light->shadow_map_height, 512u);
  // The first two arguments of a directional light are the width and height of the box its
  // projection covers.
  EXPECT_EQ(rows[2].light->directional_extents[0], 10.0f);
  EXPECT_EQ(rows[2].light->directional_extents[1], 20.0f);

  std::unique_ptr<Camera> camera(entCreateCamera(70));
  EXPECT_EQ(camera->fov, 70.0f);
  EXPECT_EQ(camera->far_plane, 1000.0f);
  EXPECT_EQ(camera->aspect, 0.0f);
  EXPECT_EQ(camera->name, "Camera::Default");
}

TEST(Entity, PointLightFlagsAndFacesFollowTheShadowAndRaytraceArguments) {
  struct Row {
    bool shadowcasting, raytraced;
    bool want_shadowcasting, want_direct;
    size_t faces;
  };
  // clang-format off
  const Row rows[] = {
      {false, false, false, true, 0},
      {false, true, true, true, 0},  // the light's flag takes the raytraced argument
      {true, true, true, false, 0},
      {true, false, false, false, 6},  // its faces cast the shadows
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE("shadowcasting " + std::to_string(row.shadowcasting) + " raytraced " +
                 std::to_string(row.raytraced));
    std::unique_ptr<Light> light(
        entCreateLightPoint(50, row.shadowcasting, row.raytraced, 256, 128));
    EXPECT_EQ(light->shadowcasting, row.want_shadowcasting);
    EXPECT_EQ(light->direct, row.want_direct);
    // Checked for each row: the argument shows in the shadow casting flag and in the missing
    // faces, while this field stays false.
    EXPECT_FALSE(light->raytraced);
    EXPECT_EQ(light->face_list.size(), row.faces);
    // Starts at the expected count, so a light without faces must have six null entries and one
    // with all six skips the loop.
    for (size_t i = row.faces; i < 6; ++i) EXPECT_EQ(light->faces[i], nullptr);
  }

  std::unique_ptr<Light> light(entCreateLightPoint(50, true, false, 256, 128));
  // Degrees about x, y and z. Turning 90 about y takes the z axis to x, so face 1 looks along +x,
  // face 0 along -x, and face 5, which is not turned, along +z.
  const float rotations[6][3] = {{0, -90, 0},   {0, 90, 0},    {90, 0, 180},
                                 {-90, 0, 180}, {180, 0, 180}, {0, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    const Light* face = light->faces[i];
    ASSERT_NE(face, nullptr);
    // The array and the list must name the same six lights in the same order, since either can be
    // used to reach them.
    EXPECT_EQ(light->face_list[i], face);
    EXPECT_EQ(face->light_type, kLightSpot);
    EXPECT_EQ(face->fov, 90.0f);
    EXPECT_TRUE(face->shadowcasting);
    EXPECT_FALSE(face->direct);
    EXPECT_EQ(face->shadow_map_width, 256u);
    EXPECT_EQ(face->shadow_map_height, 128u);
    // Faces take the size given for the point light, so 256 by 128 gives an aspect of 2.
    EXPECT_EQ(face->aspect, 2.0f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(face->rotation[k], rotations[i][k]) << "face " << i;
  }
}

TEST(Entity, ObjectsReferOrOwnTheirGeometry) {
  const AttributeList attributes = {{0, 0, 3, "VTXCoords"}, {3, 0, 2, "VTXUV0"}};
  std::unique_ptr<Object> owning(entCreateObjectWithGeometry(36, 2, attributes));
  ASSERT_NE(owning, nullptr);
  ASSERT_NE(owning->geometry, nullptr);
  EXPECT_EQ(owning->owns_geometry, 1);
  EXPECT_EQ(owning->geometry->vertex_count, 36u);
  EXPECT_EQ(owning->geometry->card_count, 1);
  EXPECT_EQ(owning->geometry->creation_value, 1024);
  ASSERT_EQ(owning->geometry->attributes.size(), 2u);
  EXPECT_EQ(owning->geometry->attributes[1].name, "VTXUV0");
  for (float b : owning->bounds) EXPECT_EQ(b, 0.0f);

  // Two objects now share one geometry, and only the flag tells the owner from the one that refers
  // to it.
  std::unique_ptr<Object> referring(entCreateObject(owning->geometry));
  EXPECT_EQ(referring->geometry, owning->geometry);
  EXPECT_EQ(referring->owns_geometry, 0);
  EXPECT_EQ(referring->reserved_value, 7);
  // Destroyed once, by hand, although two objects point at it. Both objects are deleted after this
  // line, so deleting them must not destroy the geometry again.
  geomDestroy(owning->geometry);
}

// A referring object takes the bounds of its geometry's positions; one without vertices
// (or no geometry) keeps zero bounds.
TEST(Entity, ObjectsTakeTheirGeometrysBounds) {
  GeometryInformation* geometry = geomCreate(3, 1, 1024, 1, {{0, 0, 3, "VTXCoords"}});
  ASSERT_NE(geometry, nullptr);
  const float positions[9] = {1, -2, 3, -4, 5, 0, 2, 2, -6};
  // The positions are written before the object is made, because the bounds are taken at creation.
  std::memcpy(geometry->attribute_buffers[0]->cpu_data.get(), positions, sizeof(positions));
  std::unique_ptr<Object> object(entCreateObject(geometry));
  // Three minima, then three maxima. The points are (1, -2, 3), (-4, 5, 0) and (2, 2, -6), so x
  // runs from -4 to 2, y from -2 to 5 and z from -6 to 3.
  const float bounds[6] = {-4, -2, -6, 2, 5, 3};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(object->bounds[k], bounds[k]) << "bound " << k;
  geomDestroy(geometry);

  GeometryInformation* empty = geomCreate(0, 1, 1024, 1, {{0, 0, 3, "VTXCoords"}});
  std::unique_ptr<Object> none(entCreateObject(empty));
  std::unique_ptr<Object> null(entCreateObject(nullptr));
  for (int k = 0; k < 6; ++k) EXPECT_EQ(none->bounds[k], 0.0f);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(null->bounds[k], 0.0f);
  geomDestroy(empty);
}

TEST(Entity, WorldMatrixFromRotationScaleAndPosition) {
  Entity entity;
  entity.scale[0] = 2, entity.scale[1] = 3, entity.scale[2] = 4;
  entity.position[0] = 5, entity.position[1] = 6, entity.position[2] = 7;
  entSetupTransformation(&entity);
  // Matrices are stored row by row: the scale lies on the diagonal and the position in the last
  // column, at indices 3, 7 and 11. The comparison is by bytes, so even a -0 would fail.
  const float want[16] = {2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(entity.world.m, want, sizeof(want)), 0) << "exact for zero angles";

  // Scale multiplies columns: the x axis of the rotated frame is stretched by scale x.
  entity.rotation[1] = 90;
  entSetupTransformation(&entity);
  // Index 8 is row 2, column 0, and index 2 is row 0, column 2. A tolerance is needed here because
  // the cosine of 90 degrees does not come out as exactly zero in floating point.
  EXPECT_NEAR(entity.world[0], 0.0f, 1e-6f);
  EXPECT_NEAR(entity.world[8], -2.0f, 1e-6f);  // (1, 0, 0) turns to (0, 0, -1), scaled by 2
  EXPECT_NEAR(entity.world[2], 4.0f, 1e-6f);   // (0, 0, 1) turns to (1, 0, 0), scaled by 4
}

TEST(Entity, ProjectionsOfCamerasAndLights) {
  struct Row {
    const char* label;
    std::unique_ptr<Camera> camera;
    float e0, e5, e10, e11, e14, e15;
  };
  auto perspective = std::make_unique<Camera>();
  perspective->fov = 90, perspective->aspect = 1, perspective->near_plane = 0.1f,
  perspective->far_plane = 1000;
  auto wide = std::make_unique<Camera>();
  wide->fov = 90, wide->aspect = 2, wide->near_plane = 1, wide->far_plane = 11;
  auto ortho_camera = std::make_unique<Camera>();
  // A field of view of 0 selects the orthographic projection.
  ortho_camera->fov = 0, ortho_camera->near_plane = 0, ortho_camera->far_plane = 1;
  // The light is held, and later deleted, through a Camera pointer, so Camera must keep a virtual
  // destructor.
  std::unique_ptr<Camera> directional(entCreateLightDirectional(10, 20, true, 64, 64));
  directional->near_plane = 0, directional->far_plane = 100;

  // clang-format off
  Row rows[] = {
      {"perspective", std::move(perspective), 1, 1, 1000 / 999.9f, -100 / 999.9f, 1, 0},
      {"wide", std::move(wide), 0.5f, 1, 1.1f, -1.1f, 1, 0},
      {"orthographic camera", std::move(ortho_camera), 2, -2, 1, 0, 0, 1},
      {"directional light", std::move(directional), 0.2f, 0.1f, 0.01f, 0, 0, 1},
  };
  // clang-format on
  for (Row& row : rows) {
    entSetupTransformation(row.camera.get());
    const Matrix& p = row.camera->projection;
    SCOPED_TRACE(row.label);
    EXPECT_NEAR(p[0], row.e0, 1e-6f);
    EXPECT_NEAR(p[5], row.e5, 1e-6f);
    EXPECT_NEAR(p[10], row.e10, 1e-6f);
    EXPECT_NEAR(p[11], row.e11, 1e-6f);
    // A 1 here copies z into w for the perspective divide; orthographic rows have 0 here and 1 in
    // the last element, so w stays 1.
    EXPECT_EQ(p[14], row.e14);
    EXPECT_EQ(p[15], row.e15);
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_EQ(p[6], 0.0f);
  }
  // Depth runs from 0 at the near plane to 1 at the far plane.
  const Matrix& p = rows[0].camera->projection;
  for (auto [z, depth] : {std::pair{0.1f, 0.0f}, std::pair{1000.0f, 1.0f}}) {
    float v[4] = {0, 0, z, 1};
    // One array is both input and result, so the function has to read all of it before writing. At
    // z = 1000 it gives z = 1000.1 - 0.1 = 1000 and w = 1000, a depth of 1.
    vecMulMatrix4(v, v, p);
    EXPECT_NEAR(v[2] / v[3], depth, 1e-5f);
  }
}

TEST(Entity, ZeroAspectIsReportedEveryTimeAndKeepsTheProjectionFinite) {
  auto dir = testsupport::fresh_dir();
  // The working directory is changed before the log is reset, because the log file is read back
  // from the new directory. A fresh directory keeps the counts to this test's own messages.
  testsupport::ScopedCwd cwd(dir);
  log_reset_for_tests();
  log_set_verbose(false);
  Camera camera;  // aspect 0 by default
  entSetupTransformation(&camera);
  entSetupTransformation(&camera);
  const std::string log = testsupport::read_file(dir / "app_log.txt");
  EXPECT_EQ(count_occurrences(log, "[entSetupTransformation : "), 2) << log;
  EXPECT_EQ(count_occurrences(log, "\"Camera aspect ratio invalid\""), 2) << log;
  // Searching backwards from position 0 can only match at the very start, so this asks whether the
  // file begins with the terminal code for red.
  EXPECT_EQ(log.rfind("\x1b[31m", 0), 0u) << "logged as an error";
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(camera.projection[i])) << i;
  // The vertical scale depends on the field of view alone, so the default of 90 degrees still
  // gives 1.
  EXPECT_NEAR(camera.projection[5], 1.0f, 1e-6f);
  // Log settings outlive the test, so they are put back for the tests that follow.
  log_reset_for_tests();
  log_set_verbose(true);
}

TEST(Entity, SceneUpdateStampsAndBuildsViews) {
  std::unique_ptr<Camera> camera(entCreateCamera(60));
  camera->aspect = 1.5f;
  camera->rotation[0] = 10, camera->rotation[1] = 200, camera->rotation[2] = -5;
  camera->position[0] = 1, camera->position[1] = 2, camera->position[2] = 3;
  std::unique_ptr<Light> light(entCreateLightSpot(45, true, 64, 64));
  light->rotation[1] = 45;
  light->position[2] = -8;
  // The lists hold plain pointers; the unique_ptrs above still own the entities and must outlive
  // the scene's use of them.
  SceneEntityLists scene;
  scene.cameras.push_back(camera.get());
  scene.lights.push_back(light.get());

  // Each update adds one to the counter and stamps every entity in the lists with the new value,
  // so camera and light agree: 2 after the first update, 3 after the second.
  EntSceneUpdateCounter = 1;  // as at program start
  entUpdateSceneTransformations(&scene);
  EXPECT_EQ(camera->frame_stamp, 2);
  EXPECT_EQ(light->frame_stamp, 2);
  entUpdateSceneTransformations(&scene);
  EXPECT_EQ(camera->frame_stamp, 3);
  EXPECT_EQ(light->frame_stamp, 3);

  for (const Camera* c :
       {static_cast<const Camera*>(camera.get()), static_cast<const Camera*>(light.get())}) {
    Matrix product;
    // View times world must give the identity, which means view is the inverse of world. The
    // tolerance allows for rounding in the rotations.
    matMul4x4Safe(c->view, c->world, product);
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(product[i], matIdentity()[i], 1e-5f) << c->name << " " << i;
    EXPECT_NE(c->projection[0], 0.0f) << c->name;
  }
}

TEST(Entity, CascadesSplitTheFrustumAndCropItIntoTheLightsClipSpace) {
  std::unique_ptr<Camera> camera(entCreateCamera(60));
  camera->aspect = 16.0f / 9.0f;
  camera->near_plane = 0.1f;
  camera->far_plane = 1000;
  camera->split_weight = 0.75f;
  camera->rotation[1] = 30;
  camera->position[0] = 5;
  std::unique_ptr<Light> light(entCreateLightDirectional(4000, 4000, true, 1024, 1024));
  light->rotation[0] = 50, light->rotation[1] = -20;
  light->position[1] = 500;
  light->near_plane = 0.1f;
  light->far_plane = 5000;
  SceneEntityLists scene;
  scene.cameras.push_back(camera.get());
  scene.lights.push_back(light.get());
  entUpdateSceneTransformations(&scene);

  const int count = 4;
  // The first split mixes a logarithmic and an even division by split_weight. The logarithmic one
  // is 0.1 * 10000^(1/4) = 1, the even one 0.1 + 999.9 / 4 = 250.075, so the result is 0.75 * 1 +
  // 0.25 * 250.075 = 63.26875. Entries of -1 are not compared with a number; those splits only
  // have to grow.
  const float expected_far[count] = {63.26875f, -1, -1, 1000.0f};
  // Each cascade begins where the one before it ended, and the first begins at the camera's near
  // plane.
  float previous_far = camera->near_plane;
  for (int i = 0; i < count; ++i) {
    Matrix crop;
    float far_distance = 0;
    entGetCascadeFrustumCorners(light.get(), camera.get(), i, count, crop, far_distance);
    SCOPED_TRACE("cascade " + std::to_string(i));
    if (expected_far[i] > 0) {
      EXPECT_NEAR(far_distance, expected_far[i], 1e-4f * expected_far[i]);
    }
    EXPECT_GT(far_distance, previous_far);

    // The cascade's eight corners land inside the cropped clip space and touch its
    // edges in x and y.
    const double t = std::tan(camera->fov / 180.0 * (M_PI / 2.0));
    float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
    for (float d : {previous_far, far_distance}) {
      const float h = static_cast<float>(d * 2.0 * t), w = h * camera->aspect;
      for (auto [sx, sy] :
           {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}}) {
        // The corner starts in camera space and goes through world space and the light's view to
        // the crop, which is applied in place of the light's projection, not after it.
        float v[4] = {sx * w / 2, sy * h / 2, d, 1};
        vecMulMatrix4(v, v, camera->world);
        vecMulMatrix4(v, v, light->view);
        vecMulMatrix4(v, v, crop);
        min_x = std::min(min_x, v[0] / v[3]);
        max_x = std::max(max_x, v[0] / v[3]);
        min_y = std::min(min_y, v[1] / v[3]);
        max_y = std::max(max_y, v[1] / v[3]);
      }
    }
    // Reaching both -1 and 1 shows that the crop fits tightly: smaller would cut off shadows,
    // larger would waste shadow map resolution.
    EXPECT_NEAR(min_x, -1.0f, 1e-3f);
    EXPECT_NEAR(max_x, 1.0f, 1e-3f);
    EXPECT_NEAR(min_y, -1.0f, 1e-3f);
    EXPECT_NEAR(max_y, 1.0f, 1e-3f);
    // Depth is the light's own: the crop leaves the z row of the projection alone.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(crop.at(2, c), light->projection.at(2, c));
    previous_far = far_distance;
  }
}

// Rows: which lights get cascades, how many, and which keep their own projection.
TEST(Entity, LightCascadesOfTheScenesShadowCastingLights) {
  std::unique_ptr<Camera> camera(entCreateCamera(60));
  camera->aspect = 16.0f / 9.0f;
  camera->far_plane = 500;
  camera->split_weight = 0.5f;
  struct Row {
    const char* what;
    Light* light;
    uint32_t views;
    bool cascaded;  // else view 0 is the light's projection
    bool touched;
  };
  std::unique_ptr<Light> directional(entCreateLightDirectional(1000, 1000, true, 512, 512));
  std::unique_ptr<Light> single(entCreateLightDirectional(1000, 1000, true, 512, 512));
  std::unique_ptr<Light> spot(entCreateLightSpot(45, true, 512, 512));
  std::unique_ptr<Light> unshadowed(entCreateLightDirectional(1000, 1000, false, 512, 512));
  std::unique_ptr<Light> too_many(entCreateLightDirectional(1000, 1000, true, 512, 512));
  std::unique_ptr<Light> excluded(entCreateLightDirectional(1000, 1000, true, 512, 512));
  excluded->excluded = true;  // disabled lights keep their cascades up to date too
  // Between them the rows vary the light type, the number of views, the shadow flag and the
  // excluded flag, so each condition for getting cascades is met and missed at least once.
  const Row rows[] = {
      {"directional, 3 views", directional.get(), 3, true, true},
      {"directional, 1 view", single.get(), 1, false, true},
      {"spot, 2 views", spot.get(), 2, false, true},
      {"not shadow casting", unshadowed.get(), 3, false, false},
      {"directional, 9 views: 4 kept", too_many.get(), 9, true, true},
      {"excluded directional", excluded.get(), 2, true, true},
  };
  SceneEntityLists scene;
  scene.cameras.push_back(camera.get());
  for (const Row& row : rows) {
    row.light->shadow_view_count = row.views;
    row.light->position[1] = 100;
    row.light->rotation[0] = 60;
    // Reset to a known value, so that a matrix the update leaves alone can be told from one it
    // writes.
    for (Matrix& m : row.light->shadow_projections) m = Matrix{};
    scene.lights.push_back(row.light);
  }
  // This has to run before the cascades, which are built from the matrices it fills in.
  entUpdateSceneTransformations(&scene);
  scene.UpdateLightCascades(camera.get());

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Light& light = *row.light;
    if (!row.touched) {
      for (const Matrix& m : light.shadow_projections) EXPECT_TRUE(same_matrix(m, Matrix{}));
      continue;
    }
    if (!row.cascaded) {
      // A light without cascades gets an exact copy of its projection in view 0 and nothing in
      // view 1, even for the spot light that asks for two views.
      EXPECT_TRUE(same_matrix(light.shadow_projections[0], light.projection));
      EXPECT_TRUE(same_matrix(light.shadow_projections[1], Matrix{}));
      continue;
    }
    // Where the splits fall depends on the count, so the expected values must use the capped one:
    // 9 views are computed as 4.
    const int count = static_cast<int>(std::min<uint32_t>(row.views, 4));
    for (int i = 0; i < 4; ++i) {
      if (i >= count) {
        EXPECT_TRUE(same_matrix(light.shadow_projections[i], Matrix{})) << "view " << i;
        continue;
      }
      Matrix expected;
      float far_distance = 0;
      entGetCascadeFrustumCorners(&light, camera.get(), i, count, expected, far_distance);
      EXPECT_TRUE(same_matrix(light.shadow_projections[i], expected)) << "view " << i;
      EXPECT_EQ(light.cascade_far[i], far_distance) << "view " << i;
    }
    // However many cascades there are, the last one ends at the camera's far plane, here 500.
    EXPECT_FLOAT_EQ(light.cascade_far[count - 1], camera->far_plane);
  }
}

TEST(Entity, ComponentTransformOfAnUnknownComponentIsAnEmptyNode) {
  // The hierarchy is shared by the whole program, so nodes from earlier tests are cleared first.
  scene_hierarchy_clear();
  SceneHierarchyNode node = get_component_transform(nullptr, 12345);
  EXPECT_EQ(node.transform, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(node.world[i], 0.0f);
  EXPECT_EQ(scene_hierarchy_find_node(nullptr), nullptr)
      << "nothing inserted for a missing component";
}

// Near and far planes that meet keep every projection finite and the depth order
// intact: far lies just past near.
TEST(Entity, MeetingPlanesKeepTheProjectionFinite) {
  struct Row {
    const char* label;
    Camera* entity;
    float plane;
  };
  std::unique_ptr<Camera> perspective(entCreateCamera(60));
  perspective->aspect = 1.5f;
  std::unique_ptr<Camera> ortho(entCreateCamera(0));
  std::unique_ptr<Light> spot(entCreateLightSpot(45, true, 64, 64));
  std::unique_ptr<Light> directional(entCreateLightDirectional(10, 10, true, 64, 64));
  // The planes range from 0 to 800 because the small step past near has to work at both ends. Near
  // 800 neighbouring floats lie about 0.00006 apart, so a tiny fixed step would be lost, while a
  // step that is only a fraction of near would vanish at 0.
  const Row rows[] = {{"perspective", perspective.get(), 0.01f}, {"perspective far", perspective.get(), 800.0f},
                      {"orthographic camera", ortho.get(), 5.0f},  {"spot light", spot.get(), 0.1f},
                      {"directional light", directional.get(), 10.0f}, {"orthographic at zero", ortho.get(), 0.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.label << " at " << row.plane);
    // Two cameras appear in more than one row, so both planes are set anew each time.
    row.entity->near_plane = row.plane;
    row.entity->far_plane = row.plane;
    entSetupTransformation(row.entity);
    // With equal planes far - near is 0, and dividing by it would put infinities or NaN into the
    // matrix.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(row.entity->projection[i])) << i;
    EXPECT_EQ(row.entity->far_plane, row.plane) << "the stored plane stays as set";
  }
}

// A retired entity stays intact until the next release, which frees all of them.
TEST(Entity, RetiredEntitiesLiveUntilTheNextRelease) {
  // Frees whatever earlier tests retired, so that the count below starts from zero.
  entReleaseRetired();
  Light* old_light = entCreateLightPoint(50, true, false, 64, 64);  // with its six faces
  Camera* old_camera = entCreateCamera(30);
  // This call takes over ownership, which is why these two pointers are not held in a unique_ptr;
  // that would delete them a second time.
  entReleaseAfterFrame(old_light);
  entReleaseAfterFrame(old_camera);
  entReleaseAfterFrame(nullptr);
  // The null is not counted, and neither are the six faces: a point light counts as one entity
  // together with them.
  EXPECT_EQ(entRetiredCount(), 2u);
  // Still usable by the frame that retired them (AddressSanitizer checks the reads).
  EXPECT_EQ(old_light->face_list.size(), 6u);
  EXPECT_EQ(old_light->faces[5]->shadow_map_width, 64u);
  EXPECT_EQ(old_camera->fov, 30.0f);
  // Both pointers dangle from here on, so only the count is checked.
  entReleaseRetired();
  EXPECT_EQ(entRetiredCount(), 0u);
  entReleaseRetired();  // nothing left: nothing happens
  EXPECT_EQ(entRetiredCount(), 0u);
}

}  // namespace

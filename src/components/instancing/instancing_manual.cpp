/*
 * Turns a table of hand-edited groups into instance records on the CPU and sends them to the GPU
 * once per Geometry pass. Button presses and variable changes touch nothing but group values, the
 * count and group visibility. The pass item queued by Process later calls Run, which rebuilds the
 * whole set from those variables, so an edit needs no upload of its own. Within Run the order
 * matters: resize the buffers, gather the records, upload them, then let the modifier pass work on
 * the result.
 */
#include "components/instancing/instancing_manual.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/api/gpu_buffer.h"
#include "engine/api/image/image.h"
#include "engine/core/component_registry.h"
#include "engine/core/frame_items.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"

namespace {

constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
constexpr float kUnitScale[3] = {1.0f, 1.0f, 1.0f};
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// The editor picks and frames an instance by a unit cube around it.
constexpr float kItemBounds[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};

// The negated test sends NaN to 0 along with zero and negatives. The upper limit is applied in
// double before the cast, so a huge value cannot overflow the int: 3.9 gives 3, 500 gives 127.
int32_t clamp_count(float value) {
  if (!(value > 0.0f)) return 0;
  return static_cast<int32_t>(std::min<double>(std::trunc(static_cast<double>(value)), kManualInstanceMax));
}

// Moves the value array alone, so the target keeps its own registration in the tree.
void copy_value(Cvar& to, const Cvar& from) { std::memcpy(to.value, from.value, sizeof(to.value)); }

// Copies count records of `bytes` each into the buffer's CPU copy and uploads it whole.
void upload_records(GpuBuffer* buffer, const void* records, size_t bytes) {
  // A missing buffer, or one without a CPU copy, is passed over silently.
  if (!buffer || !buffer->cpu_data) return;
  // Clearing the whole copy first wipes what a longer earlier run left past the new records. The
  // copy after it is cut to the buffer's size, so too many records are dropped rather than written
  // out of bounds.
  std::memset(buffer->cpu_data.get(), 0, buffer->size);
  std::memcpy(buffer->cpu_data.get(), records, std::min<size_t>(bytes, buffer->size));
  gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
}

}  // namespace

ManualInstance manual_instance(const float position[3], const float rotation[3], const float scale[3],
                               const float color[4], uint32_t index) {
  Matrix r;
  matFromEulerDegrees(r, rotation[0], rotation[1], rotation[2]);
  ManualInstance out{};
  float* rows[3] = {out.transform.m0, out.transform.m1, out.transform.m2};
  // Position (5, 0, 0), no rotation and scale (2, 1, 1) give the rows (2, 0, 0, 5), (0, 1, 0, 0)
  // and (0, 0, 1, 0): the translation sits in the fourth column and is not scaled.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) rows[row][col] = r.at(row, col) * scale[col];  // R x S scales R's columns
    rows[row][3] = position[row];
  }
  for (int c = 0; c < 4; ++c) out.color[c] = imgFloatToHalf(color[c]);
  // The hash follows the slot, not the content: after a Remove, an instance that moved down a
  // group takes the hash of its new index.
  out.hash = index;
  return out;
}

EngineComponent* instancingmanualfx::Create(const std::string& name) { return new instancingmanualfx(name); }

instancingmanualfx::instancingmanualfx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name,
                          Shape{kProcessModifiersTemplate, InputVariant::FirstInputOnly, false, true}) {
  {
    ScopedCvarBranch branch(&node);
    // The groups are registered up front, so a change of count merely shows or hides them. There
    // is one more than can be drawn: group 127 stays hidden and feeds group 126 when a Remove
    // shifts the table.
    for (int32_t i = 0; i < kManualInstanceGroups; ++i) {
      Group& group = groups[i];
      ScopedCvarBranch child(fmt::format("Instance {0}", i), CvarTreeTargetNode, &node);
      group.node = child.branch();
      CvarTreeRegisterVec3(&group.position, "Position", kOrigin);
      CvarTreeRegisterVec3(&group.rotation, "Rotation", kOrigin);
      CvarTreeRegisterVec3(&group.scale, "Scale", kUnitScale);
      CvarTreeRegisterColor(&group.color, "Color", kWhite);
      CvarTreeRegisterButton(&group.remove, "Remove");
    }
    CvarTreeRegisterInt(&instances, "Instances", 1);
    CvarTreeRegisterButton(&add, "Add");
  }
  // Matches the default of 1 registered for "Instances"; ApplyVariables repeats this from the
  // current count.
  ShowGroups(1);
  CreateFrame(64);
}

// Run, the visibility and the Add button share this bounded count, so a typed 500 shows groups 0
// to 126 and draws 127 instances.
int32_t instancingmanualfx::ClampedCount() const {
  return static_cast<int32_t>(BoundedCount(instances, 0, kManualInstanceMax));
}

// Hiding a group leaves its values alone: typing 3 over 5 and then 5 again brings groups 3 and 4
// back as they were.
void instancingmanualfx::ShowGroups(int32_t count) {
  for (int32_t i = 0; i < kManualInstanceGroups; ++i)
    if (groups[i].node) groups[i].node->visible = i < count;
}

// Add keeps the colour the group last held, while Remove clears it too, because the last group has
// no successor to copy from.
void instancingmanualfx::ResetGroup(Group& group, bool color_too) {
  std::memcpy(group.position.value, kOrigin, sizeof(kOrigin));
  std::memcpy(group.rotation.value, kOrigin, sizeof(kOrigin));
  std::memcpy(group.scale.value, kUnitScale, sizeof(kUnitScale));
  if (color_too) std::memcpy(group.color.value, kWhite, sizeof(kWhite));
}

// Answers true without naming variables: the component gets the entity pins, while the
// gizmo moves single instances through slot 2.
bool instancingmanualfx::GetTransformVariables(Cvar**, Cvar**, Cvar**) { return true; }

// The item number is the index Run gives to frameitemPush. The pointers lead into the groups
// array, so they hold as long as the component does, and a caller may pass null for a variable it
// does not need.
bool instancingmanualfx::GetItemTransformVariables(int item, Cvar** position, Cvar** rotation, Cvar** scale) {
  if (item < 0 || item >= kManualInstanceGroups) return false;
  Group& group = groups[item];
  if (position) *position = &group.position;
  if (rotation) *rotation = &group.rotation;
  if (scale) *scale = &group.scale;
  return true;
}

void instancingmanualfx::ApplyVariables() {
  // The base goes first so that the visibility is worked out from the values it leaves behind.
  InstancingGenerator::ApplyVariables();
  ShowGroups(ClampedCount());
}

// Only queues the work. The lambda holds a bare this, so the component has to outlive the queued
// item.
void instancingmanualfx::Process(FrameRenderLists* lists, Timestep) {
  // The Geometry pass comes before the renderers that draw the set.
  push_pass_item(lists, this, matIdentity(), Renderer::Geometry,
                 [this](Camera* camera, const Matrix& world, Timestep) { Run(camera, world); });
}

void instancingmanualfx::VariableChanged(Cvar* variable) {
  if (variable == &add) {
    // Taken before the count is overwritten, so that n > previous tells whether a group really
    // appears. At 127 the count stays put and group 126 keeps its transform.
    const int32_t previous = ClampedCount();
    const int32_t n = clamp_count(std::trunc(instances.value[0]) + 1.0f);
    instances.value[0] = static_cast<float>(n);
    ShowGroups(n);
    if (n > previous) ResetGroup(groups[n - 1], false);
    return;
  }
  for (int32_t i = 0; i < kManualInstanceGroups; ++i) {
    if (CvarTreeFindVariable("Remove", groups[i].node) != variable) continue;
    // Walking upwards reads each group before it is overwritten: removing group 1 puts 2 into 1,
    // then 3 into 2, and so on. Hidden groups shift as well, so their stored values move down one
    // slot.
    for (int32_t j = i; j + 1 < kManualInstanceGroups; ++j) {
      copy_value(groups[j].position, groups[j + 1].position);
      copy_value(groups[j].rotation, groups[j + 1].rotation);
      copy_value(groups[j].scale, groups[j + 1].scale);
      copy_value(groups[j].color, groups[j + 1].color);
    }
    ResetGroup(groups[kManualInstanceGroups - 1], true);
    const int32_t n = clamp_count(std::trunc(instances.value[0]) - 1.0f);
    instances.value[0] = static_cast<float>(n);
    ShowGroups(n);
    return;
  }
}

void instancingmanualfx::Run(Camera* camera, const Matrix& world) {
  const int32_t n = ClampedCount();
  // Has to precede the uploads, since upload_records cuts the data to the buffer's size and a set
  // still too small would lose its last instances.
  instancing_resize_buffers(set(), static_cast<uint32_t>(n));

  written.clear();
  for (int32_t i = 0; i < n; ++i) {
    // The instance's own placement lives in its group's variables, which the gizmo edits
    // through GetItemTransformVariables: the item stands at the component's frame, so its
    // local matrix is the identity and the gizmo's parent frame is the world matrix.
    FrameItem& item = frameitemPush(this, i, camera, matIdentity(), world, kItemBounds, 0);
    item.name = fmt::format("{0} : {1}", name, i);
    const Group& group = groups[i];
    written.push_back(manual_instance(group.position.value, group.rotation.value, group.scale.value,
                                      group.color.value, static_cast<uint32_t>(i)));
  }

  // Both numbers are n because each shown group yields one instance, with no gaps.
  UploadCount(static_cast<uint32_t>(n), static_cast<uint32_t>(n));
  if (InstancingBuffers* instances_set = set()) {
    std::vector<InstanceTransform> transforms;
    std::vector<uint16_t> colors;
    std::vector<uint32_t> hashes;
    // The records are split into one array per buffer, and entry i must mean the same instance in
    // each. Two instances make 2 transforms, 8 colour halves and 2 hashes.
    for (const ManualInstance& m : written) {
      transforms.push_back(m.transform);
      colors.insert(colors.end(), m.color, m.color + 4);
      hashes.push_back(m.hash);
    }
    upload_records(instances_set->transforms, transforms.data(), transforms.size() * sizeof(InstanceTransform));
    upload_records(instances_set->colors, colors.data(), colors.size() * sizeof(uint16_t));
    upload_records(instances_set->hash, hashes.data(), hashes.size() * sizeof(uint32_t));
  }

  // Comes last because it works on the records just uploaded.
  RunListModifierPass(static_cast<uint32_t>(n));
}

void instancing_manual_init() {
  ComponentTypeRegistry[instancingmanualfx::kTypeIndex].factory = instancingmanualfx::Create;
}

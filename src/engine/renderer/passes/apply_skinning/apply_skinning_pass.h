#pragma once
// GPU skinning: Record poses the object's SkinnedMesh at the given time with its first
// animation (engine/core/import/gltf_animation.h) and records one compute pass
// ("shaders/materials/geom_apply_skinning.comp", 32 vertices per group, in the
// program's compute context nested in the caller's) that writes the skinned positions
// and normals of the first skin into one card of the object's geometry ("VTXCoords" and
// "VTXNormals" at card x vertex count + v), from the bind-pose copies "VTXCoordsCopy"
// and "VTXNormalsCopy" and the joints and weights of "VTXBonesWeights".
// - Nothing is posed or recorded unless the object has a geometry and a SkinnedMesh
//   with at least one skin and one animation; the vertex data is then left as it is.
// - The card is clamped to 0 .. card count - 1. A skin of more than kMaxSkinningJoints
//   joints is clamped to that many, with one warning per skin.
// - "ApplySkinningParamsBuffer" (65,552 bytes, a readonly storage block: it is over
//   lavapipe's 64 KiB uniform range) is one buffer for every call: a 16-byte header
//   {vertex count, card, joint count, 0} and the joint matrices row by row. Each call
//   uploads only the header and its joints (16 + 64 x joints bytes) in its own context,
//   behind the upload's barriers and before its own dispatch, so several objects
//   skinned in one frame each get their own pose. Joint indices at or past the joint
//   count (they come straight from the file) add nothing; a vertex left without weight
//   keeps its bind pose.
// - Callers skin BEFORE they begin drawing: the pass records into the current frame
//   context's command buffer, and a dispatch inside dynamic rendering is invalid. The
//   mesh renderer skins in its Geometry stage, which runs in the frame's plain context
//   (no graphics pass open). A call while the current context is a graphics pass that
//   has begun rendering is refused with an error.
// - The program and the parameter buffer are made at the first call that has something
//   to skin and kept until the device goes away (a device-reset hook releases them).
// - Main thread only.
#include <cstdint>

struct GpuBuffer;
struct Object;
namespace GFXAPI {
class CommandContext;
}

// Builds what is not built yet; false when the program or the buffer could not be made.
bool applySkinningSetup();
// The object posed, the card of its geometry written, and the animation time.
struct ApplySkinningInputs {
  Object* object = nullptr;
  int32_t card = 0;
  float time = 0.0f;
};
// Poses and skins the object (see above) inside ctx, an open context that is not a
// graphics pass drawing.
void applySkinningRecord(GFXAPI::CommandContext& ctx, const ApplySkinningInputs& in);
// Releases the program and the parameter buffer (the device is going away).
void applySkinningRelease();
// The shared parameter buffer (null before the first setup); its CPU copy holds what
// the last call wrote.
GpuBuffer* applySkinningParamsBuffer();

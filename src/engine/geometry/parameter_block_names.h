#pragma once
// Names of the parameter blocks that passes and components bind by name (CPU data or a
// GPU buffer, through a BufferBindingMap). Each name is the block name the shaders
// declare, byte for byte. Geometry passes (skinning) are the lowest users; the
// renderer and the effect framework use the same constants, so no layer spells a name
// of its own.
// Any thread (constants).

// An instance buffer set's parameter block (with the set's prefix when it has one).
inline constexpr char kInstanceParamsBuffer[] = "InstanceParamsBuffer";
// The instancing modifier programs' 4-byte instance count, also bound by the manual,
// replicator and path instancing generators.
inline constexpr char kProcessInstanceModifiersParamsBuffer[] = "ProcessInstanceModifiersParamsBuffer";
// The instancing generators from ribbons, geometry, particles, a voxelizer, an image,
// a light and a volume.
inline constexpr char kInstancingGeneratorParamsBuffer[] = "InstancingGeneratorParamsBuffer";
inline constexpr char kInstancingTraceBouncesParamsBuffer[] = "InstancingTraceBouncesParamsBuffer";
// The ray-traced shadow buffers' dispatch builder, and the ray tracer's.
inline constexpr char kBuildRTShadowbufferDispatchElementsParamsBuffer[] =
    "BuildRTShadowbufferDispatchElementsParamsBuffer";
inline constexpr char kBuildRTDispatchElementsParamsBuffer[] = "BuildRTDispatchElementsParamsBuffer";
inline constexpr char kApplySkinningParamsBuffer[] = "ApplySkinningParamsBuffer";
// The custom texture generator and the external custom post effect.
inline constexpr char kTexGenCustomParamsBuffer[] = "TexGenCustomParamsBuffer";
inline constexpr char kCustomPostprocessParamsBuffer[] = "CustomPostprocessParamsBuffer";

#pragma once
// "Geometry: Rebuild Normals" (row 96): the source mesh with smooth vertex normals,
// recomputed on the GPU in every frame's Geometry pass (the rule of geomRebuildNormals,
// renormalised). Every other source attribute is kept, albedo excepted.
// - Shared by every component of the class and made by the first one: the prepare and
//   final programs and the 64,000,000-byte accumulation buffer
//   ("RebuildNormalsAccumulationBuffer", bound as "AccumulationBuffer"); they go with
//   the device. Each generation clears the part the kernels sum into first, so it sees
//   only its own sums: the source's vertex records (its staged indices are written
//   before they are read), or the whole buffer for a source whose vertex count only the
//   GPU knows.
// - A generation: one clear, one prepare dispatch per source surface with {n, i}, one
//   final dispatch with {-1, -1}, 2048 groups each. The kernels place the output in the
//   pool themselves; the CPU neither uploads the output nor clears its header, except
//   that a generation stopping early (no source, a missing program, a refused source)
//   zeroes it as every operator does.
// - The buffer bounds the source: 16 bytes a vertex, and 12 a triangle when the indices
//   are staged there (several surfaces of a CPU mesh, each in its own index buffer, which
//   the final dispatch cannot all bind; otherwise it reads the source's indices itself).
//   A source whose known counts do not fit is refused with an error message (severity 2) every frame
//   naming the limit, and nothing is generated; the kernels check the bound as well
//   (sources only the GPU knows the size of).
// - More than one source surface: a warning every frame; every surface is still handled.
// Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "components/geometry/geometry_operator.h"

struct Camera;
struct Timestep;
struct FrameRenderLists;
struct GpuBuffer;
struct ShaderProgram;

inline constexpr int32_t kGeometryRebuildNormalsRow = 96;
inline constexpr const char* kGeometryRebuildNormalsWarning =
    "GeometryRebuildNormals: More than one surface in source geometry currently not handled";

// The 16-byte "GeometryRebuildNormalsParamsBuffer": {n, i} for the prepare dispatch of
// surface i of n, {-1, -1} for the final one.
struct GeometryRebuildNormalsParams {
  int32_t surface_count;
  int32_t surface_index;
  int32_t reserved[2];
};
static_assert(sizeof(GeometryRebuildNormalsParams) == 16);

// The blocks of one generation in dispatch order: n prepare blocks, then the final one.
std::vector<GeometryRebuildNormalsParams> geometry_rebuild_normals_blocks(int32_t surface_count);
// Whether the source's indices are staged in the accumulation buffer.
bool geometry_rebuild_normals_stages_indices(const GeometryInformation* source);
// The bytes from the buffer's start that a generation clears for this source (a source
// that fits): its vertex records, or the whole buffer when the CPU does not know its
// vertex count (a source made on the GPU, or whose header the GPU writes).
uint64_t geometry_rebuild_normals_clear_bytes(const GeometryInformation* source);
// Whether the accumulation buffer holds a source of these counts (triangles: the staged
// ones, 0 when none are), and the refusal text when it does not.
bool geometry_rebuild_normals_fits(uint64_t vertices, uint64_t triangles);
std::string geometry_rebuild_normals_refusal(uint64_t vertices, uint64_t triangles);

class geometryrebuildnormalsfx : public GeometryOperatorComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometryRebuildNormalsRow;
  static constexpr const char* kClassName = "geometryrebuildnormalsfx";
  static constexpr const char* kProgramPath = "shaders/geometry/geometry_rebuild_normals.comp";
  static constexpr const char* kAccumulationName = "RebuildNormalsAccumulationBuffer";
  static constexpr uint64_t kAccumulationBytes = 64000000;
  static constexpr uint64_t kBytesPerVertex = 16;
  static constexpr uint64_t kBytesPerTriangle = 12;

  static EngineComponent* Create(const std::string& name);
  explicit geometryrebuildnormalsfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // The render item's callback (render_frame).
  void Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep timestep) override;

  // The shared objects (null before the first component or after the device went).
  static ShaderProgram* PrepareProgram();
  static ShaderProgram* FinalProgram();
  static GpuBuffer* AccumulationBuffer();

 protected:
  // The source's attributes without albedo, with normals added when it has none.
  AttributeList OutputAttributes(const GeometryInformation& source) const override;
};

void geometry_rebuild_normals_register_type();

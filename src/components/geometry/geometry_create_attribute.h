#pragma once
// "Geometry: Create Attribute" (row 99): the source mesh with standard attributes added
// (normal, albedo, UV0, UV1, Custom0, Custom1), written every frame's Geometry pass by
// one workgroup per source surface (one dispatch for a one-surface source), which takes
// the output's pool space itself. Created attributes, and present ones while "Copy
// Present Attributes" is off, get the values vertex fetch gives an absent attribute;
// positions and indices are always copied. The output's attribute list on the CPU
// never holds VTXAlbedo: a created albedo exists in its header only.
// - The program is built by the first component made and shared; it goes with the
//   device. A missing or failed program dispatches nothing.
// - A breakpoint requested for this component breaks only into an attached debugger.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/geometry/geometry_operator.h"

struct Camera;
struct Timestep;
struct FrameRenderLists;

// The 16-byte "GeometryCreateAttributeParamsBuffer" of one surface's dispatch.
struct GeometryCreateAttributeParams {
  int32_t attribute_mask;  // bit 0 always; 1 normal, 2 albedo, 3 UV0, 4 UV1, 6 Custom0, 7 Custom1
  int32_t copy_present;
  int32_t surface_index;
  int32_t surface_count;
};
static_assert(sizeof(GeometryCreateAttributeParams) == 16);

class geometrycreateattributefx : public GeometryOperatorComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometryCreateAttributeRow;
  static constexpr const char* kClassName = "geometrycreateattributefx";
  static constexpr const char* kProgramPath = "shaders/geometry/geometry_create_attribute.comp";

  static EngineComponent* Create(const std::string& name);
  explicit geometrycreateattributefx(const std::string& name);

  void InputsChanged() override {}
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  GeometryCreateAttributeParams Params(int32_t surface_count, int32_t surface_index) const;
  void Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep timestep) override;

  Cvar create_normal, create_albedo, create_uv0, create_uv1, create_custom0, create_custom1, copy_present;
};

void geometry_create_attribute_register_type();

#pragma once
// A test instance modifier for the generators' GPU tests: its include adds the offset in
// its block to every instance's translation; OffsetPublisher publishes it on "out" the
// way an instance modifier component does. The include goes to
// "tests/offset_inl.glsl" under the test's asset folder.
#include <string>

#include "components/framework/modifier_snippet.h"
#include "engine/api/gpu_buffer.h"
#include "support/test_components.h"

namespace instancing_test {

constexpr const char* kOffsetInclude = R"(#include <shaders/instancing/instancing_commons.glsl>
struct TestOffset_Params { vec4 offset; };
void test_offset(TestOffset_Params params, inout InstanceRecord instance)
{
	instance.m0.w += params.offset.x;
	instance.m1.w += params.offset.y;
	instance.m2.w += params.offset.z;
}
)";

class OffsetPublisher : public OneOutputComponent {
 public:
  OffsetPublisher(const std::string& name, GpuBuffer* buffer)
      : OneOutputComponent(114, name), snippet_(PinTypeInstanceModifier, "pub/" + name) {
    snippet_.paramsCode =
        "\n#include <tests/offset_inl.glsl>\nlayout (std140) uniform {Name}\n{\n\tTestOffset_Params {Name}_params;\n};\n";
    snippet_.callCode = "\n\ttest_offset({Name}_params, instance);\n";
    snippet_.params_buffer = buffer;
    Publish("out", PinTypeInstanceModifier, &snippet_);
  }

 private:
  ModifierSnippet snippet_;
};

}  // namespace instancing_test

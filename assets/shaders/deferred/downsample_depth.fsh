#version 460
// Downsampling of the frame's depth for the shadow and occlusion passes.
// Placeholder until the pass is written: it writes nothing but zero.

layout(location = 0) in vec2 vTexcoord0;

layout(location = 0) out vec4 outColor;

void main()
{
	outColor = vec4(0.0);
}

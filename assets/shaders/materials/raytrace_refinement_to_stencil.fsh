#version 460
// Marks the pixels whose subsampled ray-traced result needs refining in the stencil;
// compiles and writes nothing until the tracing passes fill it in.
layout (location = 0) in vec2 vTexcoord0;

void main()
{
}

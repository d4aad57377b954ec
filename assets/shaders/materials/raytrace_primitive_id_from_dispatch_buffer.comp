#version 460
// A ray-tracer compute pass; compiles with the pass's defines and does nothing until the
// tracing passes fill it in.
layout (local_size_x = 8, local_size_y = 8) in;

void main()
{
}

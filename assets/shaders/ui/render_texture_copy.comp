#version 460
// A texture copied into the editor's rgba8 preview image texel for texel (mip 0, no
// filtering). Dispatched in 8 x 8 groups rounded up to cover the whole image: the
// invocations past its right or bottom edge write nothing.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

// Any float-sampled format (colour or depth); integer formats are not bound here.
uniform sampler2D sSource;
layout(rgba8) uniform writeonly image2D imDest;

void main()
{
	ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
	if (any(greaterThanEqual(texel, imageSize(imDest))))
		return;
	imageStore(imDest, texel, texelFetch(sSource, texel, 0));
}

// The window a generator walks over its source's elements (particles, ribbons): element
// first + k x stride of the walk's k-th step, kept when it lies in 0 .. limit - 1. The
// sum is made in 64 bits from two 32-bit words, so no first, stride or k wraps into a
// valid index, and nothing divides by the stride (a stride of 0 reads `first` every
// step). C++ twin: instancing_window_index (components/instancing/instancing_particles.h).
// No version line: the including file sets it.
#ifndef INSTANCING_WINDOW_GLSL
#define INSTANCING_WINDOW_GLSL

bool instancing_window_index(uint k, int first, int stride, int limit, out uint index)
{
	// |stride| x k as (high, low); uint(-stride) is the magnitude even for the lowest int.
	uint magnitude = stride < 0 ? uint(-stride) : uint(stride);
	uint product_high;
	uint product_low;
	umulExtended(k, magnitude, product_high, product_low);
	uint first_high = first < 0 ? 0xffffffffu : 0u;
	uint low;
	uint high;
	if (stride >= 0)
	{
		uint carry;
		low = uaddCarry(uint(first), product_low, carry);
		high = first_high + product_high + carry;
	}
	else
	{
		uint borrow;
		low = usubBorrow(uint(first), product_low, borrow);
		high = first_high - product_high - borrow;
	}
	index = low;
	return high == 0u && limit > 0 && low < uint(limit);
}

#endif

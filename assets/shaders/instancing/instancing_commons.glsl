// What every instance-generator template shares: the instance record that instance
// modifiers change, its load and store over the instance set's buffers, the variables
// the modifier markers expect, the claiming of slots and the walk over the work.
// - A template that produces instances on the GPU defines INSTANCE_PARAMS_WRITABLE
//   before its first include, so "InstanceParamsBuffer" is a storage block; it claims
//   each instance's slot with instance_claim, which counts into instance_count and never
//   lets it pass buffer_capacity (consumers draw instance_count instances).
// - The dispatch may be cut to the device's group limit, so a template walks its work
//   with instance_walk_stride() as the step rather than assuming one invocation per item.
// - At the modifier markers a template has in scope: `instance` (InstanceRecord),
//   `id` (uint), `modifier_factor` (seeded with factor 1 at the candidate position
//   before spawning and at the instance's translation after, element id `id`),
//   `vtx_input` and `cs_transforms` filled from the instance.
// Compute stages only (gl_NumWorkGroups). No version line: the including file sets it.
#ifndef INSTANCING_COMMONS_GLSL
#define INSTANCING_COMMONS_GLSL

#include <shaders/materials/commons.glsl>

// One instance as modifiers see it: the rows of its 3x4 transform (translation in the
// fourth components), its colour unpacked, its spawn hash and flip-book card.
struct InstanceRecord
{
	vec4 m0;
	vec4 m1;
	vec4 m2;
	vec4 color;
	uint hash;
	uint card;
};

InstanceRecord instance_load(uint id)
{
	InstanceRecord r;
	InstanceTransform t = instance_transforms[id];
	r.m0 = t.m0;
	r.m1 = t.m1;
	r.m2 = t.m2;
	r.color = instance_color_unpack(instance_colors[id]);
	r.hash = instance_hash[id];
	r.card = instance_flipbook_card[id];
	return r;
}

// What instance modifiers may change: transform, colour and card. The hash names the
// spawn and stays. The card goes first and the transform before the colour: a field
// the modifiers left as instance_load read it is then stored back with no other store
// between its load and its store, so the compiler can see the store is the value
// already there and drop it with its load (few chains touch the card; the colour's
// half-float repacking is never an unchanged value to the compiler, so it goes last).
void instance_store_modified(uint id, InstanceRecord r)
{
	instance_flipbook_card[id] = r.card;
	InstanceTransform t;
	t.m0 = r.m0;
	t.m1 = r.m1;
	t.m2 = r.m2;
	instance_transforms[id] = t;
	instance_colors[id] = uvec2(packHalf2x16(r.color.xy), packHalf2x16(r.color.zw));
}

// A newly produced instance, whole.
void instance_store(uint id, InstanceRecord r)
{
	instance_store_modified(id, r);
	instance_hash[id] = r.hash;
}

vec3 instance_translation(InstanceRecord r)
{
	return vec3(r.m0.w, r.m1.w, r.m2.w);
}

// The instance's transform as a column-major mat4 (bottom row 0, 0, 0, 1).
mat4 instance_matrix(InstanceRecord r)
{
	return transpose(mat4(r.m0, r.m1, r.m2, vec4(0.0, 0.0, 0.0, 1.0)));
}

// The instance seen as the element a vertex modifier or factor works on: its
// translation as the position, its y axis as the normal, its colour.
VertexInput instance_vertex_input(InstanceRecord r)
{
	VertexInput v;
	v.pos = instance_translation(r);
	vec3 up = vec3(r.m0.y, r.m1.y, r.m2.y);
	v.normal = dot(up, up) > 0.0 ? normalize(up) : vec3(0.0, 1.0, 0.0);
	v.color = r.color;
	v.uv0 = vec2(0.0);
	v.uv1 = vec2(0.0);
	v.vLocalPos = vec4(v.pos, 1.0);
	v.vCameraRelativeWorldPos = v.pos;
	return v;
}

CoordinateSystemTrasforms instance_cs_transforms(InstanceRecord r)
{
	CoordinateSystemTrasforms cs;
	mat4 m = instance_matrix(r);
	cs.mat_local_to_model = m;
	cs.mat_local_to_instance = m;
	cs.mat_local_to_model_inv = mat_inverse_affine(m);
	return cs;
}

// Invocations of the whole dispatch: the step of a template's walk over its work. A
// macro: gl_WorkGroupSize takes the template's local size only after its layout line,
// which comes after this include.
#define instance_walk_stride() (gl_NumWorkGroups.x * gl_WorkGroupSize.x)

#ifdef INSTANCE_PARAMS_WRITABLE
// Claims the next free slot of the set. False once buffer_capacity slots are taken;
// the overshoot is taken back, so instance_count ends at most buffer_capacity.
bool instance_claim(out uint slot)
{
	int at = atomicAdd(instance_params.instance_count, 1);
	if (at >= instance_params.buffer_capacity)
	{
		atomicMin(instance_params.instance_count, instance_params.buffer_capacity);
		slot = 0u;
		return false;
	}
	slot = uint(at);
	return true;
}
#endif

#endif

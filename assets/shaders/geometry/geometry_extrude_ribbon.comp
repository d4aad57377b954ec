#version 460
// Ribbon extrusion: a tube around every particle ribbon of a ribbon renderer's history.
// - Ribbon r (one per particle slot, r below the ribbon count, the history's rows and
//   the bound particle states) is extruded when its particle is alive and its ring has
//   at least two points recorded for that particle; a dead particle, an unwritten ring
//   or a reborn particle's ring still holding its predecessor's trail (until the next
//   snapshot restarts it) gives nothing.
//   Its points are the ring's live ones walked from the newest (the current slot of its
//   ring, age 0) back to the oldest recorded: P = min(recorded, segments) points, P - 1
//   segments. A ribbon whose tube would pass 2^24 vertices or faces gives nothing.
// - Each segment is cut into D = "Segment Subdivisions" steps: R = (P - 1) D + 1 ribbon
//   points, on the same Catmull-Rom curve through the drawn ring points as the ribbon
//   renderer draws (its head carried on by the part of the sampling interval elapsed).
//   At every ribbon point a ring of C = "Crossection Subdivisions" vertices at
//   "Crossection Diameter" / 2 around it, in the plane across the curve's direction;
//   the ring's frame is carried along the ribbon (parallel transport) so tubes do not
//   twist. Ring k's vertex j is at angle 2 pi j / C.
// - Tube faces: per step k and vertex j two triangles, (k,j) (k,j+1) (k+1,j) and
//   (k,j+1) (k+1,j+1) (k+1,j), j + 1 wrapping: 2 C (R - 1) faces. Caps as fans: with
//   "Close Start Cap" a centre vertex at the newest point and a rim of C vertices
//   (normal against the curve), C faces; with "Close End Cap" the same at the oldest
//   point (normal along the curve). Vertices: R C, then the start cap's centre and rim,
//   then the end cap's. Faces: the tube's, then the start cap's, then the end cap's.
// - Attributes (each only when the attribute mask declares it): normal, outwards from
//   the ribbon point (caps: along the curve as above); albedo, the particle's colour;
//   UV0 = (progress along, angle around): progress k / (R - 1), 0 at the newest point
//   and 1 at the oldest, angle j / C (a cap's centre 0.5); UV1 = (length along the tube
//   from the newest point in world units, angle around); Custom0 = the chain's factor
//   (float bits) with "Export Factor As Custom0", else the progress; Custom1 = the
//   ribbon's index r.
// - Vertex modifiers and factors on "vm" run for every generated vertex: vtx_input is
//   the vertex (position, normal, albedo as colour, UV0, UV1), modifier_factor seeded at
//   the vertex with its output index and the particle's age, lifetime and generation,
//   cs_transforms the identity, and gre_inputs (the extrude-ribbon input adapter's
//   GeometryExtrudeRibbonInputs) the ribbon point, the extruded vertex and the progress.
//   Position, normal, colour and UVs are stored as the chain leaves them.
// - Prepare (one invocation per ribbon, the dispatched invocations as stride) writes
//   each ribbon's vertex and face counts into "OutFirstVtxIdxBuffer" and
//   "OutFirstFaceIdxBuffer". Finalize (one group of 64) turns them into first indices
//   (exclusive sums in ribbon order) and declares the output header: one surface, the
//   totals, the mask's attributes (bit 0 always, bit 5 never). Totals past 32 bits
//   are declared as 2^32 - 1 vertices and faces, which the pool refuses (its header
//   then names the words asked, and the output is empty). Render (as prepare) writes
//   every vertex and face of a placed header, never past its counts.
// MAIN_EXTRUDE_RIBBON_PREPARE_BUFFERS / _PREPARE_BUFFERS_FINALIZE / MAIN_EXTRUDE_RIBBON:
// defined as main.
#include <shaders/geometry/geometry_common.glsl>
#include <shaders/particles/particle_commons.glsl>
#include <shaders/particles/ribbon_commons.glsl>
#include <shaders/modifier_factor/geometry_extrude_ribbon_input_adapter_inl.comp>

layout (local_size_x = 64) in;

// "GeometryExtrudeRibbonParamsBuffer", 36 bytes of CPU data.
layout (std140) uniform GeometryExtrudeRibbonParamsBuffer
{
	int ribbons;
	int segments;                  // 2..256
	int crossection_subdivisions;  // at least 3
	int segment_subdivisions;      // at least 1
	int attribute_mask;
	int export_factor;
	int close_start_cap;
	int close_end_cap;
	float crossection_diameter;
} extrude_params;

layout (std430) readonly buffer ParticleStatesData
{
	ParticleState particle_states[];
};

layout (std430) buffer OutFirstFaceIdxBuffer
{
	uint first_face[];
};

layout (std430) buffer OutFirstVtxIdxBuffer
{
	uint first_vertex[];
};

#define EXTRUDE_RIBBON_MAX_ELEMENTS 16777216ul

// What one ribbon gives: ring count, its point count on the history, vertex and face counts.
struct ExtrudeRibbonShape
{
	uint points;
	uint rings;
	uint vertices;
	uint faces;
	uint segment_info;
};

uint extrude_ribbon_ring_vertices()
{
	return uint(max(extrude_params.crossection_subdivisions, 3));
}

uint extrude_ribbon_steps()
{
	return uint(max(extrude_params.segment_subdivisions, 1));
}

uint extrude_ribbon_caps()
{
	return (extrude_params.close_start_cap != 0 ? 1u : 0u) + (extrude_params.close_end_cap != 0 ? 1u : 0u);
}

// The shape of ribbon r; false when it gives nothing.
bool extrude_ribbon_shape(uint r, out ExtrudeRibbonShape shape)
{
	shape.points = 0u;
	shape.rings = 0u;
	shape.vertices = 0u;
	shape.faces = 0u;
	shape.segment_info = 0u;
	const uint max_segments = uint(max(ribbon_params.max_segments, 0));
	if (r >= uint(max(extrude_params.ribbons, 0)) || r >= uint(max(ribbon_params.particles_per_segment, 0)) ||
	    r >= uint(ribbon_states.length()) || r >= uint(particle_states.length()) || max_segments < 2u)
		return false;
	const ParticleState state = particle_states[r];
	const ParticleRibbonState ring = ribbon_states[r];
	if (!prt_is_alive(state) || !ribbon_ring_has_trail(ring, prt_generation(state)))
		return false;
	const uint info = ring.segment_info;
	const uint points = min(min(ribbon_recorded(info), max_segments), uint(clamp(extrude_params.segments, 2, 256)));
	if (points < 2u)
		return false;
	const uint64_t C = uint64_t(extrude_ribbon_ring_vertices());
	const uint64_t rings = uint64_t(points - 1u) * uint64_t(extrude_ribbon_steps()) + 1ul;
	const uint64_t caps = uint64_t(extrude_ribbon_caps());
	const uint64_t vertices = rings * C + caps * (C + 1ul);
	const uint64_t faces = 2ul * C * (rings - 1ul) + caps * C;
	if (vertices > EXTRUDE_RIBBON_MAX_ELEMENTS || faces > EXTRUDE_RIBBON_MAX_ELEMENTS)
		return false;
	shape.points = points;
	shape.rings = uint(rings);
	shape.vertices = uint(vertices);
	shape.faces = uint(faces);
	shape.segment_info = info;
	return true;
}

uint extrude_ribbon_stride()
{
	return gl_NumWorkGroups.x * gl_WorkGroupSize.x;
}

#ifdef MAIN_EXTRUDE_RIBBON_PREPARE_BUFFERS
void MAIN_EXTRUDE_RIBBON_PREPARE_BUFFERS()
{
	const uint count = min(uint(max(extrude_params.ribbons, 0)), min(uint(first_face.length()), uint(first_vertex.length())));
	for (uint r = gl_GlobalInvocationID.x; r < count; r += extrude_ribbon_stride())
	{
		ExtrudeRibbonShape shape;
		extrude_ribbon_shape(r, shape);
		first_face[r] = shape.faces;
		first_vertex[r] = shape.vertices;
	}
}
#endif

#ifdef MAIN_EXTRUDE_RIBBON_PREPARE_BUFFERS_FINALIZE
shared uint64_t extrude_chunk_vertices[64];
shared uint64_t extrude_chunk_faces[64];

void MAIN_EXTRUDE_RIBBON_PREPARE_BUFFERS_FINALIZE()
{
	const uint t = gl_LocalInvocationID.x;
	const uint count = min(uint(max(extrude_params.ribbons, 0)), min(uint(first_face.length()), uint(first_vertex.length())));
	const uint chunk = (count + 63u) / 64u;
	const uint begin = min(t * chunk, count);
	const uint end = min(begin + chunk, count);
	uint64_t vertices = 0ul;
	uint64_t faces = 0ul;
	for (uint r = begin; r < end; r++)
	{
		vertices += uint64_t(first_vertex[r]);
		faces += uint64_t(first_face[r]);
	}
	extrude_chunk_vertices[t] = vertices;
	extrude_chunk_faces[t] = faces;
	barrier();
	if (t == 0u)
	{
		uint64_t v = 0ul;
		uint64_t f = 0ul;
		for (uint i = 0u; i < 64u; i++)
		{
			const uint64_t cv = extrude_chunk_vertices[i];
			const uint64_t cf = extrude_chunk_faces[i];
			extrude_chunk_vertices[i] = v;
			extrude_chunk_faces[i] = f;
			v += cv;
			f += cf;
		}
		// Indices are 32-bit words: a mesh past that cannot be made. It is declared as the
		// most a header holds, which no pool has room for, so that the pool refuses it and
		// the operator reports its output cut (an empty mesh would say nothing).
		const bool fits = v <= 0xFFFFFFFFul && 3ul * f <= 0xFFFFFFFFul;
		const uint mask = (uint(extrude_params.attribute_mask) | 1u) & ~(1u << GEO_UNCOPIED_ATTRIBUTE);
		geo_out_declare(fits ? uint(v) : 0xFFFFFFFFu, 1u, mask);
		for (uint s = 0u; s < GEOMETRY_MAX_SURFACES; s++)
			out_geometry.surface_triangle_count[s] = s != 0u ? 0u : (fits ? uint(f) : 0xFFFFFFFFu);
	}
	barrier();
	uint64_t v = extrude_chunk_vertices[t];
	uint64_t f = extrude_chunk_faces[t];
	for (uint r = begin; r < end; r++)
	{
		const uint cv = first_vertex[r];
		const uint cf = first_face[r];
		first_vertex[r] = uint(min(v, 0xFFFFFFFFul));
		first_face[r] = uint(min(f, 0xFFFFFFFFul));
		v += uint64_t(cv);
		f += uint64_t(cf);
	}
}
#endif

#ifdef MAIN_EXTRUDE_RIBBON
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>

// The names the injected texts expect.
VertexInput vtx_input;
ModifierFactor modifier_factor;
CoordinateSystemTrasforms cs_transforms;
GeometryExtrudeRibbonInputs gre_inputs;

// A unit vector across t (t of unit length), from the world axis least along it.
vec3 extrude_ribbon_across(vec3 t)
{
	const vec3 a = abs(t);
	const vec3 axis = a.x <= a.y && a.x <= a.z ? vec3(1.0, 0.0, 0.0) : (a.y <= a.z ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0));
	return normalize(cross(t, axis));
}

// Runs the chain on one generated vertex and stores it as output vertex o.
void extrude_ribbon_write_vertex(uint o, uint r, vec3 ribbon_point, vec3 position, vec3 normal, vec2 uv0, vec2 uv1,
                                 float progress, ParticleState state)
{
	const vec4 colour = unpackUnorm4x8(state.color);
	vtx_input.pos = position;
	vtx_input.normal = normal;
	vtx_input.color = colour;
	vtx_input.uv0 = uv0;
	vtx_input.uv1 = uv1;
	vtx_input.vLocalPos = vec4(position, 1.0);
	vtx_input.vCameraRelativeWorldPos = vec3(0.0);
	modifier_factor = modifier_factor_seed(position, int(o));
	modifier_factor.instance_id = int(r);
	modifier_factor.normal = normal;
	modifier_factor.color = colour;
	modifier_factor.custom = progress;
	modifier_factor.particle_age = state.age;
	modifier_factor.particle_lifetime = state.lifetime;
	modifier_factor.particle_generation = int(prt_generation(state));
	cs_transforms.mat_local_to_model = mat_identity();
	cs_transforms.mat_local_to_instance = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	gre_inputs.ribbon_position = ribbon_point;
	gre_inputs.extruded_position = position;
	gre_inputs.progress = progress;
	{
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	}
	geo_out_store_vec3(0u, o, vtx_input.pos);
	geo_out_store_vec3(1u, o, vtx_input.normal);
	geo_out_store_vec3(2u, o, vtx_input.color.xyz);
	geo_out_store_bits(3u, o, 0u, floatBitsToUint(vtx_input.uv0.x));
	geo_out_store_bits(3u, o, 1u, floatBitsToUint(vtx_input.uv0.y));
	geo_out_store_bits(4u, o, 0u, floatBitsToUint(vtx_input.uv1.x));
	geo_out_store_bits(4u, o, 1u, floatBitsToUint(vtx_input.uv1.y));
	geo_out_store_bits(6u, o, 0u, floatBitsToUint(extrude_params.export_factor != 0 ? modifier_factor.factor : progress));
	geo_out_store_bits(7u, o, 0u, r);
}

void extrude_ribbon_write_triangle(uint index_base, uint face, uint a, uint b, uint c)
{
	const uint i = index_base + 3u * face;
	out_indices.data[i] = a;
	out_indices.data[i + 1u] = b;
	out_indices.data[i + 2u] = c;
}

// One cap: centre and rim vertices from vertex v, faces from face f; winding facing
// along `outward`.
void extrude_ribbon_write_cap(uint r, uint v, uint f, uint index_base, vec3 centre, vec3 n, vec3 b, vec3 outward,
                              bool flip, float progress, float length_along, ParticleState state)
{
	const uint C = extrude_ribbon_ring_vertices();
	const float radius = extrude_params.crossection_diameter * 0.5;
	extrude_ribbon_write_vertex(v, r, centre, centre, outward, vec2(progress, 0.5), vec2(length_along, 0.5), progress,
	                            state);
	for (uint j = 0u; j < C; j++)
	{
		const float around = float(j) / float(C);
		const float angle = 6.28318530718 * around;
		const vec3 p = centre + radius * (cos(angle) * n + sin(angle) * b);
		extrude_ribbon_write_vertex(v + 1u + j, r, centre, p, outward, vec2(progress, around),
		                            vec2(length_along, around), progress, state);
		const uint j1 = (j + 1u) % C;
		if (flip)
			extrude_ribbon_write_triangle(index_base, f + j, v, v + 1u + j1, v + 1u + j);
		else
			extrude_ribbon_write_triangle(index_base, f + j, v, v + 1u + j, v + 1u + j1);
	}
}

void MAIN_EXTRUDE_RIBBON()
{
	if (!geo_out_placed())
		return;
	const uint total_vertices = out_geometry.vertex_count;
	const uint total_faces = out_geometry.surface_triangle_count[0];
	const uint index_base = geo_out_surface_first_index(0u);
	const uint count = min(uint(max(extrude_params.ribbons, 0)), min(uint(first_face.length()), uint(first_vertex.length())));
	const uint C = extrude_ribbon_ring_vertices();
	const uint D = extrude_ribbon_steps();
	const uint max_segments = uint(max(ribbon_params.max_segments, 2));
	const float radius = extrude_params.crossection_diameter * 0.5;

	for (uint r = gl_GlobalInvocationID.x; r < count; r += extrude_ribbon_stride())
	{
		ExtrudeRibbonShape shape;
		if (!extrude_ribbon_shape(r, shape))
			continue;
		const uint v0 = first_vertex[r];
		const uint f0 = first_face[r];
		if (uint64_t(v0) + uint64_t(shape.vertices) > uint64_t(total_vertices) ||
		    uint64_t(f0) + uint64_t(shape.faces) > uint64_t(total_faces))
			continue;
		const ParticleState state = particle_states[r];
		const uint R = shape.rings;

		vec3 t_prev = vec3(0.0, 1.0, 0.0);
		vec3 n = vec3(0.0);
		vec3 start_point = vec3(0.0), start_n = vec3(0.0), start_b = vec3(0.0), start_t = vec3(0.0);
		vec3 previous_point = vec3(0.0);
		float length_along = 0.0;
		for (uint k = 0u; k < R; k++)
		{
			vec3 tangent;
			float segment_t;
			const vec3 point = ribbon_curve_point(r, k, D, shape.segment_info, max_segments, tangent, segment_t);
			// A still particle has no direction: the previous one goes on.
			const float tl = length(tangent);
			const vec3 t = tl > 1e-12 ? tangent / tl : t_prev;
			if (k == 0u)
			{
				n = extrude_ribbon_across(t);
			}
			else
			{
				length_along += distance(point, previous_point);
				n = n - dot(n, t) * t;
				const float nl = length(n);
				n = nl > 1e-6 ? n / nl : extrude_ribbon_across(t);
			}
			const vec3 b = cross(t, n);
			const float progress = float(k) / float(R - 1u);
			for (uint j = 0u; j < C; j++)
			{
				const float around = float(j) / float(C);
				const float angle = 6.28318530718 * around;
				const vec3 radial = cos(angle) * n + sin(angle) * b;
				extrude_ribbon_write_vertex(v0 + k * C + j, r, point, point + radius * radial, radial,
				                            vec2(progress, around), vec2(length_along, around), progress, state);
				if (k + 1u < R)
				{
					const uint j1 = (j + 1u) % C;
					const uint a = v0 + k * C;
					const uint face = f0 + 2u * (k * C + j);
					extrude_ribbon_write_triangle(index_base, face, a + j, a + j1, a + C + j);
					extrude_ribbon_write_triangle(index_base, face + 1u, a + j1, a + C + j1, a + C + j);
				}
			}
			if (k == 0u)
			{
				start_point = point;
				start_n = n;
				start_b = b;
				start_t = t;
			}
			t_prev = t;
			previous_point = point;
			if (k + 1u == R)
			{
				uint v = v0 + R * C;
				uint f = f0 + 2u * C * (R - 1u);
				if (extrude_params.close_start_cap != 0)
				{
					extrude_ribbon_write_cap(r, v, f, index_base, start_point, start_n, start_b, -start_t, true, 0.0, 0.0,
					                         state);
					v += C + 1u;
					f += C;
				}
				if (extrude_params.close_end_cap != 0)
					extrude_ribbon_write_cap(r, v, f, index_base, point, n, b, t, false, 1.0, length_along, state);
			}
		}
	}
}
#endif

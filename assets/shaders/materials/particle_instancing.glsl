// What the particle renderers' vertex stages share: the container's buffers, the mesh
// block and the particle a vertex belongs to.
// - The built-in mesh holds `copies` copies of one shape of `vertices_per_copy`
//   vertices; instance i, copy c draws particle i x copies + c.
// - A particle outside the buffers, or not alive, gives no primitive: every vertex of
//   its copy lands on one point outside the clip volume.
// No version line: the including file sets it. Needs commons.glsl and
// particle_commons.glsl first.
#ifndef MATERIALS_PARTICLE_INSTANCING_GLSL
#define MATERIALS_PARTICLE_INSTANCING_GLSL

// "InstancedMeshParamsBuffer": 12 bytes for the instanced renderer, 20 for the blended
// one (its fragment stage reads the light count).
layout (std140, row_major) uniform InstancedMeshParamsBuffer
{
	float size;
	int   copies;
	int   vertices_per_copy;
#ifdef PARTICLE_MESH_PARAMS_LIGHTS
	int   material_index;
	int   light_count;
#endif
} mesh_params;

layout (std430) readonly buffer ParticlePositionsData
{
	float particle_positions[];
};

layout (std430) readonly buffer ParticlePrevPositionsData
{
	float particle_prev_positions[];
};

layout (std430) readonly buffer ParticleStatesData
{
	ParticleState particle_states[];
};

// The particle of a vertex: instance x copies + vertex / vertices_per_copy.
uint particle_of_vertex(uint vertex_id, uint instance)
{
	uint per_copy = uint(max(mesh_params.vertices_per_copy, 1));
	return instance * uint(max(mesh_params.copies, 0)) + vertex_id / per_copy;
}

// False for an index past the container's slots (slots past max particles were never
// born: the container's buffers start zeroed) and for a dead particle.
bool particle_drawn(uint particle)
{
	if (particle >= uint(particle_states.length()))
		return false;
	return prt_is_alive(particle_states[particle]);
}

vec3 particle_position(uint particle)
{
	uint at = particle * 3u;
	return vec3(particle_positions[at], particle_positions[at + 1u], particle_positions[at + 2u]);
}

vec4 particle_color(uint particle)
{
	return unpackUnorm4x8(particle_states[particle].color);
}

// Where a vertex of a particle that is not drawn goes: behind the far plane, the same
// point for the whole copy, so its triangles have no area.
const vec4 kParticleCulledClip = vec4(0.0, 0.0, 2.0, 1.0);

// The size as a finite scale that is never negative ("size" 0 or less: a point).
float particle_scale()
{
	float s = mesh_params.size;
	return (s > 0.0 && s < 1e30) ? s : 0.0;
}

#endif

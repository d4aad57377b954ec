// The ray-traced scene's per-entry records: where each submitted entry lies in the
// transformed data, and the parameter block of the transform and partitioning passes.
#ifndef RAYTRACE_SCENE_RECORDS_GLSL
#define RAYTRACE_SCENE_RECORDS_GLSL

// Where one submitted entry lies in the transformed data: 64 bytes per entry, entry i at
// byte 64 * i of "TransformedDataLocationBuffer". The partitioning writes them.
struct RaytraceLocation
{
	uint first_vertex;    // first vertex in "GeometryRaytrace" (vertex index)
	uint vertex_count;
	uint first_index;     // first index in "TransformedDataIndices"
	uint index_count;
	uint first_face;      // first face in "TransformedDataFaces"
	uint face_count;
	uint flags;           // RAYTRACE_LOCATION_* bits
	uint material_index;  // the frame material index of the entry's surface
	vec3 bounds_min;
	uint reserved0;
	vec3 bounds_max;
	uint reserved1;
};

// The entry is traced (reflections, transparency).
#define RAYTRACE_LOCATION_REFLECT 0x1u
// The entry is voxelized.
#define RAYTRACE_LOCATION_VOXELIZE 0x2u

// "TransformGeometryParamsBuffer": 144 bytes of CPU data. Each pass fills its own words;
// words a pass leaves unset are 0.
struct TransformGeometryParams
{
	uvec4 grid_setup;          // 0: 3 vertex indices per face, coarse-mark mip 2, grid 2x deeper than wide
	uint vertex_limit;         // 16: most transformed vertices (RT_PARTITION_VERTEX_LIMIT)
	uint list_limit;           // 20: most face-list words (RT_PARTITION_LIST_LIMIT)
	uint reserved24;           // 24
	uint reserved28;           // 28
	uint entry_index;          // 32: the scene's entry count when written
	uint surface_index;        // 36: surfaces of the object submitted before this one
	uint voxelize;             // 40
	uint raytrace;             // 44
	uint geometry_surface;     // 48: the surface's index in its geometry (submission)
	uint reserved52;           // 52
	uint material_index;       // 56
	uint has_normals;          // 60
	uint finalize;             // 64
	uint auto_bounds;          // 68
	uint reserved72;           // 72
	uint compute_bounds;       // 76
	vec4 bounds[4];            // 80: xyz a corner, w unused
};

#endif

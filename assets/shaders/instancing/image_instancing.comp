#version 460
// Image instancing: one candidate per grid cell, driven by five images.
// Rules (C++ twin: image_instancing_cell in instancing_image.cpp):
// - Cell id: column ix = id % rx, row iy = id / rx ("Replicas" rx x ry). Its uv is
//   ((ix + 0.5 + shift) / rx, (iy + 0.5) / ry), shift 0.5 on odd rows with the
//   "Even-Odd Offset Grid", else 0; the images are sampled there at mip 0 (v mirrored,
//   1 - v, for a texture stored bottom-up).
// - Position: ((u - 0.5) x Dx, (v - 0.5) x Dy) along the plane's two axes (YZ: Y and Z,
//   XZ: X and Z, XY: X and Y; "Dimmensions" Dx, Dy), plus the displacement along the
//   plane's normal axis k: "Displacement Factor"[k] x the displacement sample.
// - A sample is read as luminance (0.2126 r + 0.7152 g + 0.0722 b in r, g and b; alpha
//   kept) or as colour per its "... Sampling" (displacement: word 16, always luminance;
//   mask: always luminance), then clamped to 0 .. 1 when its "clip_01" is set, then
//   remapped to remap_from + (remap_to - remap_from) x value, every channel.
// - A mask sample at or below 0.5 spawns nothing; nor does a spawn factor at or below 0.
// - Scale = "Base Scale" + "Scale Factor" x scale sample; rotation (Euler, as the CPU's
//   matFromEulerDegrees) = ("Base Rotation" + "Rotation Factor" x rotation sample) x
//   180 degrees (the block holds degrees / 180); with "Align Rotation To Image" the
//   rotation turns about the plane's axes (local X, Y, Z = the plane's u, v and normal
//   axes), else about the world's. Transform = translation x rotation x scale.
// - Colour = mix(white, colour sample, "Color Factor"); hash = the cell id.
// - Instances take slots in claim order.
#define INSTANCE_PARAMS_WRITABLE
#include <shaders/instance_modifiers/instance_modifier_common.glsl>

layout (local_size_x = 64) in;

layout (std140) uniform ProcessInstanceModifiersParamsBuffer
{
	uint process_count;
};

struct ImageInstancingImage
{
	int flip_y;
	int clip_01;
	float remap_from;
	float remap_to;
};

layout (std140) uniform InstancingGeneratorParamsBuffer
{
	int reserved0;                // 0
	int scale_sampling;           // 4
	int rotation_sampling;        // 8
	int color_sampling;           // 12
	int displacement_sampling;    // 16
	int plane;                    // 20
	int grid_pattern;             // 24
	int align_rotation;           // 28
	vec2 dimensions;              // 32
	ivec2 replicas;               // 40
	vec4 base_scale;              // 48
	vec4 scale_factor;            // 64
	vec4 displacement_factor;     // 80
	vec4 base_rotation;           // 96
	vec4 rotation_factor;         // 112
	vec4 color_factor;            // 128
	ImageInstancingImage color_image;         // 144
	ImageInstancingImage scale_image;         // 160
	ImageInstancingImage displacement_image;  // 176
	ImageInstancingImage rotation_image;      // 192
	ImageInstancingImage mask_image;          // 208
} image_params;

uniform sampler2D sColorImage;
uniform sampler2D sScaleImage;
uniform sampler2D sRotationImage;
uniform sampler2D sDisplacementImage;
uniform sampler2D sMaskImage;

#ifdef INLINE_MODIFIERS_PARAMS_BLOCK
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
#endif

vec4 image_sample(sampler2D image, ImageInstancingImage block, int mode, vec2 uv)
{
	if (block.flip_y != 0)
		uv.y = 1.0 - uv.y;
	vec4 texel = textureLod(image, uv, 0.0);
	float l = dot(texel.rgb, vec3(0.2126, 0.7152, 0.0722));
	vec4 v = mode == 1 ? texel : vec4(l, l, l, texel.a);
	if (block.clip_01 != 0)
		v = clamp(v, 0.0, 1.0);
	return block.remap_from + (block.remap_to - block.remap_from) * v;
}

// The plane's u, v and normal axes as world axis indices.
ivec3 image_plane_axes()
{
	if (image_params.plane == 0)
		return ivec3(1, 2, 0);
	if (image_params.plane == 1)
		return ivec3(0, 2, 1);
	return ivec3(0, 1, 2);
}

void main()
{
	uint rx = uint(max(image_params.replicas.x, 1));
	uint ry = uint(max(image_params.replicas.y, 1));
	ivec3 axes = image_plane_axes();
	for (uint id = gl_GlobalInvocationID.x; id < process_count; id += instance_walk_stride())
	{
		uint ix = id % rx;
		uint iy = id / rx;
		float shift = (image_params.grid_pattern == 1 && (iy & 1u) != 0u) ? 0.5 : 0.0;
		vec2 uv = vec2((float(ix) + 0.5 + shift) / float(rx), (float(iy) + 0.5) / float(ry));

		vec4 mask = image_sample(sMaskImage, image_params.mask_image, 0, uv);
		if (!(mask.x > 0.5))
			continue;
		vec4 d = image_sample(sDisplacementImage, image_params.displacement_image, image_params.displacement_sampling, uv);
		vec3 p = vec3(0.0);
		p[axes.x] = (uv.x - 0.5) * image_params.dimensions.x;
		p[axes.y] = (uv.y - 0.5) * image_params.dimensions.y;
		p[axes.z] = image_params.displacement_factor[axes.z] * d[axes.z];

		ModifierFactor modifier_factor = modifier_factor_seed(p, int(id));
#ifdef INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#endif
		if (!(modifier_factor.factor > 0.0))
			continue;
		uint slot;
		if (!instance_claim(slot))
			break;

		vec4 s = image_sample(sScaleImage, image_params.scale_image, image_params.scale_sampling, uv);
		vec4 r = image_sample(sRotationImage, image_params.rotation_image, image_params.rotation_sampling, uv);
		vec4 c = image_sample(sColorImage, image_params.color_image, image_params.color_sampling, uv);
		vec3 scale = image_params.base_scale.xyz + image_params.scale_factor.xyz * s.xyz;
		vec3 angles = (image_params.base_rotation.xyz + image_params.rotation_factor.xyz * r.xyz) * 3.1415927;
		mat3 rotation = instance_euler_rotation(angles);
		if (image_params.align_rotation != 0)
		{
			// Local axis i is world axis axes[i]: the same turn about the plane's axes.
			mat3 world = mat3(0.0);
			for (int i = 0; i < 3; i++)
				for (int j = 0; j < 3; j++)
					world[axes[j]][axes[i]] = rotation[j][i];
			rotation = world;
		}
		mat3 m = rotation * mat3(scale.x, 0.0, 0.0, 0.0, scale.y, 0.0, 0.0, 0.0, scale.z);
		InstanceRecord instance;
		instance.m0 = vec4(m[0][0], m[1][0], m[2][0], p.x);
		instance.m1 = vec4(m[0][1], m[1][1], m[2][1], p.y);
		instance.m2 = vec4(m[0][2], m[1][2], m[2][2], p.z);
		instance.color = mix(vec4(1.0), c, image_params.color_factor.x);
		instance.hash = id;
		instance.card = 0u;

		modifier_factor = modifier_factor_seed(p, int(id));
		VertexInput vtx_input = instance_vertex_input(instance);
		CoordinateSystemTrasforms cs_transforms = instance_cs_transforms(instance);
#ifdef INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
#endif
		instance_store(slot, instance);
	}
}

#pragma once
// EvaluateAndStoreModifierFactor: the GPU pass with which a geometry component stores
// what a chain of modifier factors computes for each vertex of a geometry it made, in
// that vertex's Custom0 attribute.
// Contract with callers (the geometry components with a factor input, the subdivision
// component among them):
// - Call on the main thread while recording the frame, after ending your own pass's
//   command context. The pass opens and always ends a context of its own; what you
//   record next that binds the geometry's buffers waits for its writes (the access
//   tracking of the binds).
// - code is the block collect_modifier_code / collect_modifier_factor_code filled from
//   your factor input (a block with its error flag set should not be passed: its text is
//   what came before the error). Its parameter buffers are bound under their "VM" names.
// - Custom0 rule: vertex v's factor is stored as its 32 float bits in the word that the
//   geometry header gives Custom0 (builtin entry 6): offset + v x stride in the buffer
//   bound as "InVTXCustom0", the way vertex pulling reads attributes, so CPU meshes and
//   GPU-made meshes in the shared pool are both served (geomUpload gives a CPU mesh's
//   "VTXCustom0" its stride). Where the header gives Custom0 stride 0, nothing is
//   written: so for a pool mesh whose producer did not declare Custom0. A CPU mesh's
//   CPU copy of Custom0 does not see the stored factors; re-uploading it overwrites
//   them until the pass runs again. Readers take the bits back as a float
//   (modifier_factor.custom, the "custom" reads of vertex stages). Vertices past the
//   header's vertex count are not touched.
// - Each vertex is seeded as consumers seed their elements: modifier_factor from its
//   position (factor 1, element id v) with its normal, colour and Custom0 word;
//   vtx_input with its position, normal, colour and UVs; cs_transforms the identity (the
//   mesh's own space is the model and instance space).
// - A geometry without a "VTXCustom0" attribute is refused with an error naming it, and
//   nothing is recorded: the pass would otherwise write the shared fallback buffer bound
//   in its place and change every other geometry's default. A null geometry does nothing.
// - Programs: the pass's component program set, keyed by the define map that holds the
//   block's two texts; a key is built once (shaders/commons/evaluate_and_store_modifiers.comp
//   with GPU_THREADS_COUNT and the two INLINE_ texts) and kept until the device is reset,
//   also when the build fails: a failed program records nothing for that key again (until
//   hot reload mends it), and a changed text is a new key. The dispatch is fixed: 1024 x 1 x 1 groups of
//   64, every invocation walking the vertices by steps of GPU_THREADS_COUNT.
// - The failure of a key's program, for the caller's status: EvaluateAndStoreModifierFactorFailure.
#include <cstddef>
#include <string>

struct GeometryInformation;
struct ModifierCodeBlock;
struct ShaderProgram;

inline constexpr const char* kEvaluateAndStoreTemplate = "shaders/commons/evaluate_and_store_modifiers.comp";
inline constexpr const char* kEvaluateAndStoreParamsBinding = "EvaluateAndStoreModifierParamsBuffer";
inline constexpr const char* kEvaluateAndStoreScope = "EvaluateAndStoreModifierFactor";
inline constexpr const char* kEvaluateAndStoreThreads = "65536";
inline constexpr unsigned kEvaluateAndStoreGroups = 1024;

void EvaluateAndStoreModifierFactor(GeometryInformation* geometry, const ModifierCodeBlock& code);

// Empty while the program for the block's texts is usable (or not built yet); else the
// compiler's first message, or "Shader generated from modifiers could not be executed"
// when there is none.
std::string EvaluateAndStoreModifierFactorFailure(const ModifierCodeBlock& code);

// The program for the block's texts: the cached one, else built now and kept (a failed
// build too). EvaluateAndStoreModifierFactor takes its program from here.
ShaderProgram* evaluate_modifier_factor_program_for(const ModifierCodeBlock& code);
// The cache, for tests and the statistics: the program kept for these texts (null when
// none was built), the number of keys and the builds made so far in the run.
const ShaderProgram* evaluate_modifier_factor_program(const std::string& transform, const std::string& params);
size_t evaluate_modifier_factor_program_count();
size_t evaluate_modifier_factor_build_count();
// Tests: empties the cache (programs destroyed) and the build count.
void evaluate_modifier_factor_reset_for_tests();

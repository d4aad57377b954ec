#pragma once
// Which model formats the model importer accepts, and the checks a file passes before
// the import library sees a byte of it.
// - The format is recognised from the bytes alone (never from the file's name):
//   PLY ("ply" line), OFF ("OFF" first), LightWave ("FORM" chunk of LWOB, LWO2 or LXOB),
//   STL (binary: 84-byte header whose triangle count accounts for the exact size; text:
//   "solid" first) and OBJ (text whose first statement is an OBJ keyword). Anything
//   else is unknown.
// - model_format_check_layout reads what the file announces and refuses a file that
//   cannot hold it: PLY needs a complete header whose elements its remaining bytes hold
//   (binary: every element walked, lists included; text: one line per element with a
//   value for every property and list entry); OFF needs its counts on the line after
//   "OFF" and as many lines as they announce, each face of three or more corners, all of
//   them on its line and naming vertices the file has; LightWave's chunk must fit the file. Counts above 2^32 - 1 are refused (the
//   library reads them as 32-bit values). A polygon of more than kModelMaxPolygonCorners
//   corners is refused in every format: triangulating one takes time quadratic in its
//   size.
// The library allocates from announced counts before it reads the data they describe;
// these checks keep every allocation within a small multiple of the file's size. Plain
// functions on bytes; any thread.
#include <cstddef>
#include <cstdint>
#include <string>

enum class ModelFormat : int32_t { kUnknown = 0, kObj, kPly, kStl, kOff, kLwo };

inline constexpr uint64_t kModelMaxPolygonCorners = 1024;

ModelFormat model_format_recognise(const uint8_t* bytes, size_t size);
// The file extension under which the import library knows the format ("" for unknown).
const char* model_format_extension(ModelFormat format);
// "" when the file holds what it announces, else the reason it is refused.
std::string model_format_check_layout(ModelFormat format, const uint8_t* bytes, size_t size);

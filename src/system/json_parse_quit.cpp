#include "system/json_parse_quit.h"

#include <fmt/format.h>

#include <algorithm>

#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/log.h"
#include "system/quit_signal.h"

namespace {

using nlohmann::json;

// The library's own document builder, stopped at the start of an object or array once
// a quit signal came.
class DocumentHearingQuit {
 public:
  explicit DocumentHearingQuit(json& document) : dom_(document, true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) { return dom_.number_float(value, text); }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return !quit_signal_received() && dom_.start_object(size); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) { return !quit_signal_received() && dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
};

}  // namespace

bool json_parse_hearing_quit(const std::string& text, json& document) {
  DocumentHearingQuit builder(document);
  return json::sax_parse(text, &builder) && !quit_signal_received();
}

bool data_read_hearing_quit(const std::string& name, std::string& text) {
  text.clear();
  DataFile* stream = dataFileOpen(name);
  if (!stream) return false;
  constexpr size_t kPiece = size_t{4} << 20;
  const long long size = dataFileSize(stream);
  bool fits = size <= kDataFileLargestWhole;
  if (fits && size > 0) text.reserve(static_cast<size_t>(size) + 1);
  size_t piece = kPiece;
  size_t got = piece;
  while (fits && got == piece && !quit_signal_received()) {
    // No piece larger than what the file holds and a byte more to see its end, so a
    // small file is read without a buffer of a whole piece.
    const size_t at = text.size();
    piece = size >= 0 && at <= static_cast<size_t>(size) ? std::min(kPiece, static_cast<size_t>(size) - at + 1)
                                                         : kPiece;
    text.resize(at + piece);
    got = static_cast<size_t>(std::max(dataFileRead(stream, text.data() + at, static_cast<int>(piece)), 0));
    text.resize(at + got);
    fits = text.size() <= static_cast<size_t>(kDataFileLargestWhole);
  }
  dataFileClose(stream);
  if (!fits) {
    text = std::string();
    LOG_ERROR("LoadFile: Failed to find a file: %s", name.c_str());
    // Not a missing file: the saves that run by themselves leave it as it is.
    fileLoadMarkFailed(name, fmt::format("it holds more than the {0} bytes a file is read whole up to",
                                         kDataFileLargestWhole));
    return false;
  }
  return true;
}

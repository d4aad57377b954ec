#include "system/json_parse_quit.h"

#include <algorithm>
#include <memory>

#include "system/data_file.h"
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
  DataFile* stream = dataFileOpen(name);
  if (!stream) return false;
  // Pieces of 1 MB, appended: the text holds no more than the file (and the piece
  // buffer is touched only as far as the last read went).
  constexpr int kPiece = 1 << 20;
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  DataFileStatus status{};
  if (dataFileStat(name, &status) && status.size > 0) text.reserve(static_cast<size_t>(status.size));
  int got = kPiece;
  while (got == kPiece && !quit_signal_received()) {
    got = std::max(dataFileRead(stream, piece.get(), kPiece), 0);
    text.append(piece.get(), static_cast<size_t>(got));
  }
  dataFileClose(stream);
  return true;
}

#pragma once
// Parsing a large JSON text so that a quit signal (system/quit_signal.h) is heard: a
// file of some hundred megabytes takes seconds to parse.
// - json_parse_hearing_quit builds the document json::parse would (a malformed text
//   throws the same exceptions) and looks for a quit signal at the start of every
//   object and array; once one came it gives up and answers false, the document then
//   being incomplete.
// - data_read_hearing_quit reads an asset file (data_file.h) a few megabytes at a time,
//   giving up at a quit signal with the text it has so far. A file larger than the
//   whole-file readers take is refused with their line ("LoadFile: Failed to find a
//   file: <name>") before any of it is read, and so is one that grows past it while it is
//   read; either is marked as not loaded whole (file_load_status.h).
// Main thread or any other: both only read the signal's flag.
#include <nlohmann/json.hpp>
#include <string>

bool json_parse_hearing_quit(const std::string& text, nlohmann::json& document);
// False when the file cannot be opened (the asset layer has logged it) or is refused.
bool data_read_hearing_quit(const std::string& name, std::string& text);

#include "engine/api/shader/shader_preprocessor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "engine/api/shader/shader_source_cache.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

// State shared by the nested runs of one top-level call: the files and inline
// defines currently being expanded, so that a cycle is caught where it closes.
// One file a run read, with the version it read.
struct FileRead {
  std::string name;
  ShaderSourceStamp stamp;
};

struct RunContext {
  const ShaderDefines& defines;
  std::vector<std::string>& included;
  std::vector<std::string>& notes;
  std::vector<std::string> active_files;
  std::vector<std::string> active_inlines;
  bool quiet = false;  // read files without recording or reporting them, log nothing
  std::vector<FileRead>* reads = nullptr;  // when given, every file read is appended
};

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether `name` is one of the files being expanded, compared as the paths they name
// under the asset folder with "." and ".." steps resolved: a file that includes itself
// under another spelling ("./a.glsl", "x/../a.glsl") closes the same cycle, and would
// otherwise nest a level deeper with every spelling until the path grew too long.
bool being_expanded(const std::vector<std::string>& active_files, const std::string& name) {
  const std::filesystem::path target = std::filesystem::path(dataGetFullPath(name)).lexically_normal();
  return std::any_of(active_files.begin(), active_files.end(), [&](const std::string& file) {
    return std::filesystem::path(dataGetFullPath(file)).lexically_normal() == target;
  });
}

std::string chain_text(const std::vector<std::string>& chain, const std::string& closing) {
  std::string text;
  for (const std::string& item : chain) text += item + " -> ";
  return text + closing;
}

PreprocessResult run(const std::string& text, const std::string& current_path, RunContext& ctx);

// "#inline <NAME>": false when the run must stop.
bool handle_inline(const std::string& line, const std::string& current_path, int32_t& line_counter,
                   RunContext& ctx, PreprocessResult& out) {
  size_t open = line.find('<', 7);
  size_t close = open == std::string::npos ? std::string::npos : line.find('>', open + 1);
  auto value = ctx.defines.end();
  if (open != std::string::npos && close != std::string::npos)
    value = ctx.defines.find(line.substr(open + 1, close - open - 1));
  if (value == ctx.defines.end()) {
    // Nothing to paste. An empty line keeps the compiler's line numbers in step.
    out.text += "\n";
    ++line_counter;
    return true;
  }
  const std::string& name = value->first;
  if (contains(ctx.active_inlines, name)) {
    out.errors.push_back(fmt::format("Inline cycle: define <{0}> inlines itself ({1})", name,
                                     chain_text(ctx.active_inlines, name)));
    return false;
  }
  ctx.active_inlines.push_back(name);
  PreprocessResult nested = run(value->second, name, ctx);
  ctx.active_inlines.pop_back();
  out.errors.insert(out.errors.end(), nested.errors.begin(), nested.errors.end());
  if (!nested.ok) return false;
  out.text += fmt::format("// -- Inline define _{0}_ follows\n", name);
  out.text += nested.text;
  out.text += fmt::format("// -- Inline file _{0}_ done\n#line {1} \"{2}\"\n", name, line_counter,
                          current_path);
  ++line_counter;
  return true;
}

// "#include" and "#include_multiple": false when the run must stop.
bool handle_include(const std::string& line, const std::string& current_path,
                    const std::string& local_base, int32_t& line_counter, RunContext& ctx,
                    PreprocessResult& out) {
  std::string name;
  bool quoted = false;
  bool parsed = false;
  if (line.size() > 8) {
    size_t quote = line.find('"', 8);
    if (quote != std::string::npos) {
      size_t last = line.rfind('"');
      name = last > quote ? line.substr(quote + 1, last - quote - 1) : line.substr(quote + 1);
      quoted = parsed = true;
    } else {
      size_t open = line.find('<', 8);
      size_t close = line.rfind('>');
      if (open != std::string::npos && close != std::string::npos && close > open) {
        name = line.substr(open + 1, close - open - 1);
        parsed = true;
      }
    }
  }
  if (!parsed) {
    out.errors.push_back("Failed to parse #include line <" + line + ">\n");
    return false;
  }

  // A quoted name lies beside the file that holds it; in a text without a folder of its
  // own (a component's program, an inlined define) it is taken from the asset folder,
  // so that the included file's own quoted includes find its folder again.
  std::string resolved = quoted && !local_base.empty() ? local_base + "/" + name : name;
  if (contains(ctx.included, resolved) && !starts_with(line, "#include_multiple")) {
    out.text += "\n";  // already spliced; keeps the line numbers in step
    ++line_counter;
    return true;
  }
  if (being_expanded(ctx.active_files, resolved)) {
    out.errors.push_back(fmt::format("Include cycle: <{0}> includes itself ({1})", resolved,
                                     chain_text(ctx.active_files, resolved)));
    return false;
  }

  const std::string include_error = "    Failed to load include file <" + name + "> Base file:<" + current_path +
                                    "> Local base file:<" + local_base + ">";
  // Texts from project files (a custom modifier's or effect's program) reach this run:
  // a name leading out of the asset folder (through "..", as an absolute path or by a
  // link) is refused before anything is opened, so no file elsewhere is read or quoted
  // in the compiler's messages. Shipped shaders never need one.
  if (!dataIsInsideAssetFolder(resolved)) {
    out.errors.push_back("    Include file <" + name + "> leads out of the asset folder (as <" + resolved +
                         ">): refused. Base file:<" + current_path + ">");
    return false;
  }

  // Quietly: not recorded as used and not reported when missing (the read-ahead of a
  // build that will do both).
  std::string file_text;
  ShaderSourceStamp stamp;
  if (!shaderSourceRead(resolved, ctx.quiet, file_text, &stamp)) {
    out.errors.push_back(include_error);
    return false;
  }
  if (ctx.reads) ctx.reads->push_back({resolved, stamp});

  ctx.active_files.push_back(resolved);
  PreprocessResult nested = run(file_text, resolved, ctx);
  ctx.active_files.pop_back();
  out.errors.insert(out.errors.end(), nested.errors.begin(), nested.errors.end());
  if (!nested.ok) return false;

  out.text += fmt::format("// -- Include file {0} follows:\n#line 1 \"{1}\"\n", name, name);
  out.text += nested.text;
  out.text += fmt::format("// -- Include file {0} done\n#line {1} \"{2}\"\n", name, line_counter,
                          current_path);
  ++line_counter;
  ctx.included.push_back(resolved);
  return true;
}

PreprocessResult run(const std::string& text, const std::string& current_path, RunContext& ctx) {
  PreprocessResult out;
  size_t slash = current_path.rfind('/');
  std::string local_base = slash == std::string::npos ? std::string() : current_path.substr(0, slash);
  int32_t line_counter = 2;  // number of the line after the one being handled

  // The text counts up to its first zero byte, as a C string would.
  size_t end = std::min(text.size(), text.find('\0'));
  size_t pos = 0;
  while (pos < end) {
    size_t line_break = text.find('\n', pos);
    if (line_break == std::string::npos || line_break > end) line_break = end;
    size_t line_end = line_break;
    if (line_end > pos && text[line_end - 1] == '\r') --line_end;
    std::string line = text.substr(pos, line_end - pos);
    size_t next = line_break + 1;

    if (line.size() > kShaderMaxLineLength) {
      std::string rest = text.substr(pos, end - pos);
      if (!ctx.quiet)
        LOG_ERROR_AT("shaderPreprocessInclude", "Line too long!:%lld <%s>\\n",
                     static_cast<long long>(line.size()), rest.c_str());
      out.errors.push_back(fmt::format("Line too long!:{0} in <{1}>", line.size(), current_path));
      return out;
    }

    if (starts_with(line, "#note")) {
      line[0] = '/';
      line[1] = '/';
      if (line.size() > 6) ctx.notes.push_back(line.substr(5));
      out.text += line;
      out.text += "\n";
      ++line_counter;
    } else if (starts_with(line, "#inline")) {
      if (!handle_inline(line, current_path, line_counter, ctx, out)) return out;
    } else if (starts_with(line, "#include")) {
      if (!handle_include(line, current_path, local_base, line_counter, ctx, out)) return out;
    } else {
      out.text += line;
      out.text += "\n";
      ++line_counter;
    }
    pos = next;
  }
  out.ok = true;
  return out;
}

// Preprocessed template files, kept while every file they read is unchanged: a scene
// builds the same template with the same defines for every renderer's material, and
// reading and splicing its includes again each time is most of what adding one costs.
// A hit is still a read of the same files: outside quiet runs each is recorded as used
// again, as reading them afresh would. Only successful runs whose files could all be
// stamped are kept; a change the file watch reports drops them all.
struct KeptPreprocess {
  uint64_t generation = 0;
  std::vector<FileRead> reads;  // the template first, then its includes in read order
  std::string text;
  std::vector<std::string> included;
  std::vector<std::string> notes;
  bool dump = false;  // the text asks for its ".pp" dump
};

struct PreprocessKey {
  std::string full_path;  // the asset base is part of what the names mean
  ShaderDefines defines;
  auto operator<=>(const PreprocessKey&) const = default;
};

std::mutex g_kept_mutex;
std::map<PreprocessKey, KeptPreprocess> g_kept;

bool dump_requested(const std::string& text) {
  return text.find("#define DUMP_PREPROCESSED 1") != std::string::npos;
}

// The kept result for path and defines into result, included and notes (appended, as a
// run appends); false when there is none or it is stale.
bool kept_result(const std::string& path, const ShaderDefines& defines, bool quiet, PreprocessResult& result,
                 std::vector<std::string>& included, std::vector<std::string>& notes, bool& dump) {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    auto kept = g_kept.find(PreprocessKey{dataGetFullPath(path), defines});
    if (kept == g_kept.end()) return false;
    const KeptPreprocess& entry = kept->second;
    bool fresh = entry.generation == shaderSourceGeneration();
    for (size_t i = 0; fresh && i < entry.reads.size(); ++i)
      fresh = shaderSourceUnchanged(entry.reads[i].name, entry.reads[i].stamp);
    if (!fresh) {
      g_kept.erase(kept);
      return false;
    }
    result.text = entry.text;
    result.ok = true;
    included.insert(included.end(), entry.included.begin(), entry.included.end());
    notes.insert(notes.end(), entry.notes.begin(), entry.notes.end());
    dump = entry.dump;
    if (!quiet) {
      names.reserve(entry.reads.size());
      for (const FileRead& read : entry.reads) names.push_back(read.name);
    }
  }
  dataRecordUsedFiles(names);
  return true;
}

// Reads and preprocesses path as a fresh run, and keeps a successful result.
PreprocessResult fresh_result(const std::string& path, const ShaderDefines& defines, bool quiet,
                              std::vector<std::string>& included, std::vector<std::string>& notes, bool& read) {
  PreprocessResult result;
  const uint64_t generation = shaderSourceGeneration();
  std::vector<FileRead> reads(1);
  std::string text;
  read = shaderSourceRead(path, quiet, text, &reads[0].stamp);
  if (!read) return result;
  reads[0].name = path;
  const size_t included_before = included.size(), notes_before = notes.size();
  RunContext ctx{defines, included, notes, {path}, {}, quiet, &reads};
  result = run(text, path, ctx);
  if (!result.ok) return result;
  bool stamped = true;
  for (const FileRead& file : reads) stamped = stamped && file.stamp.valid;
  if (stamped) {
    KeptPreprocess entry{generation, std::move(reads), result.text,
                         std::vector<std::string>(included.begin() + static_cast<std::ptrdiff_t>(included_before),
                                                  included.end()),
                         std::vector<std::string>(notes.begin() + static_cast<std::ptrdiff_t>(notes_before),
                                                  notes.end()),
                         dump_requested(result.text)};
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    g_kept.insert_or_assign(PreprocessKey{dataGetFullPath(path), defines}, std::move(entry));
  }
  return result;
}

}  // namespace

PreprocessResult shaderPreprocessInclude(const std::string& text, const std::string& current_path,
                                         const ShaderDefines& defines,
                                         std::vector<std::string>& included,
                                         std::vector<std::string>& notes) {
  RunContext ctx{defines, included, notes, {current_path}, {}};
  return run(text, current_path, ctx);
}

PreprocessResult shaderLoadPreprocessInclude(const std::string& path, const ShaderDefines& defines,
                                             std::vector<std::string>& included,
                                             std::vector<std::string>& notes) {
  PreprocessResult result;
  bool dump = false;
  if (!kept_result(path, defines, false, result, included, notes, dump)) {
    bool read = false;
    result = fresh_result(path, defines, false, included, notes, read);
    if (!read) {
      LOG_ERROR("Failed to load shader file <%s>", path.c_str());
      return result;
    }
    if (!result.ok) {
      size_t slash = path.rfind('/');
      std::string base_path = slash == std::string::npos ? std::string() : path.substr(0, slash);
      std::string message = fmt::format("Failed to preprocess: <{0}> base path:<{1}>", path, base_path);
      LOG_ERROR("%s", message.c_str());
      EventLog::AddLine("%s", message.c_str());
      for (const std::string& error : result.errors) {
        LOG_ERROR("  %s", error.c_str());
        EventLog::AddLine("%s", error.c_str());
      }
      result.text.clear();
      return result;
    }
    dump = dump_requested(result.text);
  }

  if (dump) {
    std::string dump_name = dataGetFileName(path) + ".pp";
    LOG_INFO("Writing preprocessed shader source to <%s>", dump_name.c_str());
    if (FILE* f = std::fopen(dump_name.c_str(), "wb")) {
      std::fwrite(result.text.data(), 1, result.text.size(), f);
      std::fclose(f);
    } else {
      LOG_ERROR("Failed to write preprocessed shader source <%s>", dump_name.c_str());
    }
  }
  return result;
}

PreprocessResult shaderLoadPreprocessIncludeQuietly(const std::string& path, const ShaderDefines& defines,
                                                    std::vector<std::string>& included,
                                                    std::vector<std::string>& notes) {
  PreprocessResult result;
  bool dump = false;
  if (kept_result(path, defines, true, result, included, notes, dump)) return result;
  bool read = false;
  result = fresh_result(path, defines, true, included, notes, read);
  if (!result.ok) result.text.clear();
  return result;
}

std::string shaderFileTableText(const std::string& name, const std::string& path,
                                const std::vector<std::string>& included) {
  std::string text = fmt::format("0:<{0}><{1}>\n", name, path);
  for (size_t i = 0; i < included.size(); ++i) text += fmt::format("{0}:{1}\n", i, included[i]);
  return text;
}

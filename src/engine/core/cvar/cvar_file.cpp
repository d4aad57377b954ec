#include "engine/core/cvar/cvar_file.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_load_status.h"
#include "system/file_write.h"
#include "system/json_parse_quit.h"
#include "system/json_text_writer.h"
#include "system/log.h"
#include "system/quit_signal.h"
#include "system/save_failures.h"
#include "system/timer.h"

using nlohmann::json;

namespace {
constexpr int kTextureResourceType = 15;
// Deeper nesting than any real tree; keeps a hostile file from exhausting the stack.
constexpr int kMaxNodeDepth = 256;

// Curves made by the reader: variables do not own them and nothing else frees them,
// so they live here until the program ends.
std::vector<std::unique_ptr<CvarCurve>>& reader_curves() {
  static std::vector<std::unique_ptr<CvarCurve>> curves;
  return curves;
}

bool fits_int32(double d) { return d >= -2147483648.0 && d < 2147483648.0; }

// The stored kinds and flags ("type", "resource_type", "clip_01", a curve's
// "interpolation"): whole numbers. A float with a fraction is refused rather than cut,
// which would have the next save write another value than the file held.
bool is_int32(const json& j) {
  if (j.is_number_integer()) {
    if (j.is_number_unsigned()) return j.get<uint64_t>() <= 2147483647u;
    int64_t v = j.get<int64_t>();
    return v >= INT32_MIN && v <= INT32_MAX;
  }
  if (!j.is_number_float()) return false;
  const double d = j.get<double>();
  return std::trunc(d) == d && fits_int32(d);
}

// A branch colour as the writer stores it: "#" and four two-digit hexadecimal numbers.
bool is_branch_color(const std::string& text) {
  if (text.size() != 9 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool is_uuid(const json& j) {
  if (j.is_number_unsigned()) return true;
  if (j.is_number_integer()) return j.get<int64_t>() >= 0;
  return j.is_number_float() && j.get<double>() >= 0.0 && j.get<double>() < 18446744073709551616.0;
}

// How often the long walks of a file (validation, reading) look for a quit signal: in
// nodes and variables.
constexpr size_t kQuitPollEvery = 4096;

// A name as a message shows it: at most kShownNameBytes bytes (cut where no UTF-8
// sequence is split), then how long it is.
constexpr size_t kShownNameBytes = 64;
// A path as a message shows it: its first and last levels when it has more than this.
constexpr size_t kShownLevels = 8;

std::string shown_name(const std::string& name) {
  if (name.size() <= kShownNameBytes) return name;
  size_t cut = kShownNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "...(" + std::to_string(name.size()) + " bytes)";
}

// The place of a fault: the branch names from the top branch down joined with "/" (a
// child of the root, whose name is empty, reads "/globals"), then ":" and the
// variable's name when a variable is at fault.
std::string shown_place(const std::vector<const std::string*>& branches, const std::string* variable) {
  std::string text;
  const size_t n = branches.size();
  const size_t half = kShownLevels / 2;
  for (size_t i = 0; i < n; ++i) {
    if (n > kShownLevels && i == half) {
      text += "/...(" + std::to_string(n - 2 * half) + " more levels)...";
      i = n - half - 1;
      continue;
    }
    if (i > 0) text += '/';
    text += shown_name(*branches[i]);
  }
  if (variable) text += ":" + shown_name(*variable);
  return text;
}

// ---- Validation: the whole text is checked before anything is applied. ----

// The first fault is kept as "<what>, at <place>": what is wrong first, then where,
// shortened (shown_place), so that the line stays short whatever the file names. The
// place is made only for that line; the walk itself keeps pointers to the names.
class Validator {
 public:
  explicit Validator(bool hear_quit = false) : hear_quit_(hear_quit) {}

  std::string error;
  bool stopped = false;  // a quit signal came (heard only when asked to)

  bool Node(const json& j, int depth) {
    if (!Step()) return false;
    if (depth > kMaxNodeDepth) return Fail("branches nested too deeply");
    if (!j.is_object()) return Fail("a branch must be an object");
    if (!Require(j, "branch_name", &json::is_string, "a string")) return false;
    branches_.push_back(j["branch_name"].get_ptr<const std::string*>());
    const bool valid = NodeMembers(j, depth);
    if (valid) branches_.pop_back();  // a fault keeps its place for the line
    return valid;
  }

 private:
  bool NodeMembers(const json& j, int depth) {
    if (j.contains("open") && !j["open"].is_boolean()) return Fail("\"open\" must be a boolean");
    if (j.contains("color")) {
      if (!j["color"].is_string()) return Fail("\"color\" must be a string");
      if (!is_branch_color(j["color"].get<std::string>())) {
        std::string shown = j["color"].dump(-1, ' ', false, json::error_handler_t::replace);
        shown = shown_name(shown);
        return Fail("\"color\" " + shown + " is not \"#\" and eight hexadecimal digits");
      }
    }
    if (j.contains("variables")) {
      if (!j["variables"].is_array()) return Fail("\"variables\" must be an array");
      for (const json& v : j["variables"]) {
        if (!Step() || !Variable(v)) return false;
      }
    }
    if (j.contains("children")) {
      if (!j["children"].is_array()) return Fail("\"children\" must be an array");
      for (const json& c : j["children"]) {
        if (!Node(c, depth + 1)) return false;
      }
    }
    return true;
  }

  // Counts the work; false once a quit signal came (when heard).
  bool Step() {
    if (!hear_quit_ || ++steps_ % kQuitPollEvery != 0) return true;
    if (!quit_signal_received()) return true;
    stopped = true;
    error = "the program was asked to end";
    return false;
  }

  bool Fail(const std::string& what) {
    error = what + ", at <" + shown_place(branches_, variable_) + ">";
    return false;
  }

  bool Require(const json& j, const char* key, bool (json::*test)() const, const char* kind) {
    if (!j.contains(key) || !(j[key].*test)()) return Fail(std::string("\"") + key + "\" must be " + kind);
    return true;
  }

  // Values are kept as floats (whole numbers as 32-bit integers): a number beyond that
  // range is refused rather than turned into infinity or clamped.
  bool Number(const json& value, const char* key, bool null_ok = false, bool whole = false) {
    if (!value.contains(key)) return Fail(std::string("\"value\" lacks \"") + key + "\"");
    const json& n = value[key];
    if (null_ok && n.is_null()) return true;
    if (!n.is_number()) return Fail(std::string("\"") + key + "\" must be a number");
    const double d = n.get<double>();
    const bool in_range = whole ? fits_int32(std::trunc(d)) : std::fabs(d) <= FLT_MAX;
    if (!in_range) return Fail(std::string("\"") + key + "\" is out of range: " + n.dump());
    return true;
  }

  bool Variable(const json& v) {
    if (!v.is_object()) return Fail("a variable must be an object");
    if (!Require(v, "name", &json::is_string, "a string")) return false;
    variable_ = v["name"].get_ptr<const std::string*>();
    const bool valid = VariableMembers(v);
    if (valid) variable_ = nullptr;
    return valid;
  }

  bool VariableMembers(const json& v) {
    if (!v.contains("type") || !is_int32(v["type"])) return Fail("\"type\" must be an integer");
    if (v.contains("graph_exposed") && !v["graph_exposed"].is_boolean()) {
      return Fail("\"graph_exposed\" must be a boolean");
    }
    if (v.contains("uuid") && !is_uuid(v["uuid"])) return Fail("\"uuid\" must be an unsigned integer");
    int type = static_cast<int>(v["type"].get<double>());
    if (type == CvarTypeButton) return true;  // buttons store no value
    bool known = type >= CvarTypeFloat && type <= CvarTypeText && type != 3;
    if (!known) return Fail("unknown variable type " + std::to_string(type));
    if (!v.contains("value") || !v["value"].is_object()) return Fail("\"value\" must be an object");
    const json& value = v["value"];
    switch (type) {
      case CvarTypeFloat:
      case CvarTypeInt:
      case CvarTypeChoice:
      case CvarTypeBool:
        if (value.contains("v") && value["v"].is_boolean()) return true;
        return Number(value, "v", false, type == CvarTypeInt || type == CvarTypeChoice);
      case CvarTypeColor:
        return Number(value, "r") && Number(value, "g") && Number(value, "b") && Number(value, "a");
      case CvarTypeVec3:
        return Number(value, "x", true) && Number(value, "y", true) && Number(value, "z", true);
      case CvarTypeVec2:
        return Number(value, "x", true) && Number(value, "y", true);
      case CvarTypeCurve:
        return Curve(value);
      case CvarTypeMaterial:
        return Require(value, "material_name", &json::is_string, "a string");
      case CvarTypeText:
        return Require(value, "text", &json::is_string, "a string");
      case CvarTypeResource: {
        if (!Require(value, "resource_name", &json::is_string, "a string")) return false;
        if (!value.contains("resource_type") || !is_int32(value["resource_type"])) {
          return Fail("\"resource_type\" must be an integer");
        }
        if (!value.contains("texture")) return true;
        const json& texture = value["texture"];
        if (!texture.is_object()) return Fail("\"texture\" must be an object");
        if (!texture.contains("clip_01") || !is_int32(texture["clip_01"])) {
          return Fail("\"clip_01\" must be an integer");
        }
        return Number(texture, "remap_from") && Number(texture, "remap_to");
      }
    }
    return true;
  }

  bool Curve(const json& value) {
    if (!value.contains("keys")) return true;
    if (!value["keys"].is_array()) return Fail("\"keys\" must be an array");
    if (!value.contains("interpolation") || !is_int32(value["interpolation"])) {
      return Fail("\"interpolation\" must be an integer");
    }
    for (const json& key : value["keys"]) {
      if (!key.is_object()) return Fail("a curve key must be an object");
      if (!Number(key, "x") || !Number(key, "y")) return false;
    }
    return true;
  }

  bool hear_quit_;
  size_t steps_ = 0;
  // Where the walk is: the names of the branches from the top down, and the variable
  // being checked (null between variables). They point into the document.
  std::vector<const std::string*> branches_;
  const std::string* variable_ = nullptr;
};

// ---- Reading validated values. ----

float number(const json& j) {
  if (j.is_boolean()) return j.get<bool>() ? 1.0f : 0.0f;
  if (j.is_number()) return static_cast<float>(j.get<double>());
  return 0.0f;  // a null coordinate reads as 0
}

int32_t integer(const json& j) {
  if (!j.is_number()) return 0;
  if (j.is_number_integer()) return static_cast<int32_t>(j.get<int64_t>());
  double d = std::trunc(j.get<double>());
  return fits_int32(d) ? static_cast<int32_t>(d) : 0;
}

int32_t float_to_int(float f) {
  double d = std::trunc(static_cast<double>(f));
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

uint64_t uuid_of(const json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer()) return static_cast<uint64_t>(j.get<int64_t>());
  return static_cast<uint64_t>(j.get<double>());
}

int hex_pair(const std::string& text, size_t offset) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (offset + 2 > text.size()) return 0;
  int hi = digit(text[offset]), lo = digit(text[offset + 1]);
  return (hi < 0 || lo < 0) ? 0 : hi * 16 + lo;
}

void spread_scalar(Cvar* e, float v) {
  e->value[0] = v;
  if (e->type == CvarTypeVec3) e->value[1] = e->value[2] = v;
  if (e->type == CvarTypeVec2) e->value[1] = v;
}

void read_texture_options(Cvar* v, const json& value) {
  int32_t resource_type = integer(value["resource_type"]);
  if (resource_type == kTextureResourceType && value.contains("texture")) {
    const json& texture = value["texture"];
    v->clip_01 = integer(texture["clip_01"]);
    v->remap_from = number(texture["remap_from"]);
    v->remap_to = number(texture["remap_to"]);
  } else {
    v->clip_01 = 0;
    v->remap_from = 0.0f;
    v->remap_to = 1.0f;
  }
}

// Keeps the scalar's text as the file wrote it, for messages that name the value.
void remember_file_text(Cvar* e, const json& v) {
  e->file_text = v.is_number() ? v.dump() : std::string();
  e->file_value = e->value[0];
}

// The same for each component of a vector or colour ({"x", "y", ...} in `keys`).
void remember_file_texts(Cvar* e, const json& value, std::initializer_list<const char*> keys) {
  int component = 0;
  for (const char* key : keys) {
    const json& v = value[key];
    std::string text = v.is_number() ? v.dump() : std::string();
    if (component == 0) {
      e->file_text = std::move(text);
      e->file_value = e->value[0];
    } else {
      e->file_text_rest[component - 1] = std::move(text);
      e->file_value_rest[component - 1] = e->value[component];
    }
    ++component;
  }
}

void read_into_existing(Cvar* e, int type, const json& value) {
  switch (type) {
    case CvarTypeFloat:
    case CvarTypeBool:
      spread_scalar(e, number(value["v"]));
      remember_file_text(e, value["v"]);
      break;
    case CvarTypeInt:
    case CvarTypeChoice:
      e->value[0] = number(value["v"]);
      remember_file_text(e, value["v"]);
      break;
    case CvarTypeColor:
      e->value[0] = number(value["r"]);
      e->value[1] = number(value["g"]);
      e->value[2] = number(value["b"]);
      e->value[3] = number(value["a"]);
      remember_file_texts(e, value, {"r", "g", "b", "a"});
      break;
    case CvarTypeVec3:
      e->value[0] = number(value["x"]);
      e->value[1] = number(value["y"]);
      e->value[2] = number(value["z"]);
      remember_file_texts(e, value, {"x", "y", "z"});
      break;
    case CvarTypeVec2:
      e->value[0] = number(value["x"]);
      e->value[1] = number(value["y"]);
      remember_file_texts(e, value, {"x", "y"});
      break;
    case CvarTypeCurve:
      e->curve = CvarCurveFromJson(value);  // the old curve stays with its owner
      break;
    case CvarTypeMaterial:
      e->material_name = value["material_name"].get<std::string>();
      e->material = e->root_material ? cvar_find_material(e->root_material, e->material_name) : nullptr;
      break;
    case CvarTypeResource:
      e->text = value["resource_name"].get<std::string>();
      read_texture_options(e, value);
      break;
    case CvarTypeText:
      e->text = value["text"].get<std::string>();
      break;
    default:
      break;  // buttons: nothing but uuid and exposure
  }
}

// A stored name nobody registered: a heap-owned variable registered with the stored
// value as its default, then marked stale. Buttons create nothing.
void create_stale(CvarTreeNode* w, const std::string& name, int type, uint64_t uuid,
                  bool exposed, const json& v) {
  if (type == CvarTypeButton) return;
  const json& value = v["value"];
  Cvar* c = w->AdoptVariable(new Cvar());
  c->uuid = uuid;
  c->graph_exposed = exposed;
  switch (type) {
    case CvarTypeFloat:
      CvarTreeRegisterFloat(c, name, number(value["v"]), 0.0f, 1.0f, CvarTreeTargetNode, w);
      break;
    case CvarTypeInt:
      CvarTreeRegisterInt(c, name, float_to_int(number(value["v"])), CvarTreeTargetNode, w);
      break;
    case CvarTypeColor: {
      float rgba[4] = {number(value["r"]), number(value["g"]), number(value["b"]),
                       number(value["a"])};
      CvarTreeRegisterColor(c, name, rgba, CvarTreeTargetNode, w);
      break;
    }
    case CvarTypeVec3: {
      float xyz[3] = {number(value["x"]), number(value["y"]), number(value["z"])};
      CvarTreeRegisterVec3(c, name, xyz, CvarTreeTargetNode, w);
      break;
    }
    case CvarTypeChoice:
      CvarTreeRegisterChoice(c, name, nullptr, float_to_int(number(value["v"])),
                             CvarTreeTargetNode, w);
      break;
    case CvarTypeCurve:
      CvarTreeRegisterCurve(c, name, CvarCurveFromJson(value), CvarTreeTargetNode, w);
      break;
    case CvarTypeMaterial:
      CvarTreeRegisterMaterial(c, name, nullptr, CvarTreeTargetNode, w);
      c->material_name = value["material_name"].get<std::string>();
      break;
    case CvarTypeBool:
      CvarTreeRegisterBool(c, name, number(value["v"]), CvarTreeTargetNode, w);
      break;
    case CvarTypeResource:
      CvarTreeRegisterResource(c, name, value["resource_name"].get<std::string>(),
                               integer(value["resource_type"]), CvarTreeTargetNode, w);
      read_texture_options(c, value);
      break;
    case CvarTypeVec2:
      CvarTreeRegisterVec2(c, name, number(value["x"]), number(value["y"]), CvarTreeTargetNode, w);
      break;
    case CvarTypeText:
      CvarTreeRegisterText(c, name, value["text"].get<std::string>(), CvarTreeTargetNode, w);
      break;
    default:
      w->DestroyVariable(c);
      return;
  }
  c->stale = true;
}

void read_variable(CvarTreeNode* w, const json& v) {
  static const json kEmpty = json::object();
  std::string name = v["name"].get<std::string>();
  int type = integer(v["type"]);
  bool exposed = v.contains("graph_exposed") && v["graph_exposed"].get<bool>();
  uint64_t uuid = v.contains("uuid") ? uuid_of(v["uuid"]) : 0;
  const json& value = v.contains("value") ? v["value"] : kEmpty;
  Cvar* e = CvarTreeFindVariable(name, w);
  if (!e) {
    create_stale(w, name, type, uuid, exposed, v);
    return;
  }
  // Display-only variables are never written, and a stored one (an older or hand-edited
  // file) is not taken either: they always show what their owner gives them.
  if (e->unsaved) return;
  if (type != e->type) {
    LOG_WARNING_AT("operator ()", "Mismatch loaded variable type %d vs existing %d for variable %s",
                   type, e->type, name.c_str());
  }
  e->uuid = uuid;
  e->graph_exposed = exposed;
  read_into_existing(e, type, value);
}

// The node reader (CvarTreeNodeFromJson) over a validated document. A branch's child
// branches are found through one map of its children's names made per branch read, and
// its variables through the branch's name index, so that a branch of n children or
// variables reads in time proportional to n. With `hear_quit` it stops at a quit
// signal, leaving what it has read in place.
class NodeReader {
 public:
  explicit NodeReader(bool hear_quit) : hear_quit_(hear_quit) {}

  bool stopped() const { return stopped_; }

  // Reads j into branch, or into the child of that name (made when missing) unless
  // depth is 0 and the names match; answers the branch read into.
  CvarTreeNode* Read(CvarTreeNode* branch, const json& j, int depth) {
    const std::string& name = j["branch_name"].get_ref<const std::string&>();
    if (depth == 0 && name == branch->name) {
      Fill(branch, j);
      return branch;
    }
    CvarTreeNode* w = CvarTreePushBranch(name, CvarTreeTargetNode, branch);
    Fill(w, j);
    CvarTreePopBranch();
    return w;
  }

 private:
  // A node's open flag, colour, variables and children, read into the branch. The
  // cursor rests on each child while it is read, as pushing it would leave it.
  void Fill(CvarTreeNode* w, const json& j) {
    w->open = j.contains("open") && j["open"].get<bool>();
    static const std::string kNoColor = "#00000000";
    const std::string& color = j.contains("color") ? j["color"].get_ref<const std::string&>() : kNoColor;
    for (int i = 0; i < 4; ++i) w->color[i] = static_cast<float>(hex_pair(color, 1 + 2 * i)) / 255.0f;

    if (j.contains("variables")) {
      for (const json& v : j["variables"]) {
        if (Stop()) return;
        read_variable(w, v);
      }
    }
    if (!j.contains("children")) return;
    // The first child of each name, as CvarTreeFindChild answers; the keys are the
    // children's own names, which nothing renames while the file is read.
    std::unordered_map<std::string_view, CvarTreeNode*> children;
    children.reserve(w->children.size() + j["children"].size());
    for (CvarTreeNode* child : w->children) children.emplace(child->name, child);
    for (const json& c : j["children"]) {
      if (Stop()) return;
      const std::string& name = c["branch_name"].get_ref<const std::string&>();
      auto found = children.find(name);
      CvarTreeNode* child = found != children.end() ? found->second : nullptr;
      if (!child) {
        child = new CvarTreeNode(name, w);
        w->AdoptChild(child);
        w->children.push_back(child);
        children.emplace(child->name, child);
      }
      CvarTreeCurrentBranch = child;
      Fill(child, c);
      CvarTreeCurrentBranch = w;
    }
  }

  // Counts the work; true once a quit signal came (when heard).
  bool Stop() {
    if (stopped_) return true;
    if (!hear_quit_ || ++steps_ % kQuitPollEvery != 0) return false;
    stopped_ = quit_signal_received();
    return stopped_;
  }

  bool hear_quit_;
  bool stopped_ = false;
  size_t steps_ = 0;
};

// ---- Writing. ----

// Non-finite values would be written as null, which no reader takes for a number.
double widened(float f) { return std::isfinite(f) ? static_cast<double>(f) : 0.0; }

// Buttons (and anything not registered) store no "value".
bool stores_value(int type) {
  switch (type) {
    case CvarTypeFloat:
    case CvarTypeInt:
    case CvarTypeChoice:
    case CvarTypeBool:
    case CvarTypeColor:
    case CvarTypeVec3:
    case CvarTypeCurve:
    case CvarTypeMaterial:
    case CvarTypeResource:
    case CvarTypeVec2:
    case CvarTypeText:
      return true;
    default:
      return false;
  }
}

void write_number(JsonTextWriter& w, const char* key, float value) {
  w.Key(key);
  w.Double(widened(value));
}

void write_curve(JsonTextWriter& w, const CvarCurve& curve) {
  w.BeginObject();
  w.Key("interpolation");
  w.Int(curve.interpolation);
  if (!curve.points.empty()) {
    w.Key("keys");
    w.BeginArray();
    for (const CvarCurvePoint& p : curve.points) {
      w.BeginObject();
      write_number(w, "x", p.x);
      write_number(w, "y", p.y);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

// The "value" object of a variable whose type stores one; members in key order.
void write_value(JsonTextWriter& w, const Cvar& v) {
  if (v.type == CvarTypeCurve && v.curve) {
    write_curve(w, *v.curve);
    return;
  }
  w.BeginObject();
  switch (v.type) {
    case CvarTypeFloat:
    case CvarTypeBool:
      write_number(w, "v", v.value[0]);
      break;
    case CvarTypeInt:
    case CvarTypeChoice:
      // The reader takes 32-bit integers only, and the float nearest to the largest one
      // is 2^31: written as it is, a file holding 2147483647 would not read back.
      w.Key("v");
      w.Double(std::clamp(widened(v.value[0]), -2147483648.0, 2147483647.0));
      break;
    case CvarTypeColor:
      write_number(w, "a", v.value[3]);
      write_number(w, "b", v.value[2]);
      write_number(w, "g", v.value[1]);
      write_number(w, "r", v.value[0]);
      break;
    case CvarTypeVec3:
      write_number(w, "x", v.value[0]);
      write_number(w, "y", v.value[1]);
      write_number(w, "z", v.value[2]);
      break;
    case CvarTypeVec2:
      write_number(w, "x", v.value[0]);
      write_number(w, "y", v.value[1]);
      break;
    case CvarTypeMaterial:
      w.Key("material_name");
      w.String(v.material ? cvar_material_name(v.material) : v.material_name);
      break;
    case CvarTypeResource:
      w.Key("resource_name");
      w.String(v.text);
      w.Key("resource_type");
      w.Int(v.resource_type);
      if (v.resource_type == kTextureResourceType) {
        w.Key("texture");
        w.BeginObject();
        w.Key("clip_01");
        w.Int(v.clip_01);
        write_number(w, "remap_from", v.remap_from);
        write_number(w, "remap_to", v.remap_to);
        w.EndObject();
      }
      break;
    case CvarTypeText:
      w.Key("text");
      w.String(v.text);
      break;
    default:
      break;  // a curve variable without a curve: an empty object
  }
  w.EndObject();
}

void write_variable(JsonTextWriter& w, const Cvar& v) {
  w.BeginObject();
  if (v.graph_exposed) {
    w.Key("graph_exposed");
    w.Bool(true);
  }
  w.Key("name");
  w.String(v.name);
  w.Key("type");
  w.Int(v.type);
  if (v.uuid != 0) {
    w.Key("uuid");
    w.Uint(v.uuid);
  }
  if (stores_value(v.type)) {
    w.Key("value");
    write_value(w, v);
  }
  w.EndObject();
}

// What loads stopped at a quit signal had parsed, never freed (see CvarTreeLoad).
std::vector<json>& abandoned_documents() {
  static auto* documents = new std::vector<json>();
  return *documents;
}

CvarTreeNode* target_branch(int target, CvarTreeNode* node) {
  return target == CvarTreeTargetRoot ? CvarTreeGetRoot() : target == CvarTreeTargetNode ? node : CvarTreeCurrentBranch;
}

// Checks a parsed document and reads it into the branch; on failure `problem` says what
// is wrong (also logged) and the result is null, or the branch when the failure came
// half-way. With `hear_quit`, a quit signal stops checking or reading (`stopped` is
// then set, nothing is logged and the result is null).
CvarTreeNode* load_document(const json& parsed, CvarTreeNode* branch, const std::string& source, bool hear_quit,
                            std::string& problem, bool& stopped) {
  Validator validator(hear_quit);
  if (!validator.Node(parsed, 0)) {
    stopped = validator.stopped;
    problem = validator.error;
    if (!stopped) LOG_ERROR("Malformed cvar file <%s>: %s", source.c_str(), validator.error.c_str());
    return nullptr;
  }
  // The reader walks the cursor through the branches it fills; it is put back after.
  ScopedCvarBranch cursor(CvarTreeCurrentBranch);
  NodeReader reader(hear_quit);
  try {
    reader.Read(branch, parsed, 0);
  } catch (const std::exception& e) {
    // Not expected after validation; reported rather than let through.
    LOG_ERROR("Failed to read cvar file <%s>: %s", source.c_str(), e.what());
    problem = e.what();
  }
  if (reader.stopped()) {
    stopped = true;
    problem = "the program was asked to end";
    return nullptr;
  }
  return branch;
}

bool is_absolute(const std::string& path) {
  return (!path.empty() && path[0] == '/') || path.find(":\\") != std::string::npos ||
         path.find(":/") != std::string::npos;
}
}  // namespace

CvarTreeNode* CvarTreeLoad(const std::string& path) {
  ScopedTimer timer("CvarTreeLoad");
  std::string full = dataGetFullPath(path);
  LOG_INFO("Loading cvar tree from <%s>", full.c_str());
  // Reading, parsing, checking and reading into the tree stop at a quit signal: a file
  // of a million variables takes seconds.
  std::string text;
  if (!data_read_hearing_quit(path, text)) {
    LOG_ERROR("Failed to load cvar file <%s>", path.c_str());
    return nullptr;
  }
  // The text ends at its first zero byte, as a C string read whole would.
  text.resize(std::strlen(text.c_str()));
  std::string problem;
  // A text read only in part (a quit signal came) is not parsed.
  bool stopped = quit_signal_received();
  CvarTreeNode* root = nullptr;
  if (!stopped) {
    json parsed;
    try {
      stopped = !json_parse_hearing_quit(text, parsed);
    } catch (const std::exception& e) {
      LOG_ERROR("Malformed cvar file <%s>: %s", full.c_str(), e.what());
      problem = std::string("not valid JSON: ") + e.what();
    }
    text = std::string();
    stopped = stopped || quit_signal_received();
    if (!stopped && problem.empty()) {
      root = load_document(parsed, CvarTreeGetRoot(), full, true, problem, stopped);
    }
    // Freeing a document of a million variables takes a while of its own: the program
    // is ending, so it is left as it is.
    if (stopped) abandoned_documents().push_back(std::move(parsed));
  }
  if (stopped) {
    // The program ends; a tree held in part must never be saved over the file.
    LOG_WARNING("Loading the cvar tree <%s> stopped: the program was asked to end", path.c_str());
    fileLoadMarkFailed(path, "its loading was stopped: the program was asked to end");
    return nullptr;
  }
  // Whatever of the file was not taken would be lost by an unattended save.
  if (!problem.empty()) fileLoadMarkFailed(path, problem);
  return root;
}

CvarTreeNode* CvarTreeLoadFromString(const std::string& text, int target, CvarTreeNode* node,
                                     const std::string& source) {
  CvarTreeNode* branch = target_branch(target, node);
  if (!branch) {
    LOG_ERROR("No branch to read cvar text <%s> into", source.c_str());
    return nullptr;
  }
  json parsed;
  try {
    parsed = json::parse(text);
  } catch (const std::exception& e) {
    LOG_ERROR("Malformed cvar file <%s>: %s", source.c_str(), e.what());
    return nullptr;
  }
  std::string problem;
  bool stopped = false;
  return load_document(parsed, branch, source, false, problem, stopped);
}

bool CvarTreeValidateJson(const json& j, std::string& error) {
  Validator validator;
  if (validator.Node(j, 0)) return true;
  error = validator.error;
  return false;
}

CvarTreeNode* CvarTreeNodeFromJson(CvarTreeNode* branch, const json& j, int depth) {
  return NodeReader(false).Read(branch, j, depth);
}

void CvarTreeNodeWrite(JsonTextWriter& w, CvarTreeNode* branch) {
  if (!branch || !branch->saved) {
    w.String("");
    return;
  }
  w.BeginObject();
  w.Key("branch_name");
  w.String(branch->name);
  const auto saved_child = [](const CvarTreeNode* c) { return c->saved; };
  if (std::any_of(branch->children.begin(), branch->children.end(), saved_child)) {
    w.Key("children");
    w.BeginArray();
    for (CvarTreeNode* c : branch->children) {
      if (c->saved) CvarTreeNodeWrite(w, c);
    }
    w.EndArray();
  }
  w.Key("color");
  w.String(branch->ColorToHex());
  w.Key("open");
  w.Bool(branch->open);
  const auto stored = [](const Cvar* v) { return !v->unsaved; };
  if (std::any_of(branch->variables.begin(), branch->variables.end(), stored)) {
    w.Key("variables");
    w.BeginArray();
    for (const Cvar* v : branch->variables) {
      if (!v->unsaved) write_variable(w, *v);
    }
    w.EndArray();
  }
  w.EndObject();
}

std::string CvarTreeNodeToText(CvarTreeNode* branch) {
  // Texts that are not valid UTF-8 are written with replacement characters.
  std::string text;
  JsonTextWriter writer(&text, 2, json::error_handler_t::replace);
  CvarTreeNodeWrite(writer, branch);
  return text;
}

bool CvarTreeSave(CvarTreeNode* branch, const std::string& path) {
  if (!app_is_editor()) return true;  // player mode never writes variables
  std::string full = is_absolute(path) ? path : dataGetFullPath(path);
  std::string text = CvarTreeNodeToText(branch);
  LOG_INFO("Saving cvar tree node <%s> to <%s>", branch ? branch->name.c_str() : "",
           full.c_str());
  const FileWriteStatus written = dataWriteFileAtomic(full, text);
  switch (written.result) {
    case FileWriteResult::Ok:
      return true;
    case FileWriteResult::OpenFailed:
      LOG_ERROR("Failed to open file. Aborting <%s>: %s", full.c_str(), written.reason().c_str());
      break;
    case FileWriteResult::WriteFailed:
    default:
      LOG_ERROR("Failed to write cvar tree file <%s>: %s; the previous file is kept", full.c_str(),
                written.reason().c_str());
      break;
  }
  save_failure_note(full);
  return false;
}

CvarCurve* CvarCurveFromJson(const json& j) {
  auto curve = std::make_unique<CvarCurve>();
  curve->points.clear();
  if (!j.is_object() || !j.contains("keys") || !j["keys"].is_array()) {
    curve->points = {{0.0f, 0.0f}, {1.0f, 0.0f}};
  } else {
    for (const json& key : j["keys"]) {
      if (!key.is_object()) continue;
      curve->points.push_back({key.contains("x") ? number(key["x"]) : 0.0f,
                               key.contains("y") ? number(key["y"]) : 0.0f});
    }
    if (j.contains("interpolation")) curve->interpolation = integer(j["interpolation"]);
  }
  reader_curves().push_back(std::move(curve));
  return reader_curves().back().get();
}

#pragma once
// Whether a saved graph.json still holds everything a loaded one held.
// - Component "id"s and output ids are the ids of the run that wrote the file, so both
//   sides are compared after every output id is replaced by "<component uuid>#<index
//   of the output>" (in "outputs" and in every input's links, the single-link form
//   "output" included) and the component ids are dropped.
// - Only the components and child groups of the top level are compared: a project's
//   root takes its own name and uuid.
// - Arrays of named objects (components, inputs, variables) are matched by name, any
//   other array element by element; numbers compare as doubles.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace graph_compare {

using nlohmann::json;

inline void collect_outputs(const json& group, std::map<uint64_t, std::string>& names) {
  if (group.contains("components")) {
    for (const json& c : group["components"]) {
      if (!c.contains("outputs")) continue;
      const std::string uuid = c.contains("uuid") ? c["uuid"].dump() : "?";
      for (size_t i = 0; i < c["outputs"].size(); ++i) {
        names[c["outputs"][i]["id"].get<uint64_t>()] = uuid + "#" + std::to_string(i);
      }
    }
  }
  if (group.contains("groups")) {
    for (const json& child : group["groups"]) collect_outputs(child, names);
  }
}

inline json output_name(const json& id, const std::map<uint64_t, std::string>& names) {
  auto found = names.find(id.get<uint64_t>());
  return found == names.end() ? json("dead") : json(found->second);
}

inline json canonical_group(json group, const std::map<uint64_t, std::string>& names) {
  if (group.contains("components")) {
    for (json& c : group["components"]) {
      c.erase("id");
      if (c.contains("outputs")) {
        for (json& o : c["outputs"]) o["id"] = output_name(o["id"], names);
      }
      if (!c.contains("inputs")) continue;
      for (json& input : c["inputs"]) {
        json links = json::array();
        if (input.contains("output")) links.push_back(output_name(input["output"], names));
        if (input.contains("outputs")) {
          for (const json& id : input["outputs"]) links.push_back(output_name(id, names));
        }
        input.erase("output");
        input.erase("outputs");
        if (!links.empty()) input["outputs"] = links;
      }
    }
  }
  if (group.contains("groups")) {
    for (json& child : group["groups"]) child = canonical_group(child, names);
  }
  return group;
}

// The top level's components and groups with run-independent ids.
inline json canonical(const json& top) {
  std::map<uint64_t, std::string> names;
  collect_outputs(top, names);
  json canonical_top = canonical_group(top, names);
  json out = json::object();
  for (const char* key : {"components", "groups"}) {
    if (canonical_top.contains(key)) out[key] = canonical_top[key];
  }
  return out;
}

inline bool named_array(const json& array) {
  if (!array.is_array() || array.empty()) return false;
  for (const json& e : array) {
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) return false;
  }
  return true;
}

// Empty when `saved` holds all of `kept`, else where it does not.
inline std::string missing(const json& saved, const json& kept, const std::string& at) {
  if (kept.is_number() && saved.is_number()) {
    return saved.get<double>() == kept.get<double>() ? "" : at + ": " + saved.dump() + " for " + kept.dump();
  }
  if (kept.is_object()) {
    if (!saved.is_object()) return at + ": not an object";
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (!saved.contains(it.key())) return at + "/" + it.key() + ": lost";
      std::string why = missing(saved[it.key()], it.value(), at + "/" + it.key());
      if (!why.empty()) return why;
    }
    return "";
  }
  if (named_array(kept)) {
    if (!saved.is_array()) return at + ": not an array";
    for (const json& e : kept) {
      const std::string name = e["name"].get<std::string>();
      const json* match = nullptr;
      for (const json& s : saved) {
        if (s.is_object() && s.contains("name") && s["name"] == e["name"]) match = &s;
      }
      if (!match) return at + "[" + name + "]: lost";
      std::string why = missing(*match, e, at + "[" + name + "]");
      if (!why.empty()) return why;
    }
    return "";
  }
  if (kept.is_array()) {
    if (!saved.is_array() || saved.size() != kept.size()) return at + ": " + saved.dump() + " for " + kept.dump();
    for (size_t i = 0; i < kept.size(); ++i) {
      std::string why = missing(saved[i], kept[i], at + "[" + std::to_string(i) + "]");
      if (!why.empty()) return why;
    }
    return "";
  }
  return saved == kept ? "" : at + ": " + saved.dump() + " for " + kept.dump();
}

// The saved graph holds every key and value of the loaded one.
inline ::testing::AssertionResult keeps_everything(const json& loaded, const json& saved) {
  std::string why = missing(canonical(saved), canonical(loaded), "");
  if (why.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why << "\nsaved:\n" << saved.dump(1);
}

}  // namespace graph_compare

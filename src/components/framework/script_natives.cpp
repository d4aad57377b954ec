/*
 * Lets scripts print values, build sample containers, and read or write component variables.
 * Registration copies one table of names and functions into the machine's root table; when called,
 * a function finds `this` in stack slot 1 and the script's arguments from slot 2. The component
 * functions turn a run-time id into a component of the current root group, follow a path through
 * its variable tree, then find a variable by name. Returning 1 hands the value on top of the stack
 * to the script, and returning 0 hands back nothing.
 */
#include "components/framework/script_natives.h"

#include <cstdio>
#include <string>

#include "system/script/script.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "system/log.h"

namespace {

bool is_integer(ScriptMachine* vm, int64_t idx) { return scriptGetType(vm, idx) == SCRIPT_TYPE_INTEGER; }
bool is_string(ScriptMachine* vm, int64_t idx) { return scriptGetType(vm, idx) == SCRIPT_TYPE_STRING; }
// Both numeric types pass, so a script may write a coordinate as 1 as well as 1.0.
bool is_number(ScriptMachine* vm, int64_t idx) {
  const int32_t type = scriptGetType(vm, idx);
  return type == SCRIPT_TYPE_INTEGER || type == SCRIPT_TYPE_FLOAT;
}

// Copies the text by its length, so the result no longer depends on the machine's stack. A failed
// read gives an empty string.
std::string string_at(ScriptMachine* vm, int64_t idx) {
  const char* text = nullptr;
  size_t length = 0;
  if (!scriptGetString(vm, idx, &text, &length)) return {};
  return std::string(text, length);
}

// The component with that run-time id in the current project; ids beyond 32 bits name none.
EngineComponent* component_by_id(int64_t id) {
  // The range is checked before the cast because narrowing could turn a foreign id into a valid
  // one: 4294967301 is 2^32 + 5 and would become 5.
  if (!CurrentRoot || id < INT32_MIN || id > INT32_MAX) return nullptr;
  return find_component_by_id(CurrentRoot, static_cast<int32_t>(id));
}

// The first of the branch's own variables with that name, ignoring ASCII case (through
// the branch's name index: a script may look up every frame in a large branch).
Cvar* find_variable(CvarTreeNode* branch, const std::string& name) { return CvarTreeFindVariable(name, branch); }

// Types handled as up to four floats. Bool and int are excluded: the getter returns them under the
// single key "v", and the setter leaves them unchanged.
bool is_vector_type(int32_t type) {
  return type == CvarTypeFloat || type == CvarTypeColor || type == CvarTypeVec3 || type == CvarTypeVec2;
}

// The called function is always a native one: the tag stands for it.
void print_type_tags(ScriptMachine* vm) {
  std::printf("type of:%d, %d\n", static_cast<int>(SCRIPT_TYPE_NATIVECLOSURE), static_cast<int>(scriptGetType(vm, 1)));
}

// Expects the table on top of the stack. Once key and value are pushed the table sits at -3;
// scriptNewSlot takes both off again, so several of these calls can follow one another.
void set_slot_integer(ScriptMachine* vm, const char* key, int64_t value) {
  scriptPushString(vm, key, -1);
  scriptPushInteger(vm, value);
  scriptNewSlot(vm, -3, false);
}

void set_slot_float(ScriptMachine* vm, const char* key, float value) {
  scriptPushString(vm, key, -1);
  scriptPushFloat(vm, value);
  scriptNewSlot(vm, -3, false);
}

void set_slot_string(ScriptMachine* vm, const char* key, const std::string& value) {
  scriptPushString(vm, key, -1);
  scriptPushString(vm, value.data(), static_cast<int64_t>(value.size()));
  scriptNewSlot(vm, -3, false);
}

// Leaves a new table as the result, so a script that gets no match can still test for keys.
int64_t return_empty_table(ScriptMachine* vm) {
  scriptNewTable(vm);
  return 1;
}

// `this` counts as argument 1, so print_args(5) prints two entries and returns 2. A type outside
// the switch, such as a bool, raises a script error after part of the line is already printed.
int64_t print_args(ScriptMachine* vm) {
  const int64_t count = scriptGetTop(vm);
  for (int64_t i = 1; i <= count; ++i) {
    std::printf("arg %d is ", static_cast<int>(i));
    switch (scriptGetType(vm, i)) {
      case SCRIPT_TYPE_NULL: std::printf("null"); break;
      case SCRIPT_TYPE_INTEGER: std::printf("integer"); break;
      case SCRIPT_TYPE_FLOAT: std::printf("float"); break;
      case SCRIPT_TYPE_STRING: std::printf("string"); break;
      case SCRIPT_TYPE_TABLE: std::printf("table"); break;
      case SCRIPT_TYPE_ARRAY: std::printf("array"); break;
      case SCRIPT_TYPE_CLOSURE: std::printf("closure(function)"); break;
      case SCRIPT_TYPE_NATIVECLOSURE: std::printf("native closure(C function)"); break;
      default: return scriptThrowError(vm, "invalid param");
    }
  }
  std::printf("\n");
  scriptPushInteger(vm, count);
  return 1;
}

// The array starts with 22 elements, of which index 10 is set to 1. The two appends then land at
// indices 22 and 23, so the script receives 24 elements.
int64_t test_array(ScriptMachine* vm) {
  std::printf("test_array\n");
  scriptNewArray(vm, 22);
  scriptPushInteger(vm, 10);
  scriptPushInteger(vm, 1);
  scriptSet(vm, -3);
  scriptPushInteger(vm, 12);
  scriptArrayAppend(vm, -2);
  scriptPushString(vm, "some string", -1);
  scriptArrayAppend(vm, -2);
  return 1;
}

int64_t test_map(ScriptMachine* vm) {
  std::printf("test_map\n");
  scriptNewTable(vm);
  set_slot_integer(vm, "key", 1);
  set_slot_string(vm, "key2", "value");
  return 1;
}

// A wrong argument count returns the integer -1, whereas a non-integer id or an unknown component
// returns an empty table. Callers must therefore check the result's type before they read "id",
// "name" or "type".
int64_t eng_get_component_by_id(ScriptMachine* vm) {
  std::printf("test_component\n");
  const int64_t count = scriptGetTop(vm);
  if (count != 2) {
    std::printf("wonr number of args:%d\n", static_cast<int>(count));
    scriptPushInteger(vm, -1);
    return 1;
  }
  if (!is_integer(vm, 2)) {
    print_type_tags(vm);
    return return_empty_table(vm);
  }
  int64_t id = 0;
  scriptGetInteger(vm, 2, &id);
  // Created before the lookup, so the early return for an unknown component already has its empty
  // table on top.
  scriptNewTable(vm);
  EngineComponent* component = component_by_id(id);
  if (!component) return 1;
  set_slot_integer(vm, "id", id);
  set_slot_string(vm, "name", component->name);
  set_slot_integer(vm, "type", component->type_index);
  return 1;
}

int64_t eng_get_component_type_name(ScriptMachine* vm) {
  const int64_t count = scriptGetTop(vm);
  if (count != 2) {
    std::printf("wonr number of args:%d\n", static_cast<int>(count));
    scriptPushString(vm, "", 0);
    return 1;
  }
  int64_t index = -1;
  // A non-integer argument leaves index at -1, so the range check below answers it with the same
  // empty string as an index outside the type table.
  if (is_integer(vm, 2)) scriptGetInteger(vm, 2, &index);
  if (index < 0 || index >= kComponentTypeCount) {
    scriptPushString(vm, "", 0);
    return 1;
  }
  const std::string& type_name = ComponentTypeRegistry[index].type_name;
  scriptPushString(vm, type_name.data(), static_cast<int64_t>(type_name.size()));
  return 1;
}

// Takes (component_id, path, name), which makes four with `this`. The result's keys depend on the
// variable's type: "v" for a bool or int, "vX" to "vW" for vector types. A wrong count gives -1
// and a failed lookup an empty table.
int64_t eng_get_component_cvar_by_path(ScriptMachine* vm) {
  std::printf("SQ:%s\n", "test_get_component_cvar_by_path");
  const int64_t count = scriptGetTop(vm);
  if (count != 4) {
    std::printf("Wrong number of args: %d. Syntax (component_id, path, name)\n", static_cast<int>(count));
    scriptPushInteger(vm, -1);
    return 1;
  }
  if (!is_integer(vm, 2) || !is_string(vm, 3) || !is_string(vm, 4)) {
    print_type_tags(vm);
    return return_empty_table(vm);
  }
  int64_t id = 0;
  scriptGetInteger(vm, 2, &id);
  const std::string path = string_at(vm, 3);
  const std::string name = string_at(vm, 4);
  EngineComponent* component = component_by_id(id);
  CvarTreeNode* top = component ? component->GetVariablesNode() : nullptr;
  // The path names the component's own branch first (unlike the setter's).
  CvarTreeNode* branch = top ? CvarTreeFindByPath(path, top) : nullptr;
  // Covers both an unknown component and an unknown path, without a log line; only a missing
  // variable in an existing branch is logged.
  if (!branch) return return_empty_table(vm);
  Cvar* variable = find_variable(branch, name);
  if (!variable) {
    LOG_WARNING_AT("test_get_component_cvar_by_path", "No variable %s found at path %s for component %d",
                   name.c_str(), path.c_str(), static_cast<int>(id));
    return return_empty_table(vm);
  }
  scriptNewTable(vm);
  // Values are stored as floats whatever the type, so a bool is read against 0.5 and an int is cut
  // towards zero.
  if (variable->type == CvarTypeBool) {
    scriptPushString(vm, "v", -1);
    scriptPushBool(vm, variable->value[0] > 0.5f);
    scriptNewSlot(vm, -3, false);
  } else if (variable->type == CvarTypeInt) {
    set_slot_integer(vm, "v", static_cast<int64_t>(variable->value[0]));
  } else if (is_vector_type(variable->type)) {
    // All four keys are set even for a Vec2, so scripts can read them without knowing the exact
    // type.
    set_slot_float(vm, "vX", variable->value[0]);
    set_slot_float(vm, "vY", variable->value[1]);
    set_slot_float(vm, "vZ", variable->value[2]);
    set_slot_float(vm, "vW", variable->value[3]);
  } else {
    // Other types, such as text, cannot be read this way and come back as 0.0.
    set_slot_float(vm, "v", 0.0f);
  }
  return 1;
}

// Takes (component_id, path, name, mask, x, y, z, w) and needs at least x, hence six with `this`.
// It returns nothing, so a script cannot tell from the result whether a value was written.
int64_t eng_set_component_cvar_by_path_vec(ScriptMachine* vm) {
  std::printf("SQ:%s\n", "test_set_component_cvar_by_path_vec");
  const int64_t count = scriptGetTop(vm);
  if (count < 6) {
    std::printf("Wrong number of args: %d. Syntax (component_id, path, name, mask, x, y, z, w)\n",
                static_cast<int>(count));
    return 0;
  }
  if (!is_integer(vm, 2) || !is_string(vm, 3) || !is_string(vm, 4) || !is_integer(vm, 5)) return 0;
  int64_t id = 0, mask = 0;
  scriptGetInteger(vm, 2, &id);
  scriptGetInteger(vm, 5, &mask);
  const std::string path = string_at(vm, 3);
  const std::string name = string_at(vm, 4);
  float xyzw[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    const int64_t at = 6 + i;
    if (at <= count && is_number(vm, at)) {
      scriptGetFloat(vm, at, &xyzw[i]);
    } else {
      // Clears the bit of a coordinate that is absent or not a number, so its zero is never
      // written. With mask 15 and only x and y given, bits 2 and 3 go and mask becomes 3.
      mask &= ~(int64_t{1} << i);
    }
  }
  EngineComponent* component = component_by_id(id);
  CvarTreeNode* top = component ? component->GetVariablesNode() : nullptr;
  if (!top) return 0;
  // The given path is relative to the component's own branch; empty names that branch.
  const std::string full_path = path.empty() ? component->name : component->name + "/" + path;
  // For a component named "Cam", the script's path "a/b" is looked up as "Cam/a/b"; the getter
  // expects the script to write that full form itself.
  CvarTreeNode* branch = CvarTreeFindByPath(full_path, top);
  if (!branch) return 0;
  Cvar* variable = find_variable(branch, name);
  if (!variable) {
    LOG_WARNING_AT("test_set_component_cvar_by_path_vec", "No variable %s found at path %s for component %d",
                   name.c_str(), path.c_str(), static_cast<int>(id));
    return 0;
  }
  if (!is_vector_type(variable->type)) return 0;
  for (int i = 0; i < 4; ++i) {
    // Bit 0 stands for x and bit 3 for w. Mask 5 writes x and z and keeps the present y and w.
    if (mask & (int64_t{1} << i)) variable->value[i] = xyzw[i];
  }
  return 0;
}

struct Native {
  const char* name;
  ScriptNativeFn fn;
};

// An entry added here is registered by the loop below with no other change; the string is the name
// scripts call.
constexpr Native kNatives[] = {
    {"print_args", print_args},
    {"test_array", test_array},
    {"test_map", test_map},
    {"eng_get_component_by_id", eng_get_component_by_id},
    {"eng_get_component_type_name", eng_get_component_type_name},
    {"eng_get_component_cvar_by_path", eng_get_component_cvar_by_path},
    {"eng_set_component_cvar_by_path_vec", eng_set_component_cvar_by_path_vec},
};

}  // namespace

// Each pass pushes the root table and pops it again, so the stack ends as it began. It must run on
// each newly opened machine, before the script's top level can call these functions.
void script_register_natives(ScriptMachine* vm) {
  for (const Native& native : kNatives) {
    scriptPushRootTable(vm);
    scriptPushString(vm, native.name, -1);
    scriptNewClosure(vm, native.fn, native.name);
    scriptNewSlot(vm, -3, false);
    scriptPop(vm, 1);
  }
}

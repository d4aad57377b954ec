// The stack facade as the script component drives it: opening, registering native
// functions, compiling, running the top level and the named callbacks, ticking; and what
// native functions see of their arguments and how they raise errors.
#include <gtest/gtest.h>

#include <string>

#include "script_fixture.h"

namespace {

struct Output {
  std::string out;
  std::string err;
};

void print_out(ScriptMachine* vm, const char* text, size_t n) {
  static_cast<Output*>(scriptGetUserPointer(vm))->out.append(text, n);
}
void print_err(ScriptMachine* vm, const char* text, size_t n) {
  static_cast<Output*>(scriptGetUserPointer(vm))->err.append(text, n);
}

// Describes its arguments as type tags and values; returns the argument count, this
// included; a boolean argument raises "invalid param".
int64_t describe_args(ScriptMachine* vm) {
  Output* o = static_cast<Output*>(scriptGetUserPointer(vm));
  const int64_t count = scriptGetTop(vm);
  for (int64_t i = 1; i <= count; ++i) {
    const int32_t type = scriptGetType(vm, i);
    if (type == SCRIPT_TYPE_BOOL) return scriptThrowError(vm, "invalid param");
    o->out += std::string(scriptTypeName(type)) + "(";
    int64_t integer;
    float number;
    const char* text;
    size_t length;
    if (type == SCRIPT_TYPE_INTEGER && scriptGetInteger(vm, i, &integer)) o->out += std::to_string(integer);
    if (type == SCRIPT_TYPE_FLOAT && scriptGetFloat(vm, i, &number)) o->out += std::to_string(number);
    if (type == SCRIPT_TYPE_STRING && scriptGetString(vm, i, &text, &length)) o->out.append(text, length);
    o->out += ")";
  }
  scriptPushInteger(vm, count);
  return 1;
}

// A table {id = <argument>, name = "n"}; an empty table for a non-integer; -1 for a wrong
// argument count.
int64_t make_table(ScriptMachine* vm) {
  if (scriptGetTop(vm) != 2) {
    scriptPushInteger(vm, -1);
    return 1;
  }
  int64_t id = 0;
  const bool is_integer = scriptGetType(vm, 2) == SCRIPT_TYPE_INTEGER && scriptGetInteger(vm, 2, &id);
  scriptNewTable(vm);
  if (!is_integer) return 1;
  scriptPushString(vm, "id", -1);
  scriptPushInteger(vm, id);
  scriptNewSlot(vm, -3, false);
  scriptPushString(vm, "name", -1);
  scriptPushString(vm, "n", -1);
  scriptNewSlot(vm, -3, false);
  return 1;
}

// 22 nulls with the integer 1 at index 10, then 12 and "some string" appended.
int64_t make_array(ScriptMachine* vm) {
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

int64_t returns_nothing(ScriptMachine*) { return 0; }

void register_native(ScriptMachine* vm, const char* name, ScriptNativeFn fn) {
  scriptPushRootTable(vm);
  scriptPushString(vm, name, -1);
  scriptNewClosure(vm, fn, nullptr);
  scriptNewSlot(vm, -3, false);
  scriptPop(vm, 1);
}

// Opens a machine as the component rebuilds one when its script changes.
ScriptMachine* open_like_the_component(Output* output) {
  ScriptMachine* vm = scriptOpen(1024);
  scriptSetUserPointer(vm, output);
  scriptSetPrintFunc(vm, print_out, print_err);
  scriptPushRootTable(vm);
  scriptRegisterMathLib(vm);
  scriptRegisterStringLib(vm);
  scriptPop(vm, 1);
  scriptSetErrorHandlers(vm);
  scriptEnableDebugInfo(vm, true);
  register_native(vm, "describe_args", describe_args);
  register_native(vm, "make_table", make_table);
  register_native(vm, "make_array", make_array);
  register_native(vm, "returns_nothing", returns_nothing);
  return vm;
}

// Looks `name` up in the root table and calls it with the root table as this and the
// values `push_args` pushes, errors not raised; pops what it pushed.
template <class PushArgs>
bool call_root(ScriptMachine* vm, const char* name, int64_t nargs, PushArgs push_args) {
  scriptPushRootTable(vm);
  scriptPushString(vm, name, -1);
  const bool found = scriptGet(vm, -2);
  scriptPushRootTable(vm);
  push_args();
  const bool ok = scriptCall(vm, 1 + nargs, false, false);
  scriptPop(vm, found ? 2 : 1);
  return ok;
}

TEST(ScriptFacade, RebuildRunsTopLevelThenFooWithTheScriptThenOnReload) {
  Output o;
  ScriptMachine* vm = open_like_the_component(&o);
  const std::string script = R"(
    print("top ");
    function foo(script) { print("foo:" + typeof script + " "); if (!("again" in getroottable())) { ::again <- 1; script(); } }
    function on_reload(n) { print("reload:" + n); }
  )";
  ASSERT_TRUE(scriptCompileBuffer(vm, script.data(), static_cast<int64_t>(script.size()), "function", true));
  scriptPushRootTable(vm);
  ASSERT_TRUE(scriptCall(vm, 1, false, false));
  ASSERT_EQ(scriptGetTop(vm), 1);  // the compiled function stays
  ASSERT_EQ(scriptGetType(vm, 1), SCRIPT_TYPE_CLOSURE);
  // foo(compiled): root table, "foo", get, root table as this, a copy of the compiled function.
  scriptPushRootTable(vm);
  scriptPushString(vm, "foo", -1);
  ASSERT_TRUE(scriptGet(vm, -2));
  scriptPushRootTable(vm);
  scriptPush(vm, 1);
  EXPECT_TRUE(scriptCall(vm, 2, false, false));
  scriptPop(vm, 2);
  EXPECT_TRUE(call_root(vm, "on_reload", 1, [&] { scriptPushInteger(vm, 120); }));
  // foo ran the script again (its top level printed once more), with itself as this.
  EXPECT_EQ(o.out, "top foo:function top reload:120");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(scriptGetTop(vm), 1);
  scriptClose(vm);
}

TEST(ScriptFacade, NativesSeeTheirArgumentsAndRaise) {
  Output o;
  ScriptMachine* vm = open_like_the_component(&o);
  const std::string script = R"(
    print(" -> " + describe_args(1, 2.5, "s") + "\n");
    try { describe_args(true); } catch (e) { print("raised: " + e + "\n"); }
    local t = make_table(7);
    print(t.id + t.name + " " + make_table("x").len() + " " + make_table() + "\n");
    local a = make_array();
    print(a.len() + " " + a[10] + " " + a[0] + " " + a[22] + " " + a[23] + "\n");
    print(returns_nothing() + "\n");
  )";
  ASSERT_TRUE(scriptCompileBuffer(vm, script.data(), -1, "function", true));
  scriptPushRootTable(vm);
  ASSERT_TRUE(scriptCall(vm, 1, false, true)) << o.err;
  EXPECT_EQ(o.out,
            "table()integer(1)float(2.500000)string(s) -> 4\n"
            "table()raised: invalid param\n"
            "7n 0 -1\n"
            "24 1 null 12 some string\n"
            "null\n");
  scriptPop(vm, 1);
  EXPECT_EQ(scriptGetTop(vm), 0);
  scriptClose(vm);
}

TEST(ScriptFacade, TicksCallOnTickWithTwoFloatsAndLeaveTheStackAsItWas) {
  Output o;
  ScriptMachine* vm = open_like_the_component(&o);
  const std::string script = "function on_tick(t, dt) { print(t + \"/\" + dt + \" \"); }";
  ASSERT_TRUE(scriptCompileBuffer(vm, script.data(), -1, "function", true));
  scriptPushRootTable(vm);
  ASSERT_TRUE(scriptCall(vm, 1, false, false));
  scriptPop(vm, 1);
  for (int frame = 1; frame <= 3; ++frame) {
    EXPECT_TRUE(call_root(vm, "on_tick", 2, [&] {
      scriptPushFloat(vm, static_cast<float>(frame) * 0.5f);
      scriptPushFloat(vm, 0.5f);
    }));
    scriptPop(vm, 1);
  }
  EXPECT_EQ(o.out, "0.5/0.5 1/0.5 1.5/0.5 ");
  EXPECT_EQ(scriptGetTop(vm), 0);
  // Without on_tick the lookup fails, the call on the root table fails quietly, and the
  // stack still balances.
  EXPECT_FALSE(call_root(vm, "on_tock", 2, [&] {
    scriptPushFloat(vm, 1.0f);
    scriptPushFloat(vm, 1.0f);
  }));
  scriptPop(vm, 1);
  EXPECT_EQ(scriptGetTop(vm), 0);
  EXPECT_EQ(o.err, "");
  scriptClose(vm);
}

TEST(ScriptFacade, TypeTagsAreTheDocumentedNumbers) {
  struct Row {
    const char* expression;
    int32_t tag;
    const char* name;
  };
  const Row rows[] = {
      {"null", 0x01, "null"},       {"1", 0x02, "integer"},          {"1.5", 0x04, "float"},
      {"true", 0x08, "bool"},       {"\"s\"", 0x10, "string"},       {"{}", 0x20, "table"},
      {"[]", 0x40, "array"},        {"@() 1", 0x100, "closure"},     {"print", 0x200, "nativeclosure"},
  };
  for (const Row& row : rows) {
    scripttest::Machine m;
    const std::string script = std::string("return ") + row.expression;
    ASSERT_TRUE(scriptCompileBuffer(m.vm, script.data(), -1, "function", true)) << row.expression;
    scriptPushRootTable(m.vm);
    ASSERT_TRUE(scriptCall(m.vm, 1, true, true)) << row.expression;
    EXPECT_EQ(scriptGetType(m.vm, -1), row.tag) << row.expression;
    EXPECT_STREQ(scriptTypeName(scriptGetType(m.vm, -1)), row.name) << row.expression;
  }
  EXPECT_STREQ(scriptTypeName(0x4000), "unknown");
}

TEST(ScriptFacade, StackOperations) {
  scripttest::Machine m;
  ScriptMachine* vm = m.vm;
  EXPECT_EQ(scriptGetTop(vm), 0);
  scriptPushInteger(vm, 5);
  scriptPushFloat(vm, 2.5f);
  scriptPushBool(vm, true);
  scriptPushString(vm, "abc\0def", 7);
  int64_t i = 0;
  float f = 0;
  bool b = false;
  const char* text = nullptr;
  size_t length = 0;
  EXPECT_TRUE(scriptGetInteger(vm, 1, &i));
  EXPECT_EQ(i, 5);
  EXPECT_TRUE(scriptGetInteger(vm, 2, &i));  // numbers convert
  EXPECT_EQ(i, 2);
  EXPECT_TRUE(scriptGetFloat(vm, -4, &f));
  EXPECT_EQ(f, 5.0f);
  EXPECT_TRUE(scriptGetBool(vm, -2, &b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(scriptGetString(vm, -1, &text, &length));
  EXPECT_EQ(std::string(text, length), std::string("abc\0def", 7));
  EXPECT_FALSE(scriptGetString(vm, 1, &text, &length));
  EXPECT_FALSE(scriptGetInteger(vm, 3, &i));
  EXPECT_EQ(scriptGetType(vm, 5), 0);   // outside the stack
  EXPECT_EQ(scriptGetType(vm, -5), 0);
  EXPECT_EQ(scriptGetType(vm, 0), 0);
  scriptSetTop(vm, 6);
  EXPECT_EQ(scriptGetType(vm, 6), SCRIPT_TYPE_NULL);
  scriptSetTop(vm, 2);
  EXPECT_EQ(scriptGetTop(vm), 2);
  scriptPop(vm, 10);
  EXPECT_EQ(scriptGetTop(vm), 0);
  // A failed get pops its key and pushes nothing; a call without this is refused untouched.
  scriptNewTable(vm);
  scriptPushString(vm, "missing", -1);
  EXPECT_FALSE(scriptGet(vm, -2));
  EXPECT_EQ(scriptGetTop(vm), 1);
  EXPECT_FALSE(scriptCall(vm, 0, false, false));
  EXPECT_FALSE(scriptCall(vm, 5, false, false));
  EXPECT_EQ(scriptGetTop(vm), 1);
  // Methods are found through get, as the language finds them.
  scriptPushString(vm, "len", -1);
  EXPECT_TRUE(scriptGet(vm, -2));
  EXPECT_EQ(scriptGetType(vm, -1), SCRIPT_TYPE_NATIVECLOSURE);
  EXPECT_TRUE(m.err.empty());
}

TEST(ScriptFacade, OutputGoesToTheMachinesFunctionsOnly) {
  scripttest::Machine m;
  EXPECT_TRUE(m.run("print(\"to out\"); error(\"to err\")"));
  EXPECT_EQ(m.out, "to out");
  EXPECT_EQ(m.err, "to err");
  // Null functions drop output.
  scriptSetPrintFunc(m.vm, nullptr, nullptr);
  EXPECT_TRUE(m.run("print(\"dropped\")"));
  EXPECT_EQ(m.out, "to out");
}

}  // namespace

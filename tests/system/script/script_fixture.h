#pragma once
// A script machine set up as the script component sets its own up (math and string
// libraries, error printers on), with its print and error output kept in strings.
#include <gtest/gtest.h>

#include <string>

#include "system/script/script.h"

namespace scripttest {

struct Machine {
  ScriptMachine* vm = nullptr;
  std::string out;
  std::string err;

  explicit Machine(const ScriptLimits* limits = nullptr) {
    vm = scriptOpen(1024, limits);
    scriptSetUserPointer(vm, this);
    scriptSetPrintFunc(
        vm, [](ScriptMachine* m, const char* text, size_t n) { self(m)->out.append(text, n); },
        [](ScriptMachine* m, const char* text, size_t n) { self(m)->err.append(text, n); });
    scriptPushRootTable(vm);
    scriptRegisterMathLib(vm);
    scriptRegisterStringLib(vm);
    scriptPop(vm, 1);
    scriptSetErrorHandlers(vm);
  }
  ~Machine() { scriptClose(vm); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  static Machine* self(ScriptMachine* m) { return static_cast<Machine*>(scriptGetUserPointer(m)); }

  // Compiles the text as "function" and runs its top level with the root table as this.
  bool run(const std::string& text, bool raise_error = true) {
    const int64_t top = scriptGetTop(vm);
    if (!scriptCompileBuffer(vm, text.data(), static_cast<int64_t>(text.size()), "function", raise_error)) {
      return false;
    }
    scriptPushRootTable(vm);
    const bool ok = scriptCall(vm, 1, false, raise_error);
    scriptPop(vm, 1);
    EXPECT_EQ(scriptGetTop(vm), top);
    return ok;
  }

  // Calls the root function `name` with the root table as this, errors not raised, as the
  // component calls its callbacks; with `result`, reads the integer it returns.
  bool call(const char* name, int64_t* result = nullptr) {
    const int64_t top = scriptGetTop(vm);
    scriptPushRootTable(vm);
    scriptPushString(vm, name, -1);
    if (!scriptGet(vm, -2)) {
      scriptPop(vm, 1);
      return false;
    }
    scriptPushRootTable(vm);
    const bool ok = scriptCall(vm, 1, result != nullptr, false);
    if (ok && result) {
      EXPECT_TRUE(scriptGetInteger(vm, -1, result));
      scriptPop(vm, 1);
    }
    scriptPop(vm, 2);
    EXPECT_EQ(scriptGetTop(vm), top);
    return ok;
  }
};

}  // namespace scripttest

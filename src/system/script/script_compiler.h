#pragma once
// Compilation of a script text into the machine's bytecode (internal).
// - One pass from tokens to code; no syntax tree is kept.
// - Nesting of expressions and statements is bounded by the machine's limits, so neither
//   compiling a hostile text nor running its code recurses without bound.
// - Constructs outside the subset (classes, generators, threads, enums, weak references)
//   are compile errors that name the construct.
// - The compiled function takes `this` and any further arguments (in `vargv`).
// - No collection runs while compiling; the objects made are the machine's.
#include <string>
#include <string_view>

struct ScriptMachine;

namespace Script {

struct Proto;

// Null on failure, with `error` set to "<source>:<line>:<column>: error: <message>".
Proto* compile(ScriptMachine* vm, std::string_view text, std::string_view source_name, std::string* error);

}  // namespace Script

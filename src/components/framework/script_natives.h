#pragma once
// The native functions a script component's machine offers its script: print_args,
// test_array, test_map, eng_get_component_by_id, eng_get_component_type_name,
// eng_get_component_cvar_by_path and eng_set_component_cvar_by_path_vec.
// - Each checks its own arguments (counts include `this`) and prints its diagnostics to
//   standard output; components are looked up by run-time instance id in the current
//   project's root group, so the natives must run while that project is current.
// - The setter writes variables in place and tells no one: components that read the
//   variable each frame see the new value.
// Main thread only.

struct ScriptMachine;

// Registers the seven natives in the machine's root table, in the order above.
void script_register_natives(ScriptMachine* vm);

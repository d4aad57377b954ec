#pragma once
// The variable-file format: one JSON node object per branch ("branch_name", "open",
// "color", "variables", "children"), shared by variables.json, the "variables" of each
// graph.json component and material exports.
// - Reading matches stored variables to registered ones by name (without regard to
//   ASCII case) and writes their values straight into them; a stored name nobody has
//   registered becomes a stale heap-owned variable that keeps its value for a later
//   registration; a stored value of a display-only (unsaved) variable is skipped.
//   Reading never removes a variable or a branch.
// - A text that is not valid JSON or does not have the node format is reported with
//   the name of its source and nothing of it is applied. A number beyond what the
//   variable keeps (float range; 32 bits for integers and choices) is refused the same
//   way, never clamped; so are a branch "color" that is not "#" and eight hexadecimal
//   digits and a "type", "resource_type", "clip_01" or curve "interpolation" with a
//   fraction, which would otherwise be written back as another value. CvarTreeLoad
//   marks such a file as not loaded whole (system/file_load_status.h), so that no
//   unattended save writes over it. The line that reports a fault says what is wrong,
//   then where ("<what>, at <branch/branch:variable>"), with long names and deep paths
//   shortened.
// - CvarTreeLoad takes time in proportion to the file, however its variables and
//   branches are spread, and stops at a quit signal (system/quit_signal.h) while it
//   reads, parses, checks or applies the file: it then logs "Loading the cvar tree <%s>
//   stopped: the program was asked to end", marks the file as not loaded whole and
//   answers null, leaving what it had applied (the caller ends the program). The
//   readers of text (CvarTreeLoadFromString) never stop at a quit: what a paste or a
//   graph load has begun is configured whole.
// - Writing stores what the tree holds minus display-only variables and unsaved
//   branches; keys come sorted, floats widened to doubles. Files are written whole or
//   not at all.
// Main thread only.
#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/cvar/cvar_tree.h"
#include "system/json_text_writer.h"

// Reads "path" (asset-relative) into the root. Returns the root, or null when the file
// cannot be read or is malformed (the tree is then unchanged) or a quit signal stopped
// the load.
CvarTreeNode* CvarTreeLoad(const std::string& path);
// Reads a node object into the target branch (CvarTreeTarget); returns the target, or
// null when the text is malformed (nothing applied). `source` names the text in the log.
// The current-branch cursor is where it was before the call.
CvarTreeNode* CvarTreeLoadFromString(const std::string& text, int target, CvarTreeNode* node,
                                     const std::string& source = "<string>");
// Checks a node object against the format without applying anything; on failure
// `error` tells where and what is wrong.
bool CvarTreeValidateJson(const nlohmann::json& json, std::string& error);
// The recursive node reader over an already validated value; returns the branch read
// into. Use CvarTreeLoadFromString for outside text.
CvarTreeNode* CvarTreeNodeFromJson(CvarTreeNode* branch, const nlohmann::json& json, int depth);
// Writes the branch and its subtree (editor mode only: without "-ui" nothing happens).
// The path is used as given when it is absolute ("/...", or a drive-letter form with
// ":\" or ":/"), otherwise it is under the asset folder. Returns false when the file
// could not be written (logged); the previous file is then untouched.
bool CvarTreeSave(CvarTreeNode* branch, const std::string& path);
// The node writer, shared by every file that holds a branch (variables.json, the
// "variables" of a graph.json component): the node object at the writer's place, or the
// empty JSON string for a missing or unsaved branch. Strings that are not valid UTF-8
// are handled as the writer says (JsonTextWriter).
void CvarTreeNodeWrite(JsonTextWriter& writer, CvarTreeNode* branch);
// The text CvarTreeSave writes: two spaces per level, strings that are not valid UTF-8
// written with replacement characters.
std::string CvarTreeNodeToText(CvarTreeNode* branch);

// A new curve the tree keeps alive for the rest of the run (variables do not own their
// curves). Without "keys" it holds (0, 0) and (1, 0).
CvarCurve* CvarCurveFromJson(const nlohmann::json& json);

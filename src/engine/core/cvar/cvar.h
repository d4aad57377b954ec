#pragma once
// Console variables: typed, named values of up to four floats (or a text, a curve, a
// material or a resource name) with a default, a range, display flags and an optional
// visibility condition.
// - Components declare their variables as members and register them into a branch of
//   the variable tree (cvar_tree.h); the tree only points to them.
// - Variables created by the variable-file reader are heap owned: they belong to the
//   branch that holds them, and a registration of the same name replaces and destroys
//   them.
// - A variable never owns its curve, its option table or its materials.
// Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

struct Material;

// The type tag of a variable and the meaning of its value (tag 3 is not used).
enum CvarType : int32_t {
  CvarTypeFloat = 0,
  CvarTypeInt = 1,
  CvarTypeButton = 2,
  CvarTypeColor = 4,
  CvarTypeVec3 = 5,
  CvarTypeChoice = 6,
  CvarTypeCurve = 7,
  CvarTypeMaterial = 8,
  CvarTypeBool = 9,
  CvarTypeResource = 10,
  CvarTypeVec2 = 11,
  CvarTypeText = 12,
};

// True for the types a component can expose as input pins.
bool CvarTypeIsExposable(int type);

struct CvarCurvePoint {
  float x = 0.0f;
  float y = 0.0f;
};

// The value of a curve variable. Interpolation: 0 "Discreete", 1 "Linear", 2 "Cubic",
// 3 "Predefined Linear 0-1 Range", 4 "Predefined Quadratic 0-1 Range",
// 5 "Predefined Smoothstep 0-1 Range".
struct CvarCurve {
  CvarCurve();

  std::vector<CvarCurvePoint> points;
  int32_t interpolation = 1;
  // Row in the shared curve texture, set each time the curve is baked; not stored.
  int32_t texture_row = -1;
  // The editor's selected key, -1 for none; not stored.
  int32_t selected_point = -1;
};

struct Cvar;

// The editor's rule for showing a variable.
class CvarVisibilityCondition {
 public:
  enum VisibilityConditionOutput : int32_t { Shown = 0, Disabled = 1, Hidden = 2 };

  struct SourceRule {
    const Cvar* source = nullptr;
    int32_t match = 0;
    uint8_t comparison = 0;  // 0 equal, 1 not equal
    int32_t output = 0;
  };
  using Function = std::function<VisibilityConditionOutput()>;
  // No rule (after a reset), a constant output, a comparison, or a function.
  using Rule = std::variant<std::monostate, int32_t, SourceRule, Function>;

  CvarVisibilityCondition() = default;
  static CvarVisibilityCondition Fixed(int32_t output);
  static CvarVisibilityCondition FromSource(const Cvar* source, int32_t match, uint8_t comparison,
                                            int32_t output);
  static CvarVisibilityCondition FromFunction(Function function);
  // Hidden while the source (a check box) is off: {source, match 0, equal, output 2}.
  static CvarVisibilityCondition DependsOn(const Cvar* source);

  int32_t Evaluate() const;

  // Replaces the rule, leaving the active flag alone: op 0 resets it to no rule (a held
  // function is destroyed first), 1 stores a constant output (value holds an int32_t),
  // 2 a comparison (a SourceRule), 3 moves in a function. False, and nothing changed,
  // for another op or a value of the wrong kind.
  bool Assign(int32_t op, Rule value = {});
  // Move construction into destination: the active flag is copied and whichever rule
  // the source holds is moved over; the source keeps its flag and an emptied rule.
  static void MoveFrom(CvarVisibilityCondition& destination, CvarVisibilityCondition&& source);

  bool set = false;  // active: a condition that is not active leaves the variable shown
  Rule rule;
};

struct Cvar {
  Cvar();
  ~Cvar();
  Cvar(const Cvar&) = delete;
  Cvar& operator=(const Cvar&) = delete;

  // Moves source into destination, which takes source's place: the name, text, label and
  // material-name strings and the visibility condition move (source keeps empty ones);
  // everything else is copied. Used when a list of variable holders moves to new storage.
  static void MoveFrom(Cvar& destination, Cvar&& source);

  // A check box (or any flag kept as a float) is on only above one half; NaN is off.
  bool IsOn() const { return value[0] > 0.5f; }

  uint64_t uuid = 0;  // 0: none yet; given when something must refer to it across runs
  // Unique within its branch, compared without regard to ASCII case. While the variable
  // is in a branch its name changes only through registration: the branch's name index
  // (cvar_tree.h) is keyed on it.
  std::string name;
  std::string text;   // resource name of a resource variable, text of a text variable
  std::string label;  // shown by the inspector in place of the name when not empty
  float value[4] = {0, 0, 0, 0};
  float default_value[4] = {0, 0, 0, 0};
  float min = 0.0f;
  float max = 0.0f;
  int32_t type = -1;  // a CvarType; -1 until registered
  int32_t resource_type = 0;  // the PinType of the resource a resource variable names
  // Sampling options of a texture resource variable.
  int32_t clip_01 = 0;
  float remap_from = 0.0f;
  float remap_to = 1.0f;
  bool show_alpha = true;
  bool stale = false;       // read from a file, claimed by no registration yet
  bool unsaved = false;     // display only: shown read-only, never written to files
  bool heap_owned = false;  // created by the file reader; belongs to its branch
  bool graph_exposed = false;
  bool keyframeable = false;
  bool multiline = true;
  bool fine_step = false;
  bool texture_options = false;  // the inspector shows the remap range and clamp box
  Material* root_material = nullptr;
  Material* material = nullptr;
  std::string material_name;  // stored name of the chosen material, when read from a file
  CvarCurve* curve = nullptr;
  const char* const* options = nullptr;  // static, null-terminated option names
  // The option a choice value outside the options is taken as, where the component says
  // (-1: not stated); the load warning names it.
  int32_t outside_choice = -1;
  CvarVisibilityCondition visibility;
  // The number a file gave value[0], as the file wrote it, and the float it was read
  // into. Messages name a value the way the user wrote it: a float cannot hold every
  // integer a file may name (2147483647 reads as 2147483648). Empty when value[0] did
  // not come from a file; stale once value[0] no longer holds file_value.
  std::string file_text;
  float file_value = 0.0f;
  // The same for value[1] .. value[3] of a vector or colour.
  std::string file_text_rest[3];
  float file_value_rest[3] = {};
};

// Counts the changes of a registered variable's name (a registration under another
// name, a move to new storage). A branch's name index made before the last change is
// made again at its next use, since the variable may sit in it under its old name.
uint64_t cvar_name_generation();
void cvar_name_changed();

// The number of options of a choice variable's table (0 without one), and the option
// its value[0] picks: the value truncated toward zero, or -1 when that is no option
// (NaN, below 0, past the last option, or past int32 range without a table).
int32_t CvarChoiceCount(const Cvar& variable);
int32_t CvarChoiceIndex(const Cvar& variable);

// value[0] as a message names it: the file's text while the value is still the one read
// from it, else the value itself (integers and choices as whole numbers when whole).
std::string CvarValueText(const Cvar& variable);
// The same for value[component] (0 to 3) of a vector or colour.
std::string CvarValueText(const Cvar& variable, int component);

// Through the core hooks (find_material, engine/core/hooks.h): null while none is filled.
Material* cvar_find_material(const Material* root, const std::string& name);
// Through the core hooks (material_name): empty while none is filled.
std::string cvar_material_name(const Material* material);

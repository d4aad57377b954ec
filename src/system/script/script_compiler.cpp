// The one-pass compiler: a recursive-descent parser that emits stack-machine code as it reads.
// Compile errors unwind to compile() as a CompileFailure, an exception that never leaves this
// file.
#include "system/script/script_compiler.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "system/script/script_lexer.h"
#include "system/script/script_opcodes.h"
#include "system/script/script_vm.h"

namespace Script {

namespace {

// Compared in adjust_depth with the deepest point a function reaches, so locals and temporaries
// share this room.
constexpr uint32_t kMaxFrameSlots = 4096;      // stack slots of one function
constexpr size_t kMaxCodeWords = 1u << 22;     // code words of one function
constexpr size_t kMaxSourceBytes = 16u << 20;  // longest script text

struct CompileFailure {
  std::string message;
  int line;
  int column;
};

// Binds a name to a stack slot counted from the function's slot 0, which holds `this`. A local has
// no storage of its own: the slot is the place where its initial value was pushed.
struct LocalVar {
  String* name;  // null for hidden slots (loop state, switch subjects)
  uint32_t slot;
};

// Where break and continue go from inside one loop or switch, and how much must be undone on the
// way: stack slots above the level and try handlers beyond try_depth. The vectors hold jumps whose
// target is not known yet; the statement that owns the context patches them.
struct LoopContext {
  bool is_switch = false;
  uint32_t break_level = 0;     // stack depth at the break target
  uint32_t continue_level = 0;  // stack depth the continue jump restores
  uint32_t try_depth = 0;
  int64_t continue_target = -1;  // known target, else the continues are patched later
  std::vector<size_t> breaks;
  std::vector<size_t> continues;
};

// Identity of a constant within one function. The type is part of it because an integer and a
// float may share the same bits; floats compare by bits, so 0.0 and -0.0 keep separate entries.
struct ConstantKey {
  Type type;
  uint64_t bits;
  bool operator==(const ConstantKey& o) const { return type == o.type && bits == o.bits; }
};
struct ConstantKeyHash {
  size_t operator()(const ConstantKey& k) const { return std::hash<uint64_t>()(k.bits) ^ static_cast<size_t>(k.type); }
};

// State of one function while its body is compiled, chained through parent to the functions around
// it. It lives on the C++ stack of the parsing method, and depth mirrors at compile time the
// height the stack will have at the current instruction.
struct FuncState {
  FuncState* parent = nullptr;
  Proto* proto = nullptr;
  std::vector<LocalVar> locals;
  uint32_t depth = 0;
  uint32_t max_depth = 0;
  std::vector<String*> upvalue_names;
  std::vector<LoopContext*> loops;
  uint32_t try_depth = 0;
  std::unordered_map<ConstantKey, uint32_t, ConstantKeyHash> constant_index;
};

// Pending left-hand sides: what an expression names before it is read or assigned.
enum class ExprKind {
  Value,  // already on the stack
  Local,  // index: slot
  Outer,  // index: upvalue
  Free,   // index: name constant
  Field,  // object on the stack; index: name constant
  Index,  // object and key on the stack
  Root,   // ::name; index: name constant
};

// Result of parsing an expression whose last step is still open. For `a.b` the object is on the
// stack but the slot has not been read, so the caller can choose between reading it, assigning it,
// deleting it and calling it as a method.
struct Expr {
  ExprKind kind = ExprKind::Value;
  int32_t index = 0;
};

// The number of locals and the stack depth at a scope's start, for end_scope to return to.
struct Scope {
  size_t nlocals;
  uint32_t depth;
};

// Parses with one token of lookahead and emits code while it reads, with no syntax tree.
// Expression methods return an Expr that may still name a place; discharge turns it into a value
// and store writes to it. The rule behind it all is that fs_->depth matches the real stack at each
// instruction, as the slots of locals are taken from it. An instance is good for one script, since
// a failure leaves it half way.
class Compiler {
 public:
  Compiler(ScriptMachine* vm, std::string_view text, std::string_view source)
      : vm_(vm), lexer_(text), max_nesting_(vm->limits.max_nesting) {
    source_ = intern(source);
  }

  // Wraps the whole text in a function "main" with `this` in slot 0 and the array of extra
  // arguments in slot 1, so the first local of the script gets slot 2. The first token is read
  // before open_function, which takes the function's line from it.
  Proto* compile_main() {
    next();
    FuncState main;
    open_function(&main, intern("main"));
    declare_local_at(nullptr, 0);           // this
    declare_local_at(intern("vargv"), 1);  // extra arguments
    main.depth = 2;
    main.max_depth = 2;
    main.proto->varargs = true;
    while (tok_.kind != TK_EOF) statement();
    emit(OP_RETURN_NULL, 0, 0);
    close_function(&main);
    return main.proto;
  }

 private:
  // --- tokens ---
  void next() {
    // emit runs when the tokens it stands for have been consumed and tok_ is already the next one,
    // perhaps lines further down, so the line of the last consumed token is kept for the line
    // table.
    prev_line_ = tok_.line;
    if (!lexer_.next(&tok_)) throw CompileFailure{lexer_.error(), lexer_.error_line(), lexer_.error_column()};
  }
  [[noreturn]] void error(const std::string& message) { throw CompileFailure{message, tok_.line, tok_.column}; }
  [[noreturn]] void error_at(const Token& at, const std::string& message) {
    throw CompileFailure{message, at.line, at.column};
  }
  void expect(int kind) {
    if (tok_.kind != kind) error("expected " + token_text(kind) + ", found " + describe(tok_));
    next();
  }
  static std::string describe(const Token& t) {
    if (t.kind == TK_IDENT) return "'" + t.text + "'";
    if (t.kind == TK_STRING) return "a string";
    return token_text(t.kind);
  }
  String* expect_ident() {
    if (tok_.kind != TK_IDENT) error("expected an identifier, found " + describe(tok_));
    String* name = intern(tok_.text);
    next();
    return name;
  }
  // Names are compared by pointer throughout the compiler, in locals, upvalues and constants
  // alike, which relies on equal texts giving the same String.
  String* intern(std::string_view text) {
    String* s = vm_->new_string(text);
    if (!s) error("memory limit exceeded");
    return s;
  }
  bool at_statement_end() const {
    return tok_.kind == ';' || tok_.kind == '}' || tok_.kind == TK_EOF || tok_.newline_before;
  }
  // A statement ends at a semicolon, or without one before a closing brace, a line break or the
  // end of the text. An `else` is accepted as well, so that `if (a) b() else c()` works on one
  // line.
  void end_statement() {
    if (tok_.kind == ';') {
      next();
    } else if (!at_statement_end() && tok_.kind != TK_ELSE) {
      error("end of statement expected (; or lf)");
    }
  }
  [[noreturn]] void unsupported(const char* construct) {
    error(std::string(construct) + " are not supported (" + token_text(tok_.kind) + ")");
  }
  [[noreturn]] void unsupported_token() {
    switch (tok_.kind) {
      case TK_CLASS:
      case TK_EXTENDS:
      case TK_CONSTRUCTOR:
      case TK_STATIC:
      case TK_BASE:
      case TK_INSTANCEOF: unsupported("classes");
      case TK_ENUM: unsupported("enums");
      case TK_YIELD:
      case TK_RESUME: unsupported("generators");
      default: error("unexpected " + describe(tok_));
    }
  }

  // Counts nested constructs for as long as it lives, which bounds the recursion of the parser and
  // with it the C++ stack. When the constructor throws, its destructor does not run and the count
  // stays raised; that does not matter, as the compile ends there.
  struct NestGuard {
    Compiler* c;
    explicit NestGuard(Compiler* compiler) : c(compiler) {
      if (++c->nesting_ > c->max_nesting_) c->error("nesting too deep");
    }
    ~NestGuard() { --c->nesting_; }
  };

  // --- code ---
  Proto* proto() { return fs_->proto; }
  size_t here() const { return fs_->proto->code.size(); }
  // Applies an instruction's effect on the stack height and records the peak. max_depth does not
  // come down when a scope ends, because the frame must have room for the deepest point.
  void adjust_depth(int delta) {
    const int64_t depth = static_cast<int64_t>(fs_->depth) + delta;
    fs_->depth = static_cast<uint32_t>(depth < 0 ? 0 : depth);
    if (fs_->depth > fs_->max_depth) fs_->max_depth = fs_->depth;
    if (fs_->max_depth > kMaxFrameSlots) error("function too complex (too many locals or temporaries)");
  }
  // Appends one instruction and returns its index, which callers keep to patch a jump later. delta
  // is the change in stack height when execution goes on to the next instruction, and a wrong one
  // would shift the slots of later locals.
  size_t emit(Op op, int64_t arg, int delta) {
    if (arg > kMaxArg || arg < kMinArg) error("function too large");
    if (here() >= kMaxCodeWords) error("function too large");
    proto()->code.push_back(encode(op, static_cast<int32_t>(arg)));
    proto()->lines.push_back(prev_line_);
    adjust_depth(delta);
    return here() - 1;
  }
  // Appends a bare operand word. It gets a line entry too, as code and lines are indexed alike and
  // must stay the same length.
  void emit_word(uint32_t word) {
    proto()->code.push_back(word);
    proto()->lines.push_back(prev_line_);
  }
  // Points the jump at `at` (an instruction whose argument counts from the word after
  // it and its `extra` further words) to `target`.
  void patch(size_t at, size_t target, int extra = 0) {
    // Offsets count from the word after the instruction: a jump at 10 to 15 stores 4. With one
    // extra word, an instruction at 10 with its target at 20 stores 20 - 12 = 8. As they are
    // relative, a block of code can be moved whole.
    const int64_t offset = static_cast<int64_t>(target) - static_cast<int64_t>(at + 1 + extra);
    if (offset > kMaxArg || offset < kMinArg) error("function too large");
    uint32_t& word = proto()->code[at];
    word = encode(op_of(word), static_cast<int32_t>(offset));
  }
  void patch_here(size_t at) { patch(at, here()); }
  void emit_jump_to(Op op, size_t target, int delta) {
    const size_t at = emit(op, 0, delta);
    patch(at, target);
  }
  // Returns the index of v in the function's constant table, adding it the first time. Null and
  // booleans have instructions of their own and must not come here, since the default branch reads
  // the value as an object pointer.
  uint32_t constant(const Value& v) {
    ConstantKey key{v.type, 0};
    switch (v.type) {
      case Type::Integer: key.bits = static_cast<uint64_t>(v.i); break;
      case Type::Float: std::memcpy(&key.bits, &v.f, sizeof(v.f)); break;
      default: key.bits = reinterpret_cast<uintptr_t>(v.o); break;
    }
    auto found = fs_->constant_index.find(key);
    if (found != fs_->constant_index.end()) return found->second;
    const uint32_t index = static_cast<uint32_t>(proto()->constants.size());
    if (index > static_cast<uint32_t>(kMaxArg)) error("function too large");
    proto()->constants.push_back(v);
    fs_->constant_index.emplace(key, index);
    return index;
  }
  uint32_t name_constant(String* name) { return constant(Value::object(name)); }
  // An integer that fits the instruction's argument is stored in it; a larger one takes an entry
  // in the constant table.
  void push_integer(int64_t value) {
    if (value >= kMinArg && value <= kMaxArg) {
      emit(OP_PUSH_INT, value, 1);
    } else {
      emit(OP_PUSH_CONST, constant(Value::integer(value)), 1);
    }
  }
  void push_value(const Value& v) {
    switch (v.type) {
      case Type::Null: emit(OP_PUSH_NULL, 0, 1); break;
      case Type::Bool: emit(v.b ? OP_PUSH_TRUE : OP_PUSH_FALSE, 0, 1); break;
      case Type::Integer: push_integer(v.i); break;
      default: emit(OP_PUSH_CONST, constant(v), 1); break;
    }
  }

  // --- functions and scopes ---
  void open_function(FuncState* f, String* name) {
    f->parent = fs_;
    f->proto = vm_->new_proto();
    if (!f->proto) error("memory limit exceeded");
    f->proto->name = name;
    f->proto->source = source_;
    f->proto->line = tok_.line;
    fs_ = f;
  }
  void close_function(FuncState* f) {
    f->proto->maxstack = f->max_depth + 1;
    f->proto->upvalues.shrink_to_fit();
    fs_ = f->parent;
    // No collection runs during a compile, so the heap can only be checked against its bound, here
    // at the end of each function and in statement().
    if (vm_->heap.bytes > vm_->heap.limit) error("memory limit exceeded");
  }
  void declare_local_at(String* name, uint32_t slot) { fs_->locals.push_back({name, slot}); }
  Scope begin_scope() const { return {fs_->locals.size(), fs_->depth}; }
  // Forgets the scope's locals and returns to its depth. The instruction is left out when the
  // scope made nothing; otherwise OP_CLOSE_TOP cuts the stack at run time, and variables that
  // closures captured are closed before their slots are used again.
  void end_scope(const Scope& s) {
    if (fs_->locals.size() > s.nlocals || fs_->depth > s.depth) {
      emit(OP_CLOSE_TOP, s.depth, 0);
      fs_->locals.resize(s.nlocals);
      fs_->depth = s.depth;
    }
  }
  static int find_local(const FuncState* f, const String* name) {
    // Searched from the newest backwards, so an inner local hides an outer one of the same name.
    // Hidden slots have a null name and match nothing.
    for (size_t i = f->locals.size(); i-- > 0;) {
      if (f->locals[i].name == name) return static_cast<int>(f->locals[i].slot);
    }
    return -1;
  }
  // Finds a name in the enclosing functions and records the capture in every function on the way.
  // If x is in slot 1 of the outer function and is used two levels down, the middle function gets
  // {true, 1} as its upvalue 0 and the inner one {false, 0}, which refers to the middle one's
  // list. Returns -1, with nothing recorded, when no enclosing function has the name.
  int find_upvalue(FuncState* f, String* name) {
    for (size_t i = 0; i < f->upvalue_names.size(); ++i) {
      if (f->upvalue_names[i] == name) return static_cast<int>(i);
    }
    if (!f->parent) return -1;
    UpvalueDesc desc;
    const int slot = find_local(f->parent, name);
    if (slot >= 0) {
      desc = {true, static_cast<uint32_t>(slot)};
    } else {
      const int up = find_upvalue(f->parent, name);
      if (up < 0) return -1;
      desc = {false, static_cast<uint32_t>(up)};
    }
    f->proto->upvalues.push_back(desc);
    f->upvalue_names.push_back(name);
    return static_cast<int>(f->upvalue_names.size() - 1);
  }

  // --- expressions ---
  Expr resolve(String* name) {
    const int slot = find_local(fs_, name);
    if (slot >= 0) return {ExprKind::Local, slot};
    const int up = find_upvalue(fs_, name);
    if (up >= 0) return {ExprKind::Outer, up};
    auto found = constants_.find(name);
    if (found != constants_.end()) {
      push_value(found->second);
      return {};
    }
    return {ExprKind::Free, static_cast<int32_t>(name_constant(name))};
  }

  // Emits the read that turns a pending place into one value on top. Field replaces its object, a
  // change of 0, and Index replaces object and key, a change of -1; the others had nothing on the
  // stack and add 1. Resetting e to Value makes a second call do nothing.
  void discharge(Expr& e) {
    switch (e.kind) {
      case ExprKind::Value: break;
      case ExprKind::Local: emit(OP_LOAD_LOCAL, e.index, 1); break;
      case ExprKind::Outer: emit(OP_LOAD_OUTER, e.index, 1); break;
      case ExprKind::Free: emit(OP_GET_FREE, e.index, 1); break;
      case ExprKind::Field: emit(OP_GET_K, e.index, 0); break;
      case ExprKind::Index: emit(OP_GET, 0, -1); break;
      case ExprKind::Root: emit(OP_GET_ROOT, e.index, 1); break;
    }
    e = {};
  }

  void expression_value() {
    Expr e = expression();
    discharge(e);
  }

  // Stores the value on top into the place e names; the value stays on top.
  void store(const Expr& e) {
    // The value lies above whatever the place needs: an object for Field, object and key for
    // Index, nothing for the rest. Those operands are consumed and the value remains, which lets
    // `a = b = 1` pass it on.
    switch (e.kind) {
      case ExprKind::Local: emit(OP_STORE_LOCAL, e.index, 0); break;
      case ExprKind::Outer: emit(OP_STORE_OUTER, e.index, 0); break;
      case ExprKind::Free: emit(OP_SET_FREE, e.index, 0); break;
      case ExprKind::Field: emit(OP_SET_K, e.index, -1); break;
      case ExprKind::Index: emit(OP_SET, 0, -2); break;
      case ExprKind::Root: emit(OP_SET_ROOT, e.index, 0); break;
      case ExprKind::Value: error("cannot assign to this expression");
    }
  }

  // Reads the place e names keeping what a later store needs below the value.
  void load_for_update(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Field:
        emit(OP_DUP, 0, 1);
        emit(OP_GET_K, e.index, 0);
        break;
      case ExprKind::Index:
        emit(OP_DUP2, 0, 2);
        emit(OP_GET, 0, -1);
        break;
      default: {
        Expr copy = e;
        discharge(copy);
        break;
      }
    }
  }

  static Op binary_op(int token) {
    switch (token) {
      case '+':
      case TK_PLUSEQ: return OP_ADD;
      case '-':
      case TK_MINUSEQ: return OP_SUB;
      case '*':
      case TK_MULEQ: return OP_MUL;
      case '/':
      case TK_DIVEQ: return OP_DIV;
      case '%':
      case TK_MODEQ: return OP_MOD;
      case '&': return OP_BAND;
      case '|': return OP_BOR;
      case '^': return OP_BXOR;
      case TK_SHL: return OP_SHL;
      case TK_SHR: return OP_SHR;
      case TK_USHR: return OP_USHR;
      case TK_EQ: return OP_EQ;
      case TK_NE: return OP_NE;
      case '<': return OP_LT;
      case TK_LE: return OP_LE;
      case '>': return OP_GT;
      case TK_GE: return OP_GE;
      case TK_CMP3: return OP_CMP3;
      case TK_IN: return OP_IN;
      default: return OP_NOP;
    }
  }

  // Binding strength of binary operators, higher binds tighter; 0 means the token is no binary
  // operator and ends the expression. Assignments are not listed, as expression() handles them.
  static int precedence(int token) {
    switch (token) {
      case TK_OR: return 1;
      case TK_AND: return 2;
      case '|': return 3;
      case '^': return 4;
      case '&': return 5;
      case TK_EQ:
      case TK_NE:
      case TK_CMP3: return 6;
      case '<':
      case '>':
      case TK_LE:
      case TK_GE:
      case TK_IN:
      case TK_INSTANCEOF: return 7;
      case TK_SHL:
      case TK_SHR:
      case TK_USHR: return 8;
      case '+':
      case '-': return 9;
      case '*':
      case '/':
      case '%': return 10;
      default: return 0;
    }
  }

  // Parses the left side first and looks for an assignment operator afterwards, which works
  // because the place is still unread. The right side is parsed by expression() again, so `a = b =
  // 1` groups from the right. Without an assignment the place is returned unread, for the caller
  // to discharge.
  Expr expression() {
    NestGuard guard(this);
    Expr e = ternary();
    const int op = tok_.kind;
    switch (op) {
      case '=':
      case TK_NEWSLOT:
      case TK_PLUSEQ:
      case TK_MINUSEQ:
      case TK_MULEQ:
      case TK_DIVEQ:
      case TK_MODEQ: break;
      default: return e;
    }
    if (e.kind == ExprKind::Value) error("cannot assign to this expression");
    if (op == TK_NEWSLOT && (e.kind == ExprKind::Local || e.kind == ExprKind::Outer)) {
      error("'<-' creates slots of tables, not locals");
    }
    next();
    if (op == '=') {
      expression_value();
      store(e);
    } else if (op == TK_NEWSLOT) {
      expression_value();
      switch (e.kind) {
        case ExprKind::Free: emit(OP_NEWSLOT_FREE, e.index, 0); break;
        case ExprKind::Field: emit(OP_NEWSLOT_K, e.index, -1); break;
        case ExprKind::Index: emit(OP_NEWSLOT, 0, -2); break;
        default: emit(OP_NEWSLOT_ROOT, e.index, 0); break;  // ExprKind::Root
      }
    } else {
      // For `t.n += 2` the stack goes t; t, old; t, old, 2; t, new; new. The object is evaluated
      // once and kept below the value for the store.
      load_for_update(e);
      expression_value();
      emit(binary_op(op), 0, -1);
      store(e);
    }
    return {};
  }

  // Emits both branches, with a jump choosing one. From depth 5 the condition makes 6 and its jump
  // 5, the first branch 6; the depth is set back to 5 for the second branch, which makes 6 again,
  // so both paths meet at the same height.
  Expr ternary() {
    Expr cond = binary(1);
    if (tok_.kind != '?') return cond;
    discharge(cond);
    next();
    const size_t to_else = emit(OP_JMP_FALSE, 0, -1);
    expression_value();
    const size_t to_end = emit(OP_JMP, 0, 0);
    adjust_depth(-1);  // the other branch starts without this one's value
    patch_here(to_else);
    expect(':');
    {
      NestGuard guard(this);
      Expr other = ternary();
      discharge(other);
    }
    patch_here(to_end);
    return {};
  }

  // Precedence climbing: takes operators at least as strong as min_precedence, and parses each
  // right side one level stronger. In `1 + 2 * 3` the right side of + asks for 10 or more, so it
  // takes 2 * 3 whole. In `a - b - c` the right side refuses the second minus, and the loop
  // applies it to a - b.
  Expr binary(int min_precedence) {
    Expr left = unary();
    for (;;) {
      const int op = tok_.kind;
      const int prec = precedence(op);
      if (prec == 0 || prec < min_precedence) return left;
      // Having a precedence brings instanceof to this line, where it is reported as an unsupported
      // construct and not as a missing end of statement.
      if (op == TK_INSTANCEOF) unsupported_token();
      discharge(left);
      next();
      if (op == TK_AND || op == TK_OR) {
        // The jump keeps the left value when it is taken and drops it when it is not, so after
        // either path one value is left: the deciding left operand or the right one. The -1
        // describes the path that goes on to the right operand.
        const size_t skip = emit(op == TK_AND ? OP_JMP_FALSE_KEEP : OP_JMP_TRUE_KEEP, 0, -1);
        Expr right = binary(prec + 1);
        discharge(right);
        patch_here(skip);
      } else {
        Expr right = binary(prec + 1);
        discharge(right);
        emit(binary_op(op), 0, -1);
      }
      left = {};
    }
  }

  Expr unary() {
    Op op = OP_NOP;
    switch (tok_.kind) {
      case '-': op = OP_NEG; break;
      case '!': op = OP_NOT; break;
      case '~': op = OP_BNOT; break;
      case TK_TYPEOF: op = OP_TYPEOF; break;
      case TK_CLONE: op = OP_CLONE; break;
      // The operand is parsed but not discharged, so the slot is deleted and not read first. Each
      // form leaves one value, whatever it started with: Free and Root add one, Field replaces its
      // object, Index replaces object and key.
      case TK_DELETE: {
        next();
        Expr target;
        {
          NestGuard guard(this);
          target = postfix();
        }
        switch (target.kind) {
          case ExprKind::Free: emit(OP_DELETE_FREE, target.index, 1); break;
          case ExprKind::Field: emit(OP_DELETE_K, target.index, 0); break;
          case ExprKind::Index: emit(OP_DELETE, 0, -1); break;
          case ExprKind::Root: emit(OP_DELETE_ROOT, target.index, 1); break;
          default: error("'delete' needs a slot of a table");
        }
        return {};
      }
      case TK_INC:
      case TK_DEC: {
        const int delta = tok_.kind == TK_INC ? 1 : -1;
        next();
        Expr target;
        {
          NestGuard guard(this);
          target = unary();
        }
        if (target.kind == ExprKind::Value) error("'++' and '--' need a variable or a slot");
        // The prefix form leaves the new value, the one store keeps on top; postfix() does extra
        // work to keep the old one.
        load_for_update(target);
        emit(OP_INC, delta, 0);
        store(target);
        return {};
      }
      case TK_RESUME: unsupported_token();
      default: return postfix();
    }
    next();
    {
      NestGuard guard(this);
      Expr operand = unary();
      discharge(operand);
    }
    emit(op, 0, 0);
    return {};
  }

  // Arranges the stack as function, `this`, arguments. For `a.f()` and `a[k]()` the object becomes
  // `this`; other callees get the caller's own `this` from slot 0. This needs the callee still
  // undischarged, as a value already read no longer tells which object it came from.
  void call(Expr& callee) {
    switch (callee.kind) {
      case ExprKind::Field: emit(OP_PREP_METHOD_K, callee.index, 1); break;
      case ExprKind::Index: emit(OP_PREP_METHOD, 0, 0); break;
      default:
        discharge(callee);
        emit(OP_LOAD_LOCAL, 0, 1);  // the caller's this
        break;
    }
    next();  // (
    // Starts at 1 for `this`. For f(1, 2) it ends at 3: four values with the function give way to
    // one result, a change of -3.
    int64_t nargs = 1;
    while (tok_.kind != ')') {
      expression_value();
      ++nargs;
      if (tok_.kind == ',') {
        next();
      } else if (tok_.kind != ')') {
        error("expected ',' or ')' in the arguments, found " + describe(tok_));
      }
    }
    next();
    emit(OP_CALL, nargs, static_cast<int>(-nargs));
    callee = {};
  }

  Expr postfix() {
    Expr e = primary();
    for (;;) {
      switch (tok_.kind) {
        case '.': {
          discharge(e);
          next();
          if (tok_.kind != TK_IDENT) error("expected a slot name after '.', found " + describe(tok_));
          if (tok_.text == "weakref") error("weak references are not supported ('weakref')");
          e = {ExprKind::Field, static_cast<int32_t>(name_constant(expect_ident()))};
          break;
        }
        case '[':
          // A bracket at the start of a line begins a new statement, an array literal, and does
          // not index the expression above. The same test keeps a ++ or -- on the next line from
          // attaching to this expression.
          if (tok_.newline_before) return e;
          discharge(e);
          next();
          expression_value();
          expect(']');
          e = {ExprKind::Index, 0};
          break;
        case '(': call(e); break;
        case TK_INC:
        case TK_DEC: {
          if (tok_.newline_before) return e;
          const int delta = tok_.kind == TK_INC ? 1 : -1;
          next();
          switch (e.kind) {
            case ExprKind::Value: error("'++' and '--' need a variable or a slot");
            case ExprKind::Field:
              // obj -> old, with obj.name = old + delta
              emit(OP_DUP, 0, 1);
              emit(OP_GET_K, e.index, 0);
              emit(OP_DUP, 0, 1);
              emit(OP_ROT, 3, 0);
              emit(OP_INC, delta, 0);
              emit(OP_SET_K, e.index, -1);
              emit(OP_POP, 1, -1);
              break;
            case ExprKind::Index:
              // From obj, key to obj, key, old, old; the rotation moves the top one to the bottom,
              // giving old, obj, key, old. Then the top is stepped and stored, which uses up obj
              // and key, and the new value is popped, leaving old.
              emit(OP_DUP2, 0, 2);
              emit(OP_GET, 0, -1);
              emit(OP_DUP, 0, 1);
              emit(OP_ROT, 4, 0);
              emit(OP_INC, delta, 0);
              emit(OP_SET, 0, -2);
              emit(OP_POP, 1, -1);
              break;
            default: {
              // Read through a copy, because discharge resets its argument and store still needs
              // the place.
              Expr read = e;
              discharge(read);
              emit(OP_DUP, 0, 1);
              emit(OP_INC, delta, 0);
              store(e);
              emit(OP_POP, 1, -1);
              break;
            }
          }
          return {};
        }
        default: return e;
      }
    }
  }

  Expr primary() {
    switch (tok_.kind) {
      case TK_IDENT: {
        const Token at = tok_;
        String* name = expect_ident();
        const Expr e = resolve(name);
        // Checked for free names alone, so a script may call a local or a constant of its own that
        // is named like this.
        if (e.kind == ExprKind::Free) reject_thread_call(at);
        return e;
      }
      case TK_DOUBLECOLON: {
        next();
        const Token at = tok_;
        const Expr e = {ExprKind::Root, static_cast<int32_t>(name_constant(expect_ident()))};
        reject_thread_call(at);
        return e;
      }
      case TK_THIS: next(); return {ExprKind::Local, 0};
      case TK_NULL: next(); emit(OP_PUSH_NULL, 0, 1); return {};
      case TK_TRUE: next(); emit(OP_PUSH_TRUE, 0, 1); return {};
      case TK_FALSE: next(); emit(OP_PUSH_FALSE, 0, 1); return {};
      case TK_INTEGER: {
        const int64_t value = tok_.integer;
        next();
        push_integer(value);
        return {};
      }
      case TK_FLOAT: {
        const float value = tok_.number;
        next();
        emit(OP_PUSH_CONST, constant(Value::number(value)), 1);
        return {};
      }
      case TK_STRING: {
        String* s = intern(tok_.text);
        next();
        emit(OP_PUSH_CONST, constant(Value::object(s)), 1);
        return {};
      }
      case TK_LINE: {
        const int line = tok_.line;
        next();
        push_integer(line);
        return {};
      }
      case TK_FILE:
        next();
        emit(OP_PUSH_CONST, constant(Value::object(source_)), 1);
        return {};
      case '(': {
        next();
        // Parentheses force the value to be read, so `(a.f)()` is called with the caller's `this`
        // and not with a, and `(a) = 1` is refused.
        expression_value();
        expect(')');
        return {};
      }
      case '[': array_literal(); return {};
      case '{': table_literal(); return {};
      case TK_FUNCTION:
        next();
        function_body(intern("anonymous"), false);
        return {};
      case '@':
        next();
        if (tok_.kind != '(') error("expected '(' after '@'");
        function_body(intern("lambda"), true);
        return {};
      default:
        if (tok_.kind >= TK_BASE && tok_.kind != TK_NULL && tok_.kind != TK_TRUE && tok_.kind != TK_FALSE) {
          unsupported_token();
        }
        error("expression expected, found " + describe(tok_));
    }
  }

  // Threads are made and left through two base functions; calling them is the construct.
  void reject_thread_call(const Token& name) {
    if (tok_.kind == '(' && (name.text == "newthread" || name.text == "suspend")) {
      error_at(name, "threads are not supported ('" + name.text + "')");
    }
  }

  void array_literal() {
    next();  // [
    // The size is not known yet, so the instruction is rewritten after the last element. Elements
    // are appended one at a time, which keeps the stack low however long the literal is.
    const size_t made = emit(OP_NEWARRAY, 0, 1);
    int64_t count = 0;
    while (tok_.kind != ']') {
      if (tok_.kind == TK_EOF) error("expected ']'");
      expression_value();
      emit(OP_ARRAY_APPEND, 0, -1);
      ++count;
      if (tok_.kind == ',') next();
    }
    next();
    // The count is only a size hint, as the appends do the filling; it stops at 4096, so a literal
    // of 10000 elements starts with room for 4096 and grows.
    const int64_t capacity = count < 4096 ? count : 4096;
    proto()->code[made] = encode(OP_NEWARRAY, static_cast<int32_t>(capacity));
  }

  // The table stays on the stack while each entry is evaluated above it and stored: a named slot
  // uses up one value, a `[key] = value` slot two. Commas between entries may be left out, as in
  // an array literal.
  void table_literal() {
    next();  // {
    emit(OP_NEWTABLE, 0, 1);
    while (tok_.kind != '}') {
      if (tok_.kind == TK_FUNCTION) {
        next();
        String* name = expect_ident();
        function_body(name, false);
        emit(OP_TABLE_INIT_K, name_constant(name), -1);
      } else if (tok_.kind == '[') {
        next();
        expression_value();
        expect(']');
        expect('=');
        expression_value();
        emit(OP_TABLE_INIT, 0, -2);
      } else if (tok_.kind == TK_IDENT || tok_.kind == TK_STRING) {
        String* name = intern(tok_.text);
        next();
        if (tok_.kind != '=' && tok_.kind != ':') error("expected '=' or ':' after a slot name");
        next();
        expression_value();
        emit(OP_TABLE_INIT_K, name_constant(name), -1);
      } else if (tok_.kind == TK_EOF) {
        error("expected '}'");
      } else {
        error("expected a table slot, found " + describe(tok_));
      }
      if (tok_.kind == ',') next();
    }
    next();
  }

  // "(parameters) body": pushes the closure (its default values are evaluated here, in the
  // enclosing function, when the closure is made).
  void function_body(String* name, bool lambda) {
    // Taken at the parameter list. open_function would record the line of the token after it,
    // which may be further down, so the value is set again below.
    const int line = tok_.line;
    expect('(');
    std::vector<String*> params;
    uint32_t ndefaults = 0;
    bool varargs = false;
    while (tok_.kind != ')') {
      if (tok_.kind == TK_VARARGS) {
        next();
        varargs = true;
        if (tok_.kind != ')') error("expected ')' after '...'");
        break;
      }
      params.push_back(expect_ident());
      if (tok_.kind == '=') {
        next();
        // fs_ is still the enclosing function here, so the default's code runs there and its value
        // waits on that function's stack for OP_CLOSURE.
        expression_value();
        ++ndefaults;
      } else if (ndefaults > 0) {
        error("expected '=': parameters after one with a default value need one too");
      }
      if (tok_.kind == ',') {
        next();
      } else if (tok_.kind != ')') {
        error("expected ',' or ')' in the parameters, found " + describe(tok_));
      }
    }
    next();
    if (params.size() > 255) error("too many parameters");

    FuncState child;
    open_function(&child, name);
    child.proto->line = line;
    child.proto->nparams = static_cast<uint32_t>(params.size());
    child.proto->ndefaults = ndefaults;
    child.proto->varargs = varargs;
    declare_local_at(nullptr, 0);  // this
    // Slots follow the order of the arguments. For (a, b = 2, ...) `this` is 0, a is 1, b is 2 and
    // vargv is 3, and the body's own locals start at 4.
    for (size_t i = 0; i < params.size(); ++i) declare_local_at(params[i], static_cast<uint32_t>(i + 1));
    child.depth = static_cast<uint32_t>(params.size() + 1);
    if (varargs) declare_local_at(intern("vargv"), child.depth++);
    child.max_depth = child.depth;
    if (lambda) {
      expression_value();
      emit(OP_RETURN, 0, -1);
    } else {
      statement();
      emit(OP_RETURN_NULL, 0, 0);
    }
    close_function(&child);

    // close_function has made the enclosing function current again, so the finished proto and the
    // closure instruction go into that one.
    const size_t index = proto()->protos.size();
    proto()->protos.push_back(child.proto);
    // The closure takes the default values off the stack and leaves itself: with two defaults the
    // height changes by -1, with none by +1.
    emit(OP_CLOSURE, static_cast<int64_t>(index), 1 - static_cast<int>(ndefaults));
  }

  // --- statements ---
  void statement() {
    NestGuard guard(this);
    // With collection held off, a long script could grow the heap unchecked; looking once per
    // statement stops it early.
    if (vm_->heap.bytes > vm_->heap.limit) error("memory limit exceeded");
    switch (tok_.kind) {
      case ';': next(); return;
      case '{': block(); return;
      case TK_IF: if_statement(); return;
      case TK_WHILE: while_statement(); return;
      case TK_DO: do_statement(); return;
      case TK_FOR: for_statement(); return;
      case TK_FOREACH: foreach_statement(); return;
      case TK_SWITCH: switch_statement(); return;
      case TK_TRY: try_statement(); return;
      case TK_LOCAL: {
        next();
        const bool function = tok_.kind == TK_FUNCTION;  // ends with its body, like a declaration
        local_statement();
        if (!function) end_statement();
        return;
      }
      case TK_FUNCTION: function_statement(); return;
      case TK_RETURN:
        next();
        // A `return` at the end of its line returns null, even if an expression follows on the
        // next line.
        if (at_statement_end()) {
          emit(OP_RETURN_NULL, 0, 0);
        } else {
          expression_value();
          emit(OP_RETURN, 0, -1);
        }
        end_statement();
        return;
      case TK_BREAK:
        break_statement();
        end_statement();
        return;
      case TK_CONTINUE:
        continue_statement();
        end_statement();
        return;
      case TK_THROW:
        next();
        expression_value();
        emit(OP_THROW, 0, -1);
        end_statement();
        return;
      case TK_CONST: const_statement(); return;
      case TK_CLASS:
      case TK_ENUM:
      case TK_YIELD:
      case TK_STATIC:
      case TK_EXTENDS:
      case TK_CONSTRUCTOR: unsupported_token();
      default: {
        Expr e = expression();
        discharge(e);
        // An expression leaves a value even when it is an assignment or a call; without the pop
        // the depth would creep up and later locals would land in wrong slots.
        emit(OP_POP, 1, -1);
        end_statement();
        return;
      }
    }
  }

  void block() {
    expect('{');
    const Scope scope = begin_scope();
    while (tok_.kind != '}') {
      if (tok_.kind == TK_EOF) error("expected '}'");
      statement();
    }
    next();
    end_scope(scope);
  }

  // A statement in a scope of its own (a loop body, a branch).
  void scoped_statement() {
    const Scope scope = begin_scope();
    statement();
    end_scope(scope);
  }

  void condition() {
    expect('(');
    expression_value();
    expect(')');
  }

  void if_statement() {
    // Each taken branch ends with a jump past the whole chain. The jumps are collected because the
    // end is not known until the last else, while a failed condition goes to the next test right
    // away.
    std::vector<size_t> to_end;
    for (;;) {
      next();  // if
      condition();
      const size_t to_next = emit(OP_JMP_FALSE, 0, -1);
      scoped_statement();
      if (tok_.kind != TK_ELSE) {
        patch_here(to_next);
        break;
      }
      to_end.push_back(emit(OP_JMP, 0, 0));
      patch_here(to_next);
      next();  // else
      if (tok_.kind == TK_IF) continue;  // else-if chains do not nest
      scoped_statement();
      break;
    }
    for (size_t at : to_end) patch_here(at);
  }

  void loop_body(LoopContext* loop) {
    // The context is on the list during the body alone, so a break in the loop's condition or step
    // cannot refer to it.
    fs_->loops.push_back(loop);
    scoped_statement();
    fs_->loops.pop_back();
  }

  LoopContext new_loop(uint32_t break_level, uint32_t continue_level, int64_t continue_target) const {
    LoopContext loop;
    loop.break_level = break_level;
    loop.continue_level = continue_level;
    loop.continue_target = continue_target;
    loop.try_depth = fs_->try_depth;
    return loop;
  }

  void while_statement() {
    next();
    const size_t start = here();
    condition();
    const size_t to_end = emit(OP_JMP_FALSE, 0, -1);
    // continue jumps back to the condition, which is already compiled, so its target is known. The
    // depth is taken after the conditional jump has popped the condition's value.
    LoopContext loop = new_loop(fs_->depth, fs_->depth, static_cast<int64_t>(start));
    loop_body(&loop);
    emit_jump_to(OP_JMP, start, 0);
    patch_here(to_end);
    for (size_t at : loop.breaks) patch_here(at);
  }

  void do_statement() {
    next();
    const size_t start = here();
    LoopContext loop = new_loop(fs_->depth, fs_->depth, -1);
    loop_body(&loop);
    expect(TK_WHILE);
    // In a do loop continue goes on to the condition, which lies after the body, so its jumps can
    // be patched now and not before.
    for (size_t at : loop.continues) patch_here(at);
    condition();
    emit_jump_to(OP_JMP_TRUE, start, -1);
    for (size_t at : loop.breaks) patch_here(at);
    if (tok_.kind == ';') next();
  }

  void expression_list() {
    for (;;) {
      Expr e = expression();
      discharge(e);
      emit(OP_POP, 1, -1);
      if (tok_.kind != ',') return;
      next();
    }
  }

  void for_statement() {
    next();
    expect('(');
    const Scope scope = begin_scope();
    if (tok_.kind == TK_LOCAL) {
      next();
      local_statement();
    } else if (tok_.kind != ';') {
      expression_list();
    }
    expect(';');
    const size_t start = here();
    // Marks a loop without a condition, which has no exit jump to patch and is left by break,
    // return or an error.
    size_t to_end = SIZE_MAX;
    if (tok_.kind != ';') {
      expression_value();
      to_end = emit(OP_JMP_FALSE, 0, -1);
    }
    expect(';');
    // The step is written before the body but runs after it: compile it, then move it.
    const size_t step_start = here();
    if (tok_.kind != ')') expression_list();
    expect(')');
    // Run order is condition, exit jump, body, step, jump back. The step's words are cut out and
    // appended after the body; jumps inside it are relative and move along unharmed. The line
    // entries move with them, so an error in the step is still reported on its own line.
    std::vector<uint32_t> step_code(proto()->code.begin() + static_cast<ptrdiff_t>(step_start), proto()->code.end());
    std::vector<int32_t> step_lines(proto()->lines.begin() + static_cast<ptrdiff_t>(step_start),
                                    proto()->lines.end());
    proto()->code.resize(step_start);
    proto()->lines.resize(step_start);

    LoopContext loop = new_loop(fs_->depth, fs_->depth, -1);
    loop_body(&loop);
    // continue has to run the step, so its jumps land at the body's end, just before the step is
    // appended.
    for (size_t at : loop.continues) patch_here(at);
    proto()->code.insert(proto()->code.end(), step_code.begin(), step_code.end());
    proto()->lines.insert(proto()->lines.end(), step_lines.begin(), step_lines.end());
    emit_jump_to(OP_JMP, start, 0);
    if (to_end != SIZE_MAX) patch_here(to_end);
    for (size_t at : loop.breaks) patch_here(at);
    end_scope(scope);
  }

  void foreach_statement() {
    next();
    expect('(');
    String* first = expect_ident();
    String* key_name = nullptr;
    String* value_name = first;
    if (tok_.kind == ',') {
      next();
      key_name = first;
      value_name = expect_ident();
    }
    expect(TK_IN);
    const Scope scope = begin_scope();
    // First of four slots in a row: container, iterator position, key, value. With depth 3 at the
    // start they are 3, 4, 5 and 6, and the instructions find all of them from this one number.
    // The names are declared after the container's expression, so in `foreach (x in x)` the second
    // x is an outer one.
    const uint32_t container = fs_->depth;
    expression_value();
    expect(')');
    emit(OP_PUSH_NULL, 0, 1);  // iterator position
    emit(OP_PUSH_NULL, 0, 1);  // key
    emit(OP_PUSH_NULL, 0, 1);  // value
    declare_local_at(nullptr, container);
    declare_local_at(nullptr, container + 1);
    declare_local_at(key_name, container + 2);
    declare_local_at(value_name, container + 3);
    emit(OP_FOREACH_PREP, container, 0);
    const size_t step = emit(OP_FOREACH_NEXT, container, 0);
    // Room for the exit offset, filled in once the body is compiled. The instruction's own
    // argument is taken by the container's slot.
    emit_word(0);
    // break leaves all four slots in place for end_scope to drop. continue cuts the stack to the
    // container and the iterator, as the normal end of an iteration does, before going to
    // FOREACH_NEXT.
    LoopContext loop = new_loop(container + 4, container + 2, static_cast<int64_t>(step));
    loop_body(&loop);
    // Closes what the iteration captured (key and value included) so that every iteration
    // has locals of its own; FOREACH_NEXT sets the stack top again.
    emit(OP_CLOSE_TOP, container + 2, 0);
    emit_jump_to(OP_JMP, step, 0);
    // The exit offset is the second word, counted from the word after it.
    proto()->code[step + 1] = static_cast<uint32_t>(static_cast<int32_t>(here() - (step + 2)));
    for (size_t at : loop.breaks) patch_here(at);
    end_scope(scope);
  }

  // Compiles the cases as a chain of test and body pairs. With `case 1: A case 2: B`, a subject of
  // 1 passes the first test, runs A and then jumps over the second test into B, unless A breaks. A
  // subject of 2 fails the first test and goes to the second; 3 fails both and goes to the default
  // or the end.
  void switch_statement() {
    next();
    const Scope scope = begin_scope();
    const uint32_t subject = fs_->depth;
    condition();
    // A hidden local keeps the subject's slot occupied for the length of the switch, so each test
    // can load it again.
    declare_local_at(nullptr, subject);
    expect('{');
    // The continue level is a filler: continue_statement passes over switches and uses the loop
    // around them.
    LoopContext context = new_loop(subject + 1, 0, -1);
    context.is_switch = true;
    fs_->loops.push_back(&context);
    size_t failed_test = SIZE_MAX;  // the previous case's test jump, to the next test
    size_t fall_through = SIZE_MAX; // the previous case's end, to the next body
    while (tok_.kind == TK_CASE) {
      next();
      if (failed_test != SIZE_MAX) patch_here(failed_test);
      emit(OP_LOAD_LOCAL, subject, 1);
      expression_value();
      emit(OP_EQ, 0, -1);
      expect(':');
      failed_test = emit(OP_JMP_FALSE, 0, -1);
      if (fall_through != SIZE_MAX) patch_here(fall_through);
      case_body();
      fall_through = emit(OP_JMP, 0, 0);
    }
    // The default has to be the last entry, because a closing brace is required after its body; a
    // case that follows is a compile error.
    if (tok_.kind == TK_DEFAULT) {
      next();
      expect(':');
      if (failed_test != SIZE_MAX) patch_here(failed_test);
      if (fall_through != SIZE_MAX) patch_here(fall_through);
      failed_test = fall_through = SIZE_MAX;
      case_body();
    }
    expect('}');
    if (failed_test != SIZE_MAX) patch_here(failed_test);
    if (fall_through != SIZE_MAX) patch_here(fall_through);
    fs_->loops.pop_back();
    for (size_t at : context.breaks) patch_here(at);
    end_scope(scope);
  }

  // Each body has a scope of its own. A jump to a later case skips the earlier bodies, so a local
  // declared in one would have no slot filled in the next.
  void case_body() {
    const Scope scope = begin_scope();
    while (tok_.kind != TK_CASE && tok_.kind != TK_DEFAULT && tok_.kind != '}') {
      if (tok_.kind == TK_EOF) error("expected '}'");
      statement();
    }
    end_scope(scope);
  }

  void try_statement() {
    next();
    const uint32_t level = fs_->depth;
    // Carries the offset of the handler, patched below, and in the following word the stack depth
    // to return to when an error is caught.
    const size_t at = emit(OP_TRY_PUSH, 0, 0);
    emit_word(level);
    ++fs_->try_depth;
    scoped_statement();
    --fs_->try_depth;
    // Runs when the body ends without an error: the handler is taken off, and the jump passes over
    // the catch part.
    emit(OP_TRY_POP, 1, 0);
    const size_t to_end = emit(OP_JMP, 0, 0);
    patch(at, here(), 1);
    expect(TK_CATCH);
    expect('(');
    String* name = expect_ident();
    expect(')');
    const Scope scope = begin_scope();
    // The handler starts from the depth the try began with, whatever the body had pushed when it
    // failed. The error lands in slot `level`, which is where the catch variable is declared.
    fs_->depth = level;
    adjust_depth(1);  // the handler pushes the error
    declare_local_at(name, level);
    statement();
    end_scope(scope);
    patch_here(to_end);
  }

  // Emits what a jump out of nested constructs must undo: the handlers entered since the loop
  // began, then the slots above level. A break two try blocks deep in a loop that started outside
  // them emits OP_TRY_POP 2; without it those handlers would stay active after the loop.
  void leave_to(const LoopContext* loop, uint32_t level) {
    if (fs_->try_depth > loop->try_depth) emit(OP_TRY_POP, fs_->try_depth - loop->try_depth, 0);
    if (fs_->depth > level) {
      // Not a change of this code path's depth: the jump leaves it.
      const uint32_t depth = fs_->depth;
      emit(OP_CLOSE_TOP, level, 0);
      fs_->depth = depth;
    }
  }

  void break_statement() {
    if (fs_->loops.empty()) error("'break' has to be in a loop or a switch");
    next();
    // The innermost context, which may be a switch; continue looks further out for a loop.
    LoopContext* loop = fs_->loops.back();
    leave_to(loop, loop->break_level);
    loop->breaks.push_back(emit(OP_JMP, 0, 0));
  }

  void continue_statement() {
    LoopContext* loop = nullptr;
    for (size_t i = fs_->loops.size(); i-- > 0;) {
      if (!fs_->loops[i]->is_switch) {
        loop = fs_->loops[i];
        break;
      }
    }
    if (!loop) error("'continue' has to be in a loop");
    next();
    leave_to(loop, loop->continue_level);
    // while and foreach know where to continue; do and for patch the jump after the body.
    if (loop->continue_target >= 0) {
      emit_jump_to(OP_JMP, static_cast<size_t>(loop->continue_target), 0);
    } else {
      loop->continues.push_back(emit(OP_JMP, 0, 0));
    }
  }

  void local_statement() {
    if (tok_.kind == TK_FUNCTION) {
      next();
      String* name = expect_ident();
      const uint32_t slot = fs_->depth;
      declare_local_at(name, slot);  // visible in its own body, for recursion
      function_body(name, false);
      return;
    }
    for (;;) {
      String* name = expect_ident();
      if (tok_.kind == '=') {
        next();
        // The name is declared after its initial value is compiled, so `local x = x` reads an
        // outer x.
        expression_value();
      } else {
        emit(OP_PUSH_NULL, 0, 1);
      }
      // The value just pushed becomes the local where it lies, with no store. The same happens to
      // the null of a local without an initial value.
      declare_local_at(name, fs_->depth - 1);
      if (tok_.kind != ',') return;
      next();
    }
  }

  void function_statement() {
    next();  // function
    String* name = expect_ident();
    if (tok_.kind != TK_DOUBLECOLON) {
      // The plain form makes a slot by name and does not look for a local, so a local of the same
      // name keeps its value.
      function_body(name, false);
      emit(OP_NEWSLOT_FREE, name_constant(name), 0);
      emit(OP_POP, 1, -1);
      return;
    }
    // function a::b::c(...): a slot c of a.b
    Expr target = resolve(name);
    // For `function a::b::c` the target starts as a; the first round reads a and names b, the
    // second reads a.b and names c. The last name is left unread, as the place where the closure
    // goes.
    while (tok_.kind == TK_DOUBLECOLON) {
      next();
      discharge(target);
      name = expect_ident();
      target = {ExprKind::Field, static_cast<int32_t>(name_constant(name))};
    }
    function_body(name, false);
    emit(OP_NEWSLOT_K, target.index, -1);
    emit(OP_POP, 1, -1);
  }

  // Constants exist at compile time alone: no code is emitted here, and resolve() puts the value
  // in wherever the name appears later. They belong to no scope, so one defined inside a function
  // holds for the rest of the text.
  void const_statement() {
    next();
    String* name = expect_ident();
    expect('=');
    Value value;
    bool negative = false;
    if (tok_.kind == '-') {
      negative = true;
      next();
    }
    switch (tok_.kind) {
      case TK_INTEGER:
        // Negated as unsigned, which wraps where a signed negation would overflow: 5 becomes -5,
        // and the smallest 64-bit integer stays as it is.
        value = Value::integer(negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(tok_.integer)) : tok_.integer);
        break;
      case TK_FLOAT: value = Value::number(negative ? -tok_.number : tok_.number); break;
      case TK_STRING:
        if (negative) error("a constant is a number, a string, a boolean or null");
        value = Value::object(intern(tok_.text));
        break;
      case TK_TRUE:
      case TK_FALSE:
      case TK_NULL:
        if (negative) error("a constant is a number, a string, a boolean or null");
        value = tok_.kind == TK_NULL ? Value() : Value::boolean(tok_.kind == TK_TRUE);
        break;
      default: error("a constant is a number, a string, a boolean or null");
    }
    next();
    constants_[name] = value;
    end_statement();
  }

  ScriptMachine* vm_;
  Lexer lexer_;
  Token tok_;
  int prev_line_ = 1;
  String* source_ = nullptr;
  FuncState* fs_ = nullptr;
  uint32_t nesting_ = 0;
  uint32_t max_nesting_;
  std::unordered_map<String*, Value> constants_;
};

}  // namespace

// Returns the main function, or null with *error set to a complete line of source, position and
// message, without a line break.
Proto* compile(ScriptMachine* vm, std::string_view text, std::string_view source_name, std::string* error) {
  // Protos and strings made on the way are reachable from the compiler's C++ state alone, so no
  // collection may run before the result is handed back. The hold ends on return, which is why
  // scriptCompileBuffer has one of its own.
  NoGc hold(vm);
  const std::string source(source_name);
  if (text.size() > kMaxSourceBytes) {
    *error = source + ":1:1: error: script too long";
    return nullptr;
  }
  try {
    // Built inside the try because the constructor already interns the source name and can fail
    // with a CompileFailure.
    Compiler compiler(vm, text, source_name);
    return compiler.compile_main();
  } catch (const CompileFailure& failure) {
    *error = source + ":" + std::to_string(failure.line) + ":" + std::to_string(failure.column) +
             ": error: " + failure.message;
    return nullptr;
  }
}

}  // namespace Script

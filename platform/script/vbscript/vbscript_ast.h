// The syntax tree of a VBScript program and the parser that builds it. Names are kept as written
// and in lower case (the language ignores case). Not the running of programs (vbscript_interpreter.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/variant/variant.h"

namespace qm::script::vb {

// A compile error: the language's error number (1002 "Syntax error", ...), its text and place.
struct CompileError : std::runtime_error {
  CompileError(int num, const std::string& text, int l, int c)
      : std::runtime_error(text), number(num), line(l), column(c) {}
  int number;
  int line;    // 1-based
  int column;  // 1-based
};

// The tree lives in its program's Arena: nodes are small, plain structs allocated one after the
// other in large blocks, names are kept once per program (Name) and lists are arrays in the same
// blocks (List), so a big page's tree takes a few times its text rather than one heap block per
// node and a copy of every name. Nodes point at each other with plain pointers; the arena frees
// them all at once with its program.
class Arena {
 public:
  Arena() = default;
  Arena(Arena&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        next_(std::exchange(other.next_, nullptr)),
        left_(std::exchange(other.left_, 0)),
        bytes_(std::exchange(other.bytes_, 0)),
        outside_(std::exchange(other.outside_, 0)),
        destructors_(std::move(other.destructors_)) {
    other.blocks_.clear();
    other.destructors_.clear();
  }
  Arena& operator=(Arena&& other) noexcept {
    if (this != &other) {
      this->~Arena();
      new (this) Arena(std::move(other));
    }
    return *this;
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // A T made in the arena; its destructor runs when the arena goes (none is kept for a T
  // that needs none).
  template <class T, class... A>
  T* make(A&&... args) {
    T* t = new (allocate(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>)
      destructors_.push_back({[](void* p) { static_cast<T*>(p)->~T(); }, t});
    return t;
  }
  // An array of `n` copies of items (plain data only).
  template <class T>
  T* copy(const T* items, std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (n == 0) return nullptr;
    T* out = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
    std::memcpy(static_cast<void*>(out), items, sizeof(T) * n);
    return out;
  }
  // The blocks' bytes and what the arena's objects hold on the heap beside them (counted by
  // whoever makes such an object).
  std::size_t bytes() const { return bytes_ + outside_ + destructors_.capacity() * sizeof(Destructor); }
  void countOutside(std::size_t bytes) { outside_ += bytes; }

 private:
  void* allocate(std::size_t size, std::size_t align);
  struct FreeBlock {
    std::size_t size = 0;
    bool mapped = false;
    void operator()(std::byte* p) const;
  };
  using Block = std::unique_ptr<std::byte, FreeBlock>;
  static Block newBlock(std::size_t size);
  struct Destructor {
    void (*run)(void*);
    void* object;
  };
  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t bytes_ = 0;
  std::size_t outside_ = 0;
  std::vector<Destructor> destructors_;
};

// A fixed list in an arena: the items' array and their count.
template <class T>
struct List {
  T* items = nullptr;
  std::uint32_t count = 0;
  List() = default;
  List(Arena& arena, const std::vector<T>& from)
      : items(arena.copy(from.data(), from.size())), count(static_cast<std::uint32_t>(from.size())) {}
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T* begin() const { return items; }
  T* end() const { return items + count; }
  T& operator[](std::size_t k) const { return items[k]; }
  T& back() const { return items[count - 1]; }
};

// A name as written and in lower case, once per program.
// Set once a name is found to be none of the language's constants and built-in functions (nor
// Err), which it never becomes: later reads go past those look-ups. Shared by the engines that run
// the program.
struct NotBuiltIn {
  NotBuiltIn() = default;
  NotBuiltIn(const NotBuiltIn& other) noexcept : known(other.known.load(std::memory_order_relaxed)) {}
  NotBuiltIn& operator=(const NotBuiltIn&) = delete;
  mutable std::atomic<bool> known{false};
};

struct Name {
  std::string name, lname;
  // The DISPID this name had as a member of the last object class that keeps its ids (shared by
  // the engines that run the program).
  com::DispIdMemo dispIds;
  NotBuiltIn notBuiltIn;
};

// New: `New name` (the class's lname in `lname`); WithObject: the object of the innermost With,
// the left of `.Member` written without one.
enum class ExprKind : std::uint8_t { Literal, Ident, Member, Call, Unary, Binary, Missing, Me, New, WithObject };
enum class Op : std::uint8_t {
  Neg,
  Not,
  Pow,
  Mul,
  Div,
  IDiv,
  Mod,
  Add,
  Sub,
  Cat,
  Eq,
  Ne,
  Lt,
  Gt,
  Le,
  Ge,
  Is,
  And,
  Or,
  Xor,
  Eqv,
  Imp
};

const std::string& noName();

struct Expr;
using ExprPtr = Expr*;
using ExprList = List<Expr*>;

struct Expr {
  ExprKind kind = ExprKind::Missing;
  Op op = Op::Add;             // Unary, Binary
  bool parenthesised = false;  // written in parentheses: never passed by reference
  union {
    const Name* id = nullptr;     // Ident, Member (the member's name), New (the class's)
    const com::Variant* literal;  // Literal
  };
  Expr* left = nullptr;  // Member: the object; Call: the callee; Unary/Binary operand
  union {
    Expr* right;    // Binary
    ExprList args;  // Call
  };

  Expr() : args() {}

  bool named() const { return kind == ExprKind::Ident || kind == ExprKind::Member || kind == ExprKind::New; }
  const std::string& name() const { return named() && id ? id->name : noName(); }
  const std::string& lname() const { return named() && id ? id->lname : noName(); }
  const com::Variant& value() const;
};

enum class StmtKind : std::uint8_t {
  Assign,
  Call,
  Dim,
  ReDim,
  Const,
  If,
  Select,
  For,
  ForEach,
  Do,
  While,
  Exit,
  OnError,
  Erase,
  With,  // value: the object; body
  Nothing
};
enum class ExitKind : std::uint8_t { Do, For, Sub, Function, Property };

struct Stmt;
using Block = List<Stmt*>;

struct DimItem {
  const Name* id = nullptr;
  ExprList bounds;  // empty: a scalar (or, with `array`, a dynamic array)
  bool array = false;
  const std::string& name() const { return id ? id->name : noName(); }
  const std::string& lname() const { return id ? id->lname : noName(); }
};

struct CaseClause {
  ExprList values;  // empty: Case Else
  Block body;
};

struct ElseIf {
  Expr* condition = nullptr;
  Block body;
};

// What only some statements have: For's limit and step, If's other branches, Select's cases,
// the names of Dim, ReDim, Erase and Const.
struct StmtMore {
  Expr* limit = nullptr;
  Expr* step = nullptr;
  List<DimItem> items;
  List<ElseIf> elseIfs;
  Block elseBody;
  List<CaseClause> cases;
};

struct Stmt {
  StmtKind kind = StmtKind::Nothing;
  bool isSet = false;                // Assign: Set
  bool preserve = false;             // ReDim
  bool conditionFirst = true;        // Do: the condition stands at Do (else at Loop)
  bool untilCondition = false;       // Do: Until (else While)
  bool resumeNext = false;           // OnError
  ExitKind exitKind = ExitKind::Do;  // Exit
  int line = 0, column = 0;
  Expr* target = nullptr;  // Assign, Call (the callee), For/ForEach (the variable), Select (the subject)
  Expr* value = nullptr;   // Assign value; If/Do/While condition; For start; ForEach collection; Const value
  union {
    ExprList args;  // Call: the arguments written without parentheses
    Block body;     // If (then), loops, With
  };
  const StmtMore* more = nullptr;  // If, For, Select, Dim, ReDim, Erase, Const

  Stmt() : args() {}

  static const StmtMore& none();
  const StmtMore& extra() const { return more ? *more : none(); }
};

struct Param {
  std::string name, lname;
  bool byVal = false;
};

enum class ProcKind { Sub, Function, PropertyGet, PropertyLet, PropertySet };

struct Procedure {
  std::string name, lname;
  bool isFunction = false;  // has a return value (a Function or a Property Get)
  ProcKind kind = ProcKind::Sub;
  bool isPublic = true;
  bool isDefault = false;
  std::vector<Param> params;
  Block body;
  int line = 0;
};

// A member of a class as other code reaches it: a variable, or the procedures of one name (a
// Sub or Function, or the Get, Let and Set of a property).
struct ClassMember {
  std::string name, lname;
  bool isPublic = true;
  bool isField = false;
  DimItem field;                      // isField: its declaration (bounds for an array)
  Expr* constant = nullptr;           // a Const: its value
  const Procedure* method = nullptr;  // Sub, Function or Property Get
  const Procedure* let = nullptr;     // Property Let
  const Procedure* set = nullptr;     // Property Set
};

struct ClassDecl {
  std::string name, lname;
  int line = 0;
  std::vector<ClassMember> members;  // a member's DISPID is its index + 1
  std::vector<std::unique_ptr<Procedure>> procedures;
  int defaultMember = -1;  // index of the Default member, -1 for none
  const Procedure* initialize = nullptr;
  const Procedure* terminate = nullptr;
};

struct Program {
  Arena arena;  // the nodes, names, lists and constants of everything below
  bool optionExplicit = false;
  Block body;
  std::vector<std::unique_ptr<Procedure>> procedures;
  std::vector<std::unique_ptr<ClassDecl>> classes;
  Expr* expression = nullptr;  // parseExpression's result
};

// Parses `code`; throws CompileError. Nesting deeper than the parser allows is error 1002.
// `progress`, when given, is called every few hundred statements and every few thousand tokens (a
// long text's compiling counts against a run's time budget): what it throws ends the parse.
Program parseProgram(std::string_view code, const std::function<void()>* progress = nullptr);
// Parses one expression (Eval's text) into a program's `expression`; throws CompileError. Asks
// `progress` as parseProgram does.
Program parseExpression(std::string_view code, const std::function<void()>* progress = nullptr);

std::string lowerAscii(std::string_view s);

// About the bytes a parsed program holds in memory (vbscript_size.cpp): what caches of compiled
// texts weigh it by. Kept next to the tree, as it walks every part of it.
std::size_t approximateBytes(const Program& program);

}  // namespace qm::script::vb

// The syntax tree of a VBScript program and the parser that builds it. Names are kept as written
// and in lower case (the language ignores case). Not the running of programs (vbscript_engine.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/variant.h"

namespace qm::script::vb {

// A compile error: the language's error number (1002 "Syntax error", ...), its text and place.
struct CompileError : std::runtime_error {
  CompileError(int num, const std::string& text, int l, int c)
      : std::runtime_error(text), number(num), line(l), column(c) {}
  int number;
  int line;    // 1-based
  int column;  // 1-based
};

// New: `New name` (the class's lname in `lname`); WithObject: the object of the innermost With,
// the left of `.Member` written without one.
enum class ExprKind { Literal, Ident, Member, Call, Unary, Binary, Missing, Me, New, WithObject };
enum class Op { Neg, Not, Pow, Mul, Div, IDiv, Mod, Add, Sub, Cat, Eq, Ne, Lt, Gt, Le, Ge, Is, And, Or, Xor, Eqv, Imp };

struct Expr {
  ExprKind kind;
  int line = 0, column = 0;
  Variant value;               // Literal
  std::string name, lname;     // Ident, Member (the member's name)
  Op op = Op::Add;             // Unary, Binary
  std::unique_ptr<Expr> left;  // Member: the object; Call: the callee; Unary/Binary operand
  std::unique_ptr<Expr> right;
  std::vector<std::unique_ptr<Expr>> args;  // Call
  bool parenthesised = false;               // written in parentheses: never passed by reference
};
using ExprPtr = std::unique_ptr<Expr>;

enum class StmtKind {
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
enum class ExitKind { Do, For, Sub, Function, Property };

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

struct DimItem {
  std::string name, lname;
  std::vector<ExprPtr> bounds;  // empty: a scalar (or, with `array`, a dynamic array)
  bool array = false;
};

struct CaseClause {
  std::vector<ExprPtr> values;  // empty: Case Else
  Block body;
};

struct Stmt {
  StmtKind kind;
  int line = 0, column = 0;
  ExprPtr target;                    // Assign, Call (the callee), For/ForEach (the variable), Select (the subject)
  ExprPtr value;                     // Assign value; If/Do/While condition; For start; ForEach collection; Const value
  ExprPtr limit, step;               // For
  std::vector<ExprPtr> args;         // Call statement arguments written without parentheses
  bool isSet = false;                // Assign: Set
  bool preserve = false;             // ReDim
  bool conditionFirst = true;        // Do: the condition stands at Do (else at Loop)
  bool untilCondition = false;       // Do: Until (else While)
  bool resumeNext = false;           // OnError
  ExitKind exitKind = ExitKind::Do;  // Exit
  std::vector<DimItem> items;        // Dim, ReDim, Erase, Const (name)
  Block body;                        // If (then), loops
  std::vector<std::pair<ExprPtr, Block>> elseIfs;
  Block elseBody;
  std::vector<CaseClause> cases;  // Select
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
  ExprPtr constant;                   // a Const: its value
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
  bool optionExplicit = false;
  Block body;
  std::vector<std::unique_ptr<Procedure>> procedures;
  std::vector<std::unique_ptr<ClassDecl>> classes;
};

// Parses `code`; throws CompileError. Nesting deeper than the parser allows is error 1002.
Program parseProgram(std::string_view code);
// Parses one expression (Eval's text); throws CompileError.
ExprPtr parseExpression(std::string_view code);

std::string lowerAscii(std::string_view s);

// About the bytes a parsed program holds in memory (vbscript_size.cpp): what caches of compiled
// texts weigh it by. Kept next to the tree, as it walks every part of it.
std::size_t approximateBytes(const Program& program);

}  // namespace qm::script::vb

// The VBScript parser's own parts, shared by its files and by no one else: the compile error
// numbers, the tokens and the lexer, and the Parser class with its token helpers. The parser is
// vbscript_parser.cpp (lexer, entry points), vbscript_parse_statements.cpp,
// vbscript_parse_declarations.cpp and vbscript_parse_expressions.cpp.
#pragma once

#include "platform/script/vbscript/vbscript_ast.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qm::script::vb::parsing {

// What the heap keeps beside each block it gives (about two pointers).
constexpr std::size_t kHeapBlockOverhead = 2 * sizeof(void*);

// Compile error numbers and texts of the language.
constexpr int kSyntaxError = 1002;
constexpr int kExpectedColon = 1003;
constexpr int kExpectedLParen = 1005;
constexpr int kExpectedRParen = 1006;
constexpr int kExpectedIdentifier = 1010;
constexpr int kExpectedEquals = 1011;
constexpr int kExpectedIf = 1012;
constexpr int kExpectedTo = 1013;
constexpr int kExpectedEnd = 1014;
constexpr int kExpectedFunction = 1015;
constexpr int kExpectedSub = 1016;
constexpr int kExpectedThen = 1017;
constexpr int kExpectedWend = 1018;
constexpr int kExpectedLoop = 1019;
constexpr int kExpectedNext = 1020;
constexpr int kExpectedCase = 1021;
constexpr int kExpectedSelect = 1022;
constexpr int kExpectedExpression = 1023;
constexpr int kExpectedStatement = 1024;
constexpr int kExpectedEndOfStatement = 1025;
constexpr int kExpectedInteger = 1026;
constexpr int kUnterminatedString = 1033;
constexpr int kNameRedefined = 1041;
constexpr int kInvalidExit = 1039;
constexpr int kParenthesesInSubCall = 1044;
constexpr int kExpectedClass = 1047;
constexpr int kExpectedLetSetGet = 1049;
constexpr int kExpectedProperty = 1050;
constexpr int kMultipleDefaults = 1052;

// The heap bytes a text takes when it is too long to live inside its string.
std::size_t heldText(const std::string& s);
const char* compileText(int number);

constexpr int kMaxNesting = 120;

enum class Tok { End, Newline, Ident, Number, String, Date, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string text;    // Ident: as written; Punct: the operator; String: UTF-8 value
  std::string lower;   // Ident
  com::Variant value;  // Number, Date
  int line = 1, column = 1;
  bool spaceBefore = false;
};

class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  // The next token (End for ever once the text is done).
  Token next();

 private:
  Token lex();

  [[noreturn]] void fail(int number, const Token& at);
  int column() const { return static_cast<int>(pos_ - lineStart_) + 1; }
  void newline();
  void skipToEol();
  // Blanks and line continuations (" _" at a line's end); true when any were skipped.
  bool skipBlanks();
  void number(Token& t);
  void radixNumber(Token& t);

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
  Tok prevKind_ = Tok::End;  // the token before: a '.' after a name or ')' is a member's, not a number's
  bool prevCloses_ = false;
};

class Parser {
 public:
  // Tokens are read as the parser goes, a few ahead: the text is never held as tokens.
  explicit Parser(std::string_view code, const std::function<void()>* progress = nullptr)
      : lexer_(code), progress_(progress) {
    ahead_[0] = lexer_.next();
  }

  Program program();

  Program lone();

 private:
  // --- tokens ---
  // The ring of tokens read: the current one, those peeked at, and a few already passed (so a
  // reference to the current token stays good for a few next() calls).
  static constexpr std::size_t kRing = 16;
  static constexpr std::size_t kMaxPeek = 4;
  const Token& cur() const { return ahead_[i_ % kRing]; }
  const Token& peek(std::size_t n = 1) const {
    n = std::min(n, kMaxPeek);
    while (read_ < i_ + n && ahead_[read_ % kRing].kind != Tok::End) {
      ++read_;
      ahead_[read_ % kRing] = lexer_.next();
    }
    return ahead_[std::min(i_ + n, read_) % kRing];
  }
  void next() {
    if (cur().kind == Tok::End) return;
    // A statement of a million terms is read token by token: the run's limits are asked in it too.
    if (progress_ && (++tokens_ & 0xFFF) == 0) (*progress_)();
    peek(1);
    if (read_ > i_) ++i_;
  }
  bool isWord(std::string_view w) const { return cur().kind == Tok::Ident && cur().lower == w; }
  bool isWordAt(std::size_t n, std::string_view w) const { return peek(n).kind == Tok::Ident && peek(n).lower == w; }
  bool isPunct(std::string_view p) const { return cur().kind == Tok::Punct && cur().text == p; }
  bool acceptWord(std::string_view w) {
    if (!isWord(w)) return false;
    next();
    return true;
  }
  bool acceptPunct(std::string_view p) {
    if (!isPunct(p)) return false;
    next();
    return true;
  }
  void expectWord(std::string_view w, int number) {
    if (!acceptWord(w)) fail(number);
  }
  void expectPunct(std::string_view p, int number) {
    if (!acceptPunct(p)) fail(number);
  }
  [[noreturn]] void fail(int number) { throw CompileError(number, compileText(number), cur().line, cur().column); }
  bool atEndOfStatement() const { return cur().kind == Tok::Newline || cur().kind == Tok::End; }
  void endOfStatement() {
    if (cur().kind == Tok::Newline) {
      next();
      return;
    }
    if (cur().kind != Tok::End) fail(kExpectedEndOfStatement);
  }
  void skipNewlines() {
    while (cur().kind == Tok::Newline) next();
  }
  std::string identifier(std::string* lower) {
    if (cur().kind != Tok::Ident || isReserved(cur().lower)) fail(kExpectedIdentifier);
    std::string name = cur().text;
    *lower = cur().lower;
    next();
    return name;
  }
  static bool isReserved(std::string_view w) {
    static const std::unordered_set<std::string_view> words = {
        "and",  "call",  "case",     "const", "dim",      "do",    "each",  "else", "elseif", "end",  "eqv",
        "exit", "for",   "function", "if",    "imp",      "in",    "is",    "loop", "mod",    "next", "not",
        "or",   "redim", "select",   "set",   "sub",      "then",  "to",    "wend", "while",  "xor",  "option",
        "on",   "error", "until",    "step",  "preserve", "erase", "class", "with", "new"};
    return words.count(w) != 0;
  }

  struct Depth {
    explicit Depth(Parser& p) : parser(p) {
      if (++parser.depth_ > kMaxNesting) parser.fail(kSyntaxError);
    }
    ~Depth() { --parser.depth_; }
    Parser& parser;
  };

  // --- statements ---
  // Statements up to one of the `enders` (a keyword that starts a line: "end", "next", ...).
  Block block(std::initializer_list<std::string_view> enders, bool topLevel = false);

  // A block's statements while it is read. The lists of statements being read at once (one per
  // level of nesting) are kept for reuse, so reading a block allocates nothing but its result.
  struct Statements {
    explicit Statements(Parser& p) : parser(p), list(p.takeList()) {}
    ~Statements() { parser.giveList(std::move(list)); }
    Statements(const Statements&) = delete;
    Statements& operator=(const Statements&) = delete;
    Block done() { return Block(parser.arena_, list); }
    Parser& parser;
    std::vector<Stmt*> list;
  };
  std::vector<Stmt*> takeList() {
    if (spareLists_.empty()) return {};
    std::vector<Stmt*> v = std::move(spareLists_.back());
    spareLists_.pop_back();
    v.clear();
    return v;
  }
  void giveList(std::vector<Stmt*>&& v) { spareLists_.push_back(std::move(v)); }

  Stmt* make(StmtKind kind) {
    Stmt* s = arena_.make<Stmt>();
    s->kind = kind;
    s->line = cur().line;
    s->column = cur().column;
    return s;
  }
  StmtMore* more(Stmt* s) {
    StmtMore* m = arena_.make<StmtMore>();
    s->more = m;
    return m;
  }
  // The name `text` (as written) of this program, made once, and the node that reads it.
  struct Interned {
    const Name* name = nullptr;
    Expr* ident = nullptr;
  };
  Interned& intern(const std::string& text, const std::string& lower) {
    auto it = names_.find(text);
    if (it != names_.end()) return it->second;
    const Name* n = arena_.make<Name>(Name{text, lower, {}, {}});
    arena_.countOutside(heldText(n->name) + heldText(n->lname));
    return names_.emplace(n->name, Interned{n, nullptr}).first->second;
  }
  // The identifier at the current token, interned; the token is passed.
  Interned& internIdentifier() {
    if (cur().kind != Tok::Ident || isReserved(cur().lower)) fail(kExpectedIdentifier);
    Interned& n = intern(cur().text, cur().lower);
    next();
    return n;
  }
  const Name* identifierName() { return internIdentifier().name; }
  template <class T>
  List<T> list(const std::vector<T>& items) {
    return List<T>(arena_, items);
  }

  // At `[Public|Private] [Default] Sub|Function|Property`.
  bool startsProcedure() const;

  void procedure();

  // The kinds of procedure declared under each name (lower case) in one scope (the program, a
  // class), a bit per ProcKind: looked up, not searched, so that many procedures take linear time.
  using DeclaredKinds = std::unordered_map<std::string, unsigned>;
  static unsigned bitOf(ProcKind kind) { return 1u << static_cast<unsigned>(kind); }

  // A Sub, Function or (in a class) Property; `siblings` are those already declared beside it.
  std::unique_ptr<Procedure> procedureDeclaration(DeclaredKinds& siblings, bool inClass);

  // Class name ... End Class: variables and procedures, each Public unless Private.
  void classDeclaration();

  // Dim, Public, Private and Const name a variable once per scope (the global code, or a
  // procedure with its parameters).
  void declareName(const std::string& lname);

  // One statement into `out`; `oneLine` for the statements of a one-line If (no newline eaten).
  void statement(std::vector<Stmt*>& out, bool oneLine);

  void finish(bool oneLine);

  void ifStatement(std::vector<Stmt*>& out, bool oneLineOuter);

  // The statements of a one-line If branch: separated by ':' up to the line's end or Else.
  Block oneLineBody();
  bool isColon() const { return cur().kind == Tok::Newline && cur().text == ":"; }

 private:
  // --- expressions ---
  Expr* node(ExprKind kind) {
    Expr* e = arena_.make<Expr>();
    e->kind = kind;
    return e;
  }
  // A variable or procedure named where the current token stands. One node serves every place
  // the name is read (the tree never changes once read; see parenthesised()).
  ExprPtr identExpr();
  // `e` written in parentheses. Names and literals are shared nodes: the parenthesised one is
  // a copy.
  Expr* parenthesised(Expr* e);
  ExprPtr argument();

  ExprPtr expression();

  // Precedence levels, loosest first.
  static int levelOf(const Token& t, Op* op);

  ExprPtr binary(int minLevel);

  // The binary operators of level `minLevel` and looser that follow an operand already read.
  ExprPtr binaryTail(ExprPtr left, int minLevel);

  // A postfix expression and its exponents (^ binds tighter than unary minus: -2^2 is -4).
  ExprPtr power() { return powerTail(postfix()); }

  // The exponents that follow an operand already read.
  ExprPtr powerTail(ExprPtr base);

  ExprPtr postfix();

  ExprPtr primary();

  // A literal's node: one per program for each whole number, truth value, text, Empty, Null
  // and Nothing.
  Expr* literalNode(const com::Variant& v);
  Expr* textNode(const std::string& utf8);

  Arena arena_;
  std::unordered_map<std::string, Interned> names_;
  std::unordered_map<std::int64_t, Expr*> numbers_;
  std::unordered_map<std::string, Expr*> texts_;
  std::vector<std::vector<Stmt*>> spareLists_;
  mutable Lexer lexer_;
  mutable Token ahead_[kRing];
  std::size_t i_ = 0;             // the current token's number
  mutable std::size_t read_ = 0;  // the last token read's number
  int depth_ = 0;
  int inFunction_ = 0;  // 1 in a Function, 2 in a Sub, 3 in a Property
  int withDepth_ = 0;
  std::vector<std::unordered_set<std::string>> scopes_;  // names declared in the global code, then a procedure
  struct {
    int fors = 0, dos = 0;
  } loops_;
  Program* program_ = nullptr;
  // Asked every few hundred statements and every few thousand tokens; may throw to stop.
  const std::function<void()>* progress_;
  unsigned statements_ = 0;
  unsigned tokens_ = 0;
  DeclaredKinds programProcedures_;             // the program's own procedures
  std::unordered_set<std::string> classNames_;  // the program's classes (lower case)
};

}  // namespace qm::script::vb::parsing

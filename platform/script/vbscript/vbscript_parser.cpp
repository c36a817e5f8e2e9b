// VBScript's lexer and parser: text to the tree of vbscript_ast.h, with the language's compile
// error numbers and the line and column of the offending token.
#include "platform/script/vbscript/vbscript_ast.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "platform/com/core/bstr.h"
#include "platform/base/ascii.h"

namespace qm::script::vb {

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

Arena::~Arena() {
  for (auto it = destructors_.rbegin(); it != destructors_.rend(); ++it) it->run(it->object);
}

void* Arena::allocate(std::size_t size, std::size_t align) {
  std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
  if (!next_ || pad + size > left_) {
    // Blocks grow with the program (a small Eval takes little, a big page few blocks).
    const std::size_t want = std::clamp<std::size_t>(bytes_ / 4, 1024, 1u << 20);
    const std::size_t blockSize = std::max(want, size + align);
    blocks_.push_back(newBlock(blockSize));
    next_ = blocks_.back().get();
    left_ = blockSize;
    bytes_ += blockSize;
    pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
  }
  void* out = next_ + pad;
  next_ += pad + size;
  left_ -= pad + size;
  return out;
}

// Large blocks come straight from the system and go back to it with their program: a big page's
// tree would otherwise stay in the malloc arena of whichever page thread compiled it.
void Arena::FreeBlock::operator()(std::byte* p) const {
  if (mapped)
    munmap(p, size);
  else
    delete[] p;
}

Arena::Block Arena::newBlock(std::size_t size) {
  constexpr std::size_t kMapFrom = 256u << 10;
  if (size < kMapFrom) return Block(new std::byte[size], FreeBlock{size, false});
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return Block(static_cast<std::byte*>(p), FreeBlock{size, true});
}

const std::string& noName() {
  static const std::string empty;
  return empty;
}

const com::Variant& Expr::value() const {
  static const com::Variant empty;
  return kind == ExprKind::Literal && literal ? *literal : empty;
}

const StmtMore& Stmt::none() {
  static const StmtMore nothing;
  return nothing;
}

namespace {

// What the heap keeps beside each block it gives (about two pointers), and the heap bytes a text
// takes when it is too long to live inside its string.
constexpr std::size_t kHeapBlockOverhead = 2 * sizeof(void*);
std::size_t heldText(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 + kHeapBlockOverhead : 0;
}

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

const char* compileText(int number) {
  switch (number) {
    case kSyntaxError:
      return "Syntax error";
    case kParenthesesInSubCall:
      return "Cannot use parentheses when calling a Sub";
    case kExpectedColon:
      return "Expected ':'";
    case kExpectedLParen:
      return "Expected '('";
    case kExpectedRParen:
      return "Expected ')'";
    case kExpectedIdentifier:
      return "Expected identifier";
    case kExpectedEquals:
      return "Expected '='";
    case kExpectedIf:
      return "Expected 'If'";
    case kExpectedTo:
      return "Expected 'To'";
    case kExpectedEnd:
      return "Expected 'End'";
    case kExpectedFunction:
      return "Expected 'Function'";
    case kExpectedSub:
      return "Expected 'Sub'";
    case kExpectedThen:
      return "Expected 'Then'";
    case kExpectedWend:
      return "Expected 'Wend'";
    case kExpectedLoop:
      return "Expected 'Loop'";
    case kExpectedNext:
      return "Expected 'Next'";
    case kExpectedCase:
      return "Expected 'Case'";
    case kExpectedSelect:
      return "Expected 'Select'";
    case kExpectedExpression:
      return "Expected expression";
    case kExpectedStatement:
      return "Expected statement";
    case kExpectedEndOfStatement:
      return "Expected end of statement";
    case kExpectedInteger:
      return "Expected integer constant";
    case kUnterminatedString:
      return "Unterminated string constant";
    case kNameRedefined:
      return "Name redefined";
    case kInvalidExit:
      return "Invalid 'exit' statement";
    case kExpectedClass:
      return "Expected 'Class'";
    case kExpectedLetSetGet:
      return "Expected 'Let' or 'Set' or 'Get' in property declaration";
    case kExpectedProperty:
      return "Expected 'Property'";
    case kMultipleDefaults:
      return "Cannot have multiple default property/method in a Class";
  }
  return "Syntax error";
}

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
  Token next() {
    Token t = lex();
    prevKind_ = t.kind;
    prevCloses_ = t.kind == Tok::Punct && t.text == ")";
    return t;
  }

 private:
  Token lex() {
    for (;;) {
      bool space = skipBlanks();
      Token t;
      t.line = line_;
      t.column = column();
      t.spaceBefore = space;
      if (pos_ >= s_.size()) {
        t.kind = Tok::End;
        return t;
      }
      char c = s_[pos_];
      if (c == '\n' || c == ':') {
        t.kind = Tok::Newline;
        t.text = std::string(1, c);
        if (c == '\n')
          newline();
        else
          ++pos_;
        return t;
      }
      if (c == '\'') {
        skipToEol();
        continue;
      }
      if (qm::text::isAsciiAlpha(c) || static_cast<unsigned char>(c) >= 0x80) {
        std::size_t start = pos_;
        while (pos_ < s_.size() &&
               (qm::text::isAsciiAlnum(s_[pos_]) || s_[pos_] == '_' || static_cast<unsigned char>(s_[pos_]) >= 0x80))
          ++pos_;
        t.kind = Tok::Ident;
        t.text = std::string(s_.substr(start, pos_ - start));
        t.lower = lowerAscii(t.text);
        if (t.lower == "rem" && (pos_ >= s_.size() || qm::text::isAsciiSpace(s_[pos_]))) {
          skipToEol();
          continue;
        }
        return t;
      }
      if (c == '[') {
        std::size_t end = s_.find(']', pos_);
        if (end == std::string_view::npos || s_.substr(pos_, end - pos_).find('\n') != std::string_view::npos)
          fail(kExpectedIdentifier, t);
        t.kind = Tok::Ident;
        t.text = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
        t.lower = lowerAscii(t.text);
        pos_ = end + 1;
        return t;
      }
      if (qm::text::isAsciiDigit(c) || (c == '.' && pos_ + 1 < s_.size() && qm::text::isAsciiDigit(s_[pos_ + 1]) &&
                                        !(!space && (prevKind_ == Tok::Ident || prevCloses_)))) {
        number(t);
        return t;
      }
      if (c == '&' && pos_ + 1 < s_.size() &&
          (s_[pos_ + 1] == 'h' || s_[pos_ + 1] == 'H' || s_[pos_ + 1] == 'o' || s_[pos_ + 1] == 'O' ||
           qm::text::isAsciiDigit(s_[pos_ + 1]))) {
        radixNumber(t);
        return t;
      }
      if (c == '"') {
        ++pos_;
        std::string value;
        for (;;) {
          if (pos_ >= s_.size() || s_[pos_] == '\n') fail(kUnterminatedString, t);
          if (s_[pos_] == '"') {
            if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
              value += '"';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          value += s_[pos_++];
        }
        t.kind = Tok::String;
        t.text = std::move(value);
        return t;
      }
      if (c == '#') {
        std::size_t end = s_.find('#', pos_ + 1);
        std::size_t eol = s_.find('\n', pos_ + 1);
        if (end == std::string_view::npos || (eol != std::string_view::npos && eol < end)) fail(kSyntaxError, t);
        std::u16string text = com::Utf8ToUtf16(s_.substr(pos_ + 1, end - pos_ - 1));
        DATE d;
        if (FAILED(VarDateFromStr(reinterpret_cast<const OLECHAR*>(text.c_str()), LOCALE_SYSTEM_DEFAULT, 0, &d)))
          fail(kSyntaxError, t);
        t.kind = Tok::Date;
        t.value = com::Variant::Date(d);
        pos_ = end + 1;
        return t;
      }
      t.kind = Tok::Punct;
      static const char* const twoChar[] = {"<=", ">=", "<>", "=<", "=>"};
      for (const char* op : twoChar) {
        if (s_.compare(pos_, 2, op) == 0) {
          t.text = op;
          if (t.text == "=<") t.text = "<=";
          if (t.text == "=>") t.text = ">=";
          pos_ += 2;
          break;
        }
      }
      if (t.text.empty()) {
        if (!std::strchr("()=,.<>+-*/\\^&", c) || c == '\0') fail(kSyntaxError, t);
        t.text = std::string(1, c);
        ++pos_;
      }
      return t;
    }
  }

  [[noreturn]] void fail(int number, const Token& at) {
    throw CompileError(number, compileText(number), at.line, at.column);
  }
  int column() const { return static_cast<int>(pos_ - lineStart_) + 1; }
  void newline() {
    ++pos_;
    ++line_;
    lineStart_ = pos_;
  }
  void skipToEol() {
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
  }
  // Blanks and line continuations (" _" at a line's end); true when any were skipped.
  bool skipBlanks() {
    bool any = false;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
        any = true;
        continue;
      }
      if (c == '_' && any) {
        std::size_t p = pos_ + 1;
        while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\r')) ++p;
        if (p < s_.size() && s_[p] == '\n') {
          pos_ = p;
          newline();
          continue;
        }
      }
      break;
    }
    return any;
  }
  void number(Token& t) {
    std::size_t start = pos_;
    bool real = false;
    while (pos_ < s_.size() && qm::text::isAsciiDigit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      real = true;
      ++pos_;
      while (pos_ < s_.size() && qm::text::isAsciiDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p < s_.size() && qm::text::isAsciiDigit(s_[p])) {
        real = true;
        pos_ = p;
        while (pos_ < s_.size() && qm::text::isAsciiDigit(s_[pos_])) ++pos_;
      }
    }
    std::string text(s_.substr(start, pos_ - start));
    if (pos_ < s_.size() && (s_[pos_] == '#' || s_[pos_] == '!' || s_[pos_] == '@')) ++pos_;  // type marks
    if (pos_ < s_.size() && s_[pos_] == '&' && !real) ++pos_;
    t.kind = Tok::Number;
    double d = std::strtod(text.c_str(), nullptr);
    if (!real && d <= 32767) {
      t.value = com::Variant(static_cast<LONG>(d), VT_I2);
    } else if (!real && d <= 2147483647.0) {
      t.value = com::Variant(static_cast<int>(d));
    } else {
      t.value = com::Variant(d);
    }
  }
  void radixNumber(Token& t) {
    ++pos_;  // '&'
    int base = 8;
    if (s_[pos_] == 'h' || s_[pos_] == 'H')
      base = 16, ++pos_;
    else if (s_[pos_] == 'o' || s_[pos_] == 'O')
      ++pos_;
    std::uint64_t v = 0;
    int digits = 0;
    for (; pos_ < s_.size(); ++pos_) {
      int d = qm::text::isAsciiDigit(s_[pos_])                    ? s_[pos_] - '0'
              : base == 16 && qm::text::isAsciiHexDigit(s_[pos_]) ? qm::text::asciiLower(s_[pos_]) - 'a' + 10
                                                                  : -1;
      if (d < 0 || d >= base) break;
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      if (++digits > 22 || v > 0xFFFFFFFFu) throw CompileError(6, "Overflow", t.line, t.column);
    }
    bool forceLong = pos_ < s_.size() && s_[pos_] == '&';
    if (forceLong) ++pos_;
    t.kind = Tok::Number;
    // Up to 16 bits an Integer, up to 32 a Long; the top bit is the sign (&HFFFF is -1).
    if (!forceLong && v <= 0xFFFF) {
      t.value = com::Variant(static_cast<LONG>(static_cast<std::int16_t>(v)), VT_I2);
    } else {
      t.value = com::Variant(static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))));
    }
  }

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

  Program program() {
    Program p;
    skipNewlines();
    if (isWord("option")) {
      next();
      expectWord("explicit", kExpectedIdentifier);
      p.optionExplicit = true;
      endOfStatement();
    }
    program_ = &p;
    p.body = block({}, true);
    if (cur().kind != Tok::End) fail(kExpectedStatement);
    p.arena = std::move(arena_);
    return p;
  }

  Program lone() {
    Program p;
    p.expression = expression();
    if (cur().kind != Tok::End) fail(kExpectedEndOfStatement);
    p.arena = std::move(arena_);
    return p;
  }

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
  Block block(std::initializer_list<std::string_view> enders, bool topLevel = false) {
    Depth depth(*this);
    Statements out(*this);
    for (;;) {
      skipNewlines();
      if (cur().kind == Tok::End) return out.done();
      for (std::string_view e : enders)
        if (isWord(e)) return out.done();
      if (isWord("else") || isWord("elseif") || isWord("case") || isWord("loop") || isWord("next") || isWord("wend")) {
        if (enders.size() == 0) fail(kExpectedStatement);
        return out.done();
      }
      if (isWord("end") && !topLevel) return out.done();
      if (isWord("end") && topLevel) fail(kExpectedStatement);
      // Option Explicit after a page's leading text still holds for the whole program.
      if (topLevel && isWord("option") && isWordAt(1, "explicit")) {
        next();
        next();
        program_->optionExplicit = true;
        endOfStatement();
        continue;
      }
      if (startsProcedure()) {
        if (!topLevel) fail(kSyntaxError);
        procedure();
        continue;
      }
      if (isWord("class")) {
        if (!topLevel) fail(kSyntaxError);
        classDeclaration();
        continue;
      }
      statement(out.list, false);
    }
  }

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
    const Name* n = arena_.make<Name>(Name{text, lower});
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
  bool startsProcedure() const {
    std::size_t at = 0;
    if (isWordAt(at, "public") || isWordAt(at, "private")) ++at;
    if (isWordAt(at, "default")) ++at;
    return isWordAt(at, "sub") || isWordAt(at, "function") || isWordAt(at, "property");
  }

  void procedure() {
    auto proc = procedureDeclaration(programProcedures_, false);
    program_->procedures.push_back(std::move(proc));
  }

  // The kinds of procedure declared under each name (lower case) in one scope (the program, a
  // class), a bit per ProcKind: looked up, not searched, so that many procedures take linear time.
  using DeclaredKinds = std::unordered_map<std::string, unsigned>;
  static unsigned bitOf(ProcKind kind) { return 1u << static_cast<unsigned>(kind); }

  // A Sub, Function or (in a class) Property; `siblings` are those already declared beside it.
  std::unique_ptr<Procedure> procedureDeclaration(DeclaredKinds& siblings, bool inClass) {
    auto proc = std::make_unique<Procedure>();
    if (isWord("private")) proc->isPublic = false;
    if (isWord("public") || isWord("private")) next();
    if (isWord("default")) {
      if (!inClass || !proc->isPublic) fail(kSyntaxError);
      proc->isDefault = true;
      next();
    }
    if (acceptWord("property")) {
      if (!inClass) fail(kSyntaxError);
      if (acceptWord("get"))
        proc->kind = ProcKind::PropertyGet;
      else if (acceptWord("let"))
        proc->kind = ProcKind::PropertyLet;
      else if (acceptWord("set"))
        proc->kind = ProcKind::PropertySet;
      else
        fail(kExpectedLetSetGet);
    } else {
      proc->kind = isWord("function") ? ProcKind::Function : ProcKind::Sub;
      next();
    }
    const bool isFunction = proc->kind == ProcKind::Function || proc->kind == ProcKind::PropertyGet;
    const bool isProperty = proc->kind != ProcKind::Sub && proc->kind != ProcKind::Function;
    proc->line = cur().line;
    proc->isFunction = isFunction;
    // A name is declared once, but for the Get, Let and Set of one property.
    if (cur().kind == Tok::Ident) {
      auto it = siblings.find(cur().lower);
      const unsigned declared = it == siblings.end() ? 0 : it->second;
      const unsigned plain = bitOf(ProcKind::Sub) | bitOf(ProcKind::Function);
      if (declared != 0 && (!isProperty || (declared & plain) || (declared & bitOf(proc->kind)))) fail(kNameRedefined);
    }
    proc->name = identifier(&proc->lname);
    siblings[proc->lname] |= bitOf(proc->kind);
    if (acceptPunct("(")) {
      if (!acceptPunct(")")) {
        for (;;) {
          Param param;
          if (acceptWord("byval"))
            param.byVal = true;
          else
            acceptWord("byref");
          param.name = identifier(&param.lname);
          if (acceptPunct("(")) expectPunct(")", kExpectedRParen);
          proc->params.push_back(std::move(param));
          if (acceptPunct(")")) break;
          expectPunct(",", kExpectedRParen);
        }
      }
    }
    endOfStatement();
    inFunction_ = isProperty ? 3 : isFunction ? 1 : 2;
    scopes_.emplace_back();
    for (const Param& param : proc->params) scopes_.back().insert(param.lname);
    proc->body = block({"end"});
    scopes_.pop_back();
    inFunction_ = 0;
    expectWord("end", kExpectedEnd);
    if (isProperty)
      expectWord("property", kExpectedProperty);
    else
      expectWord(isFunction ? "function" : "sub", isFunction ? kExpectedFunction : kExpectedSub);
    endOfStatement();
    return proc;
  }

  // Class name ... End Class: variables and procedures, each Public unless Private.
  void classDeclaration() {
    next();
    auto decl = std::make_unique<ClassDecl>();
    decl->line = cur().line;
    if (cur().kind == Tok::Ident && classNames_.count(cur().lower)) fail(kNameRedefined);
    decl->name = identifier(&decl->lname);
    classNames_.insert(decl->lname);
    endOfStatement();
    DeclaredKinds procedures;
    std::unordered_map<std::string, std::size_t> memberIndex;  // name (lower case) -> place in members
    auto memberNamed = [&](const std::string& lname) -> ClassMember* {
      auto it = memberIndex.find(lname);
      return it == memberIndex.end() ? nullptr : &decl->members[it->second];
    };
    for (;;) {
      skipNewlines();
      if (acceptWord("end")) {
        expectWord("class", kExpectedClass);
        endOfStatement();
        break;
      }
      if (cur().kind == Tok::End) fail(kExpectedEnd);
      if (startsProcedure()) {
        auto proc = procedureDeclaration(procedures, true);
        ClassMember* m = memberNamed(proc->lname);
        if (m && m->isField) throw CompileError(kNameRedefined, compileText(kNameRedefined), proc->line, 1);
        if (!m) {
          memberIndex.emplace(proc->lname, decl->members.size());
          decl->members.push_back({});
          m = &decl->members.back();
          m->name = proc->name;
          m->lname = proc->lname;
          m->isPublic = proc->isPublic;
        }
        if (proc->isDefault) {
          int index = static_cast<int>(m - decl->members.data());
          if (decl->defaultMember >= 0 && decl->defaultMember != index)
            throw CompileError(kMultipleDefaults, compileText(kMultipleDefaults), proc->line, 1);
          decl->defaultMember = index;
        }
        if (proc->kind == ProcKind::PropertyLet)
          m->let = proc.get();
        else if (proc->kind == ProcKind::PropertySet)
          m->set = proc.get();
        else
          m->method = proc.get();
        if (proc->kind == ProcKind::Sub && proc->params.empty()) {
          if (proc->lname == "class_initialize") decl->initialize = proc.get();
          if (proc->lname == "class_terminate") decl->terminate = proc.get();
        }
        decl->procedures.push_back(std::move(proc));
        continue;
      }
      if (!isWord("dim") && !isWord("public") && !isWord("private") && !isWord("const")) fail(kExpectedStatement);
      bool isPublic = !isWord("private");
      bool isConst = isWord("const");
      if (!isConst) next();
      if (acceptWord("const")) isConst = true;
      do {
        ClassMember m;
        m.isField = true;
        m.isPublic = isPublic;
        if (cur().kind == Tok::Ident && memberNamed(cur().lower)) fail(kNameRedefined);
        m.field.id = identifierName();
        m.name = m.field.id->name;
        m.lname = m.field.id->lname;
        if (isConst) {
          expectPunct("=", kExpectedEquals);
          m.constant = expression();
        } else if (acceptPunct("(")) {
          m.field.array = true;
          if (!acceptPunct(")")) {
            std::vector<Expr*> bounds;
            do bounds.push_back(expression());
            while (acceptPunct(","));
            expectPunct(")", kExpectedRParen);
            m.field.bounds = list(bounds);
          }
        }
        memberIndex.emplace(m.lname, decl->members.size());
        decl->members.push_back(std::move(m));
      } while (acceptPunct(","));
      endOfStatement();
    }
    program_->classes.push_back(std::move(decl));
  }

  // Dim, Public, Private and Const name a variable once per scope (the global code, or a
  // procedure with its parameters).
  void declareName(const std::string& lname) {
    if (scopes_.empty()) scopes_.emplace_back();
    if (!scopes_.back().insert(lname).second) fail(kNameRedefined);
  }

  // One statement into `out`; `oneLine` for the statements of a one-line If (no newline eaten).
  void statement(std::vector<Stmt*>& out, bool oneLine) {
    if (progress_ && (++statements_ & 0xFF) == 0) (*progress_)();
    Depth depth(*this);
    if (cur().kind != Tok::Ident && !isPunct(".")) fail(kExpectedStatement);
    const std::string_view w = cur().kind == Tok::Ident ? std::string_view(cur().lower) : std::string_view();
    Stmt* s = nullptr;
    if (w == "dim" || ((w == "public" || w == "private") && !isWordAt(1, "sub") && !isWordAt(1, "function"))) {
      s = make(StmtKind::Dim);
      next();
      std::vector<DimItem> items;
      do {
        DimItem item;
        if (cur().kind == Tok::Ident) declareName(cur().lower);
        item.id = identifierName();
        if (acceptPunct("(")) {
          item.array = true;
          if (!acceptPunct(")")) {
            std::vector<Expr*> bounds;
            do bounds.push_back(expression());
            while (acceptPunct(","));
            expectPunct(")", kExpectedRParen);
            item.bounds = list(bounds);
          }
        }
        items.push_back(item);
      } while (acceptPunct(","));
      more(s)->items = list(items);
    } else if (w == "redim") {
      s = make(StmtKind::ReDim);
      next();
      s->preserve = acceptWord("preserve");
      std::vector<DimItem> items;
      do {
        DimItem item;
        item.id = identifierName();
        item.array = true;
        expectPunct("(", kExpectedLParen);
        std::vector<Expr*> bounds;
        do bounds.push_back(expression());
        while (acceptPunct(","));
        expectPunct(")", kExpectedRParen);
        item.bounds = list(bounds);
        items.push_back(item);
      } while (acceptPunct(","));
      more(s)->items = list(items);
    } else if (w == "stop" && (peek().kind == Tok::Newline || peek().kind == Tok::End || isWordAt(1, "else"))) {
      // Stop suspends the run for a debugger; without one it does nothing.
      s = make(StmtKind::Nothing);
      next();
    } else if (w == "erase") {
      s = make(StmtKind::Erase);
      next();
      DimItem item;
      item.id = identifierName();
      more(s)->items = list(std::vector<DimItem>{item});
    } else if (w == "const") {
      next();
      do {
        Stmt* c = make(StmtKind::Const);
        DimItem item;
        if (cur().kind == Tok::Ident) declareName(cur().lower);
        item.id = identifierName();
        more(c)->items = list(std::vector<DimItem>{item});
        expectPunct("=", kExpectedEquals);
        c->value = expression();
        out.push_back(c);
      } while (acceptPunct(","));
      finish(oneLine);
      return;
    } else if (w == "set") {
      s = make(StmtKind::Assign);
      next();
      s->isSet = true;
      s->target = postfix();
      expectPunct("=", kExpectedEquals);
      s->value = expression();
    } else if (w == "call") {
      s = make(StmtKind::Call);
      next();
      s->target = postfix();
    } else if (w == "if") {
      ifStatement(out, oneLine);
      return;
    } else if (w == "select") {
      s = make(StmtKind::Select);
      next();
      expectWord("case", kExpectedCase);
      s->target = expression();
      endOfStatement();
      skipNewlines();
      std::vector<CaseClause> cases;
      while (acceptWord("case")) {
        CaseClause clause;
        if (!acceptWord("else")) {
          std::vector<Expr*> values;
          do values.push_back(expression());
          while (acceptPunct(","));
          clause.values = list(values);
        }
        if (cur().kind == Tok::Newline)
          next();
        else if (cur().kind != Tok::End)
          fail(kExpectedEndOfStatement);
        clause.body = block({"end"});
        cases.push_back(clause);
      }
      more(s)->cases = list(cases);
      expectWord("end", kExpectedEnd);
      expectWord("select", kExpectedSelect);
    } else if (w == "for") {
      next();
      if (acceptWord("each")) {
        s = make(StmtKind::ForEach);
        s->target = identExpr();
        expectWord("in", kSyntaxError);
        s->value = expression();
      } else {
        s = make(StmtKind::For);
        s->target = identExpr();
        expectPunct("=", kExpectedEquals);
        s->value = expression();
        expectWord("to", kExpectedTo);
        StmtMore* m = more(s);
        m->limit = expression();
        if (acceptWord("step")) m->step = expression();
      }
      endOfStatement();
      ++loops_.fors;
      s->body = block({"next"});
      --loops_.fors;
      expectWord("next", kExpectedNext);
      if (cur().kind == Tok::Ident && !isReserved(cur().lower)) next();
    } else if (w == "do") {
      s = make(StmtKind::Do);
      next();
      if (isWord("while") || isWord("until")) {
        s->untilCondition = isWord("until");
        next();
        s->value = expression();
      }
      endOfStatement();
      ++loops_.dos;
      s->body = block({"loop"});
      --loops_.dos;
      expectWord("loop", kExpectedLoop);
      if (isWord("while") || isWord("until")) {
        if (s->value) fail(kExpectedEndOfStatement);
        s->untilCondition = isWord("until");
        s->conditionFirst = false;
        next();
        s->value = expression();
      }
    } else if (w == "while") {
      s = make(StmtKind::While);
      next();
      s->value = expression();
      endOfStatement();
      s->body = block({"wend"});
      expectWord("wend", kExpectedWend);
    } else if (w == "exit") {
      s = make(StmtKind::Exit);
      next();
      if (acceptWord("do")) {
        if (!loops_.dos) fail(kInvalidExit);
        s->exitKind = ExitKind::Do;
      } else if (acceptWord("for")) {
        if (!loops_.fors) fail(kInvalidExit);
        s->exitKind = ExitKind::For;
      } else if (acceptWord("sub")) {
        if (inFunction_ != 2) fail(kInvalidExit);
        s->exitKind = ExitKind::Sub;
      } else if (acceptWord("function")) {
        if (inFunction_ != 1) fail(kInvalidExit);
        s->exitKind = ExitKind::Function;
      } else if (acceptWord("property")) {
        if (inFunction_ != 3) fail(kInvalidExit);
        s->exitKind = ExitKind::Property;
      } else {
        fail(kSyntaxError);
      }
    } else if (w == "on") {
      s = make(StmtKind::OnError);
      next();
      expectWord("error", kSyntaxError);
      if (acceptWord("resume")) {
        expectWord("next", kSyntaxError);
        s->resumeNext = true;
      } else {
        expectWord("goto", kSyntaxError);
        if (cur().kind != Tok::Number || cur().value->vt != VT_I2 || cur().value->iVal != 0) fail(kSyntaxError);
        next();
      }
    } else if (w == "randomize") {
      s = make(StmtKind::Call);
      s->target = identExpr();
      if (!atEndOfStatement() && !isWord("else")) s->args = list(std::vector<Expr*>{expression()});
    } else if (w == "with") {
      s = make(StmtKind::With);
      next();
      s->value = expression();
      endOfStatement();
      ++withDepth_;
      s->body = block({"end"});
      --withDepth_;
      expectWord("end", kExpectedEnd);
      expectWord("with", kSyntaxError);
    } else if (w == "option" || w == "class" || w == "property") {
      fail(kSyntaxError);
    } else {
      // An assignment or a call: `a = 1`, `a(1) = 2`, `o.p = 3`, `Sub1 a, b`, `o.M(1)`.
      int line = cur().line, column = cur().column;
      ExprPtr target = postfix();
      if (acceptPunct("=")) {
        s = make(StmtKind::Assign);
        s->line = line, s->column = column;
        s->target = std::move(target);
        s->value = expression();
      } else {
        s = make(StmtKind::Call);
        s->line = line, s->column = column;
        s->target = std::move(target);
        // `Sub1(a, b)` without Call: arguments in parentheses make a call statement only with Call.
        if (s->target->kind == ExprKind::Call && s->target->args.size() > 1 && (atEndOfStatement() || isWord("else")))
          throw CompileError(kParenthesesInSubCall, compileText(kParenthesesInSubCall), line, column);
        // `Sub1(a)` without Call: the parentheses belong to the argument, which goes by value.
        if (s->target->kind == ExprKind::Call && s->target->args.size() == 1)
          s->target->args[0] = parenthesised(s->target->args[0]);
        if (!atEndOfStatement() && !isWord("else")) {
          std::vector<Expr*> args;
          // `Sub1 (a) & "x"`, `o.M (a = b) + 1`: the argument list is a list of expressions, and a
          // leading parenthesis only opens the first of them.
          Op op;
          if (s->target->kind == ExprKind::Call && s->target->args.size() == 1 &&
              (levelOf(cur(), &op) >= 0 || isPunct("^"))) {
            ExprPtr callee = std::move(s->target->left);
            ExprPtr first = std::move(s->target->args[0]);
            first = parenthesised(first);
            args.push_back(binaryTail(powerTail(std::move(first)), 0));
            s->target = std::move(callee);
            if (acceptPunct(",")) do
                args.push_back(argument());
              while (acceptPunct(","));
            s->args = list(args);
            out.push_back(s);
            finish(oneLine);
            return;
          }
          // `Sub1 (a), b`: the parentheses around the first argument were read as a call.
          if (s->target->kind == ExprKind::Call && cur().kind == Tok::Punct && cur().text == ",") {
            ExprPtr callee = std::move(s->target->left);
            if (s->target->args.size() != 1) fail(kExpectedEndOfStatement);
            s->target->args[0] = parenthesised(s->target->args[0]);
            args.push_back(std::move(s->target->args[0]));
            s->target = std::move(callee);
            next();
          }
          do args.push_back(argument());
          while (acceptPunct(","));
          s->args = list(args);
        }
      }
    }
    out.push_back(s);
    finish(oneLine);
  }

  void finish(bool oneLine) {
    if (oneLine) {
      if (!atEndOfStatement() && !isWord("else")) fail(kExpectedEndOfStatement);
      return;
    }
    endOfStatement();
  }

  void ifStatement(std::vector<Stmt*>& out, bool oneLineOuter) {
    Stmt* s = make(StmtKind::If);
    Block elseBody;
    next();
    s->value = expression();
    expectWord("then", kExpectedThen);
    if (cur().kind != Tok::Newline || isColon()) {
      if (cur().kind == Tok::End) fail(kExpectedStatement);
      // One-line If: statements up to the line's end, an Else part likewise.
      s->body = oneLineBody();
      if (acceptWord("else")) elseBody = oneLineBody();
      if (acceptWord("end")) expectWord("if", kExpectedIf);
      if (!elseBody.empty()) more(s)->elseBody = elseBody;
      out.push_back(s);
      if (!oneLineOuter) endOfStatement();
      return;
    }
    next();
    s->body = block({"end"});
    std::vector<ElseIf> elseIfs;
    for (;;) {
      if (acceptWord("elseif")) {
        ElseIf branch;
        branch.condition = expression();
        expectWord("then", kExpectedThen);
        if (cur().kind == Tok::Newline) {
          next();
          branch.body = block({"end"});
        } else {
          branch.body = oneLineBody();
        }
        elseIfs.push_back(branch);
        continue;
      }
      if (acceptWord("else")) {
        elseBody = block({"end"});
        continue;
      }
      break;
    }
    // Only an If with other branches has more to it.
    if (!elseIfs.empty() || !elseBody.empty()) {
      StmtMore* m = more(s);
      m->elseIfs = list(elseIfs);
      m->elseBody = elseBody;
    }
    expectWord("end", kExpectedEnd);
    expectWord("if", kExpectedIf);
    out.push_back(s);
    finish(oneLineOuter);
  }

  // The statements of a one-line If branch: separated by ':' up to the line's end or Else.
  Block oneLineBody() {
    Statements body(*this);
    for (;;) {
      while (isColon()) next();
      if (atEndOfStatement() || isWord("else") || isWord("end")) return body.done();
      statement(body.list, true);
    }
  }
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
  ExprPtr identExpr() {
    Interned& n = internIdentifier();
    if (!n.ident) {
      n.ident = arena_.make<Expr>();
      n.ident->kind = ExprKind::Ident;
      n.ident->id = n.name;
    }
    return n.ident;
  }
  // `e` written in parentheses. Names and literals are shared nodes: the parenthesised one is
  // a copy.
  Expr* parenthesised(Expr* e) {
    if (e->parenthesised) return e;
    if (e->kind == ExprKind::Ident || e->kind == ExprKind::Literal) e = arena_.make<Expr>(*e);
    e->parenthesised = true;
    return e;
  }
  ExprPtr argument() {
    if (isPunct(",") || isPunct(")")) return node(ExprKind::Missing);
    return expression();
  }

  ExprPtr expression() {
    Depth depth(*this);
    return binary(0);
  }

  // Precedence levels, loosest first.
  static int levelOf(const Token& t, Op* op) {
    if (t.kind == Tok::Ident) {
      static const std::pair<std::string_view, Op> words[] = {{"imp", Op::Imp}, {"eqv", Op::Eqv}, {"xor", Op::Xor},
                                                              {"or", Op::Or},   {"and", Op::And}, {"is", Op::Is},
                                                              {"mod", Op::Mod}};
      static const int levels[] = {0, 1, 2, 3, 4, 6, 9};
      for (std::size_t k = 0; k < std::size(words); ++k)
        if (t.lower == words[k].first) {
          *op = words[k].second;
          return levels[k];
        }
      return -1;
    }
    if (t.kind != Tok::Punct) return -1;
    static const std::pair<std::string_view, Op> puncts[] = {
        {"=", Op::Eq},  {"<>", Op::Ne}, {"<", Op::Lt},  {">", Op::Gt},    {"<=", Op::Le}, {">=", Op::Ge},
        {"&", Op::Cat}, {"+", Op::Add}, {"-", Op::Sub}, {"\\", Op::IDiv}, {"*", Op::Mul}, {"/", Op::Div}};
    static const int levels[] = {6, 6, 6, 6, 6, 6, 7, 8, 8, 10, 11, 11};
    for (std::size_t k = 0; k < std::size(puncts); ++k)
      if (t.text == puncts[k].first) {
        *op = puncts[k].second;
        return levels[k];
      }
    return -1;
  }

  ExprPtr binary(int minLevel) {
    Depth depth(*this);
    ExprPtr left;
    if (minLevel <= 5 && isWord("not")) {
      next();
      left = node(ExprKind::Unary);
      left->op = Op::Not;
      left->left = binary(5);
    } else if (minLevel <= 12 && (isPunct("-") || isPunct("+"))) {
      bool negate = isPunct("-");
      next();
      ExprPtr operand = binary(12);
      if (negate) {
        left = node(ExprKind::Unary);
        left->op = Op::Neg;
        left->left = std::move(operand);
      } else {
        left = std::move(operand);
      }
    } else {
      left = power();
    }
    return binaryTail(std::move(left), minLevel);
  }

  // The binary operators of level `minLevel` and looser that follow an operand already read.
  ExprPtr binaryTail(ExprPtr left, int minLevel) {
    for (;;) {
      Op op;
      int level = levelOf(cur(), &op);
      if (level < 0 || level < minLevel) return left;
      next();
      Expr* b = node(ExprKind::Binary);
      b->op = op;
      b->left = std::move(left);
      b->right = binary(level + 1);
      left = std::move(b);
    }
  }

  // A postfix expression and its exponents (^ binds tighter than unary minus: -2^2 is -4).
  ExprPtr power() { return powerTail(postfix()); }

  // The exponents that follow an operand already read.
  ExprPtr powerTail(ExprPtr base) {
    while (isPunct("^")) {
      next();
      Expr* b = node(ExprKind::Binary);
      b->op = Op::Pow;
      b->left = std::move(base);
      if (isPunct("-") || isPunct("+")) {
        bool negate = isPunct("-");
        next();
        ExprPtr operand = postfix();
        if (negate) {
          Expr* u = node(ExprKind::Unary);
          u->op = Op::Neg;
          u->left = std::move(operand);
          operand = std::move(u);
        }
        b->right = std::move(operand);
      } else {
        b->right = postfix();
      }
      base = std::move(b);
    }
    return base;
  }

  ExprPtr postfix() {
    Depth depth(*this);
    ExprPtr e = primary();
    for (;;) {
      if (isPunct(".") && !cur().spaceBefore) {
        next();
        if (cur().kind != Tok::Ident) fail(kExpectedIdentifier);
        Expr* m = node(ExprKind::Member);
        m->id = intern(cur().text, cur().lower).name;
        next();
        m->left = std::move(e);
        e = std::move(m);
        continue;
      }
      if (isPunct("(") && !(e->kind == ExprKind::Literal)) {
        next();
        Expr* c = node(ExprKind::Call);
        if (!acceptPunct(")")) {
          std::vector<Expr*> args;
          do args.push_back(argument());
          while (acceptPunct(","));
          expectPunct(")", kExpectedRParen);
          c->args = list(args);
        }
        c->left = std::move(e);
        e = std::move(c);
        continue;
      }
      return e;
    }
  }

  ExprPtr primary() {
    const Token& t = cur();
    switch (t.kind) {
      case Tok::Number:
      case Tok::Date: {
        Expr* e = literalNode(t.value);
        next();
        return e;
      }
      case Tok::String: {
        Expr* e = textNode(t.text);
        next();
        return e;
      }
      case Tok::Punct:
        if (t.text == "." && withDepth_ > 0) {
          Expr* object = node(ExprKind::WithObject);
          next();
          if (cur().kind != Tok::Ident) fail(kExpectedIdentifier);
          Expr* m = node(ExprKind::Member);
          m->id = intern(cur().text, cur().lower).name;
          m->left = object;
          next();
          return m;
        }
        if (t.text == "(") {
          next();
          ExprPtr inner = expression();
          expectPunct(")", kExpectedRParen);
          return parenthesised(inner);
        }
        fail(kExpectedExpression);
      case Tok::Ident: {
        if (t.lower == "true" || t.lower == "false") {
          Expr* e = literalNode(com::Variant(t.lower == "true"));
          next();
          return e;
        }
        if (t.lower == "empty" || t.lower == "null" || t.lower == "nothing") {
          Expr* e = literalNode(t.lower == "null"      ? com::Variant::Null()
                                : t.lower == "nothing" ? com::Variant::Dispatch(nullptr)
                                                       : com::Variant());
          next();
          return e;
        }
        if (t.lower == "new") {
          Expr* e = node(ExprKind::New);
          next();
          e->id = identifierName();
          return e;
        }
        if (t.lower == "me") {
          Expr* e = node(ExprKind::Me);
          next();
          return e;
        }
        if (isReserved(t.lower)) fail(kExpectedExpression);
        return identExpr();
      }
      default:
        fail(kExpectedExpression);
    }
  }

  // A literal's node: one per program for each whole number, truth value, text, Empty, Null
  // and Nothing.
  Expr* literalNode(const com::Variant& v) {
    const VARIANT& x = *v.Get();
    const bool shared = x.vt == VT_I2 || x.vt == VT_I4 || x.vt == VT_BOOL || x.vt == VT_EMPTY || x.vt == VT_NULL ||
                        (x.vt == VT_DISPATCH && !x.pdispVal);
    std::int64_t key = 0;
    if (shared) {
      const std::int32_t n = x.vt == VT_I4 ? x.lVal : x.vt == VT_I2 ? x.iVal : x.vt == VT_BOOL ? x.boolVal : 0;
      key = (static_cast<std::int64_t>(x.vt) << 32) | static_cast<std::uint32_t>(n);
      auto it = numbers_.find(key);
      if (it != numbers_.end()) return it->second;
    }
    Expr* e = arena_.make<Expr>();
    e->kind = ExprKind::Literal;
    e->literal = arena_.make<com::Variant>(v);
    if (shared) numbers_.emplace(key, e);
    return e;
  }
  Expr* textNode(const std::string& utf8) {
    auto it = texts_.find(utf8);
    if (it != texts_.end()) return it->second;
    Expr* e = arena_.make<Expr>();
    e->kind = ExprKind::Literal;
    e->literal = arena_.make<com::Variant>(com::Variant::FromUtf8(utf8));
    // The text's BSTR: its length prefix, UTF-16 units and terminator, and the heap's bookkeeping.
    if (e->literal->Get()->vt == VT_BSTR)
      arena_.countOutside(sizeof(std::uint32_t) + (SysStringLen(e->literal->Get()->bstrVal) + 1) * 2 +
                          kHeapBlockOverhead);
    return texts_.emplace(utf8, e).first->second;
  }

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
  const std::function<void()>* progress_;  // asked every few hundred statements; may throw to stop
  unsigned statements_ = 0;
  DeclaredKinds programProcedures_;             // the program's own procedures
  std::unordered_set<std::string> classNames_;  // the program's classes (lower case)
};

}  // namespace

Program parseProgram(std::string_view code, const std::function<void()>* progress) {
  Parser parser(code, progress);
  return parser.program();
}

Program parseExpression(std::string_view code) {
  Parser parser(code);
  return parser.lone();
}

}  // namespace qm::script::vb

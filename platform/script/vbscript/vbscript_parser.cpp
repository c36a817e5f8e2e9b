// VBScript's lexer and parser: text to the tree of vbscript_ast.h, with the language's compile
// error numbers and the line and column of the offending token. This file holds the tree's arena,
// the error texts, the lexer and the entry points; the grammar is in vbscript_parse_*.cpp.
#include "platform/script/vbscript/vbscript_parser.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/com/core/bstr.h"
#include "platform/base/ascii.h"

namespace qm::script::vb {

// Turns script text into tokens on demand, owns the memory of the tree and starts each parse.
// parseProgram() and parseExpression() build a Parser, which pulls tokens from Lexer::next() as it
// needs them and makes its nodes in an Arena. When the parse succeeds the arena moves into the
// Program, so the nodes live as long as the result. A failure throws CompileError with a number,
// its text and a position. Names are matched in lower case, where only A to Z change and the bytes
// of other letters stay as they are.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

Arena::~Arena() {
  // Last registered, first destroyed; the blocks are freed only after this body, so each object
  // still has its memory.
  for (auto it = destructors_.rbegin(); it != destructors_.rend(); ++it) it->run(it->object);
}

void* Arena::allocate(std::size_t size, std::size_t align) {
  // Bytes needed to reach the next aligned address: at 13 with align 8 it is (8 - 5) % 8 = 3,
  // giving 16.
  std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
  if (!next_ || pad + size > left_) {
    // Blocks grow with the program (a small Eval takes little, a big page few blocks).
    const std::size_t want = std::clamp<std::size_t>(bytes_ / 4, 1024, 1u << 20);
    // The extra align covers the worst padding, so the object fits in the new block. want is 1024
    // for the first block, 10000 once 40000 bytes are held, and at most 1 MiB. What was left of
    // the old block is not used again.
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
  // mmap reports failure as MAP_FAILED, not null; throwing makes it look like a failed new[].
  if (p == MAP_FAILED) throw std::bad_alloc();
  return Block(static_cast<std::byte*>(p), FreeBlock{size, true});
}

const std::string& noName() {
  static const std::string empty;
  return empty;
}

// A node that is no literal yields one shared empty Variant, so there is a valid object to refer
// to in either case.
const com::Variant& Expr::value() const {
  static const com::Variant empty;
  return kind == ExprKind::Literal && literal ? *literal : empty;
}

const StmtMore& Stmt::none() {
  static const StmtMore nothing;
  return nothing;
}

namespace parsing {

std::size_t heldText(const std::string& s) {
  // Up to 15 characters fit in the libstdc++ string itself and count nothing. A capacity of 30
  // counts 30 + 1 + 16 = 47 on a 64-bit build.
  return s.capacity() > 15 ? s.capacity() + 1 + kHeapBlockOverhead : 0;
}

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
  // A number without a case gets this text, so a new error number needs a case above.
  return "Syntax error";
}

Token Lexer::next() {
  Token t = lex();
  // Set after lex(), which still needs the kind of the token before to judge a `.`.
  prevKind_ = t.kind;
  prevCloses_ = t.kind == Tok::Punct && t.text == ")";
  return t;
}

Token Lexer::lex() {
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
      // The text tells `:` from a line's end; the one-line If depends on it through isColon().
      t.text = std::string(1, c);
      if (c == '\n')
        newline();
      else
        ++pos_;
      return t;
    }
    if (c == '\'') {
      // The newline is left in place, so a comment still lets its statement end.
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
      // `remark` is a name; only rem followed by white space or the text's end starts a comment.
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
    // `.5` is a number after a blank or an operator, but in `a.5` the dot stays a separate token.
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
          // A doubled quote stands for one: `"a""b"` gives a"b.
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
      // The date is read while parsing, under the system's default locale; text it cannot read is
      // a syntax error.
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
        // One spelling per operator, so the parser need not know `=<` or `=>`.
        if (t.text == "=<") t.text = "<=";
        if (t.text == "=>") t.text = ">=";
        pos_ += 2;
        break;
      }
    }
    if (t.text.empty()) {
      // strchr() also finds the string's ending zero, so a NUL in the script needs its own test.
      if (!std::strchr("()=,.<>+-*/\\^&", c) || c == '\0') fail(kSyntaxError, t);
      t.text = std::string(1, c);
      ++pos_;
    }
    return t;
  }
}

[[noreturn]] void Lexer::fail(int number, const Token& at) {
  throw CompileError(number, compileText(number), at.line, at.column);
}

void Lexer::newline() {
  ++pos_;
  ++line_;
  // pos_ has passed the newline, so column() gives 1 for the next character.
  lineStart_ = pos_;
}

void Lexer::skipToEol() {
  while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
}

bool Lexer::skipBlanks() {
  bool any = false;
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++pos_;
      any = true;
      continue;
    }
    // Only after a blank is `_` a continuation, and only blanks may follow it on the line. Then
    // the newline is counted but gives no token, and the statement goes on.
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

void Lexer::number(Token& t) {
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
  // 32767 is an Integer, 32768 a Long and 2147483648 a Double; `1.0` is a Double because it has a
  // point. d is never negative, as the minus sign is another token.
  if (!real && d <= 32767) {
    t.value = com::Variant(static_cast<LONG>(d), VT_I2);
  } else if (!real && d <= 2147483647.0) {
    t.value = com::Variant(static_cast<int>(d));
  } else {
    t.value = com::Variant(d);
  }
}

void Lexer::radixNumber(Token& t) {
  ++pos_;  // '&'
  // Octal unless an h follows: `&17` is 15 and `&H1F` is 31.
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
    // Tested at each digit, so v cannot outgrow its 64 bits; leading zeros count towards the 22.
    if (++digits > 22 || v > 0xFFFFFFFFu) throw CompileError(6, "Overflow", t.line, t.column);
  }
  // With a trailing `&` the value skips the 16-bit case: `&HFFFF&` is 65535.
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

Program Parser::program() {
  Program p;
  skipNewlines();
  if (isWord("option")) {
    next();
    expectWord("explicit", kExpectedIdentifier);
    p.optionExplicit = true;
    endOfStatement();
  }
  // Points at a local, so it is good only until program() returns; block() writes optionExplicit
  // through it.
  program_ = &p;
  p.body = block({}, true);
  if (cur().kind != Tok::End) fail(kExpectedStatement);
  // Moved last, when no more nodes are made; the parser is spent afterwards.
  p.arena = std::move(arena_);
  return p;
}

Program Parser::lone() {
  Program p;
  p.expression = expression();
  // Even a trailing newline fails here, since nothing may follow the expression.
  if (cur().kind != Tok::End) fail(kExpectedEndOfStatement);
  p.arena = std::move(arena_);
  return p;
}

}  // namespace parsing

// Tokens hold copies of their text, so code needs to live only for this call.
Program parseProgram(std::string_view code, const std::function<void()>* progress) {
  parsing::Parser parser(code, progress);
  return parser.program();
}

Program parseExpression(std::string_view code, const std::function<void()>* progress) {
  parsing::Parser parser(code, progress);
  return parser.lone();
}

}  // namespace qm::script::vb

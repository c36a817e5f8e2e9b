// VBScript's expressions as the parser reads them: operators by precedence, postfix calls and
// members, primaries, and the literal nodes a program shares.
#include "platform/script/vbscript/vbscript_parser.h"

#include <cstdint>

#include "platform/com/core/bstr.h"

namespace qm::script::vb::parsing {

ExprPtr Parser::identExpr() {
  Interned& n = internIdentifier();
  if (!n.ident) {
    n.ident = arena_.make<Expr>();
    n.ident->kind = ExprKind::Ident;
    n.ident->id = n.name;
  }
  return n.ident;
}

Expr* Parser::parenthesised(Expr* e) {
  if (e->parenthesised) return e;
  if (e->kind == ExprKind::Ident || e->kind == ExprKind::Literal) e = arena_.make<Expr>(*e);
  e->parenthesised = true;
  return e;
}

ExprPtr Parser::argument() {
  if (isPunct(",") || isPunct(")")) return node(ExprKind::Missing);
  return expression();
}

ExprPtr Parser::expression() {
  Depth depth(*this);
  return binary(0);
}

int Parser::levelOf(const Token& t, Op* op) {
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

ExprPtr Parser::binary(int minLevel) {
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

ExprPtr Parser::binaryTail(ExprPtr left, int minLevel) {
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

ExprPtr Parser::powerTail(ExprPtr base) {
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

ExprPtr Parser::postfix() {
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

ExprPtr Parser::primary() {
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

Expr* Parser::literalNode(const com::Variant& v) {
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

Expr* Parser::textNode(const std::string& utf8) {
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

}  // namespace qm::script::vb::parsing

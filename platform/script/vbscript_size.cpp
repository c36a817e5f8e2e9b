// The memory a parsed VBScript program takes: its nodes, their names, literals and lists, as
// the heap holds them. Caches of compiled texts weigh their entries by it.
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/script/vbscript_ast.h"

namespace qm::script::vb {
namespace {

// Each heap block costs its bookkeeping as well (about two pointers in the allocator).
constexpr std::size_t kBlockOverhead = 2 * sizeof(void*);

// Counts only the block a string owns outside itself: the characters reserved, one terminator and
// the overhead. With 8-byte pointers a capacity of 20 gives 20 + 1 + 16 = 37 bytes.
std::size_t textBytes(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 + kBlockOverhead : 0;  // short texts live inside
}
// Uses capacity, not size, because spare slots take memory too. Covers the element array alone;
// whatever the elements own is added by the callers.
template <class T>
std::size_t listBytes(const std::vector<T>& v) {
  return v.capacity() ? v.capacity() * sizeof(T) + kBlockOverhead : 0;
}

std::size_t exprBytes(const Expr* e);
std::size_t blockBytes(const Block& b);

std::size_t exprListBytes(const std::vector<ExprPtr>& list) {
  std::size_t n = listBytes(list);
  for (const ExprPtr& e : list) n += exprBytes(e.get());
  return n;
}

// Walks the expression tree recursively. Null counts as zero, so callers pass optional children
// without testing them.
std::size_t exprBytes(const Expr* e) {
  if (!e) return 0;
  std::size_t n = sizeof(Expr) + kBlockOverhead + textBytes(e->name) + textBytes(e->lname);
  // A BSTR is a block of its own: a 4-byte length prefix, the text, and a 2-byte terminator, hence
  // the 6.
  if (e->value.Type() == VT_BSTR) n += SysStringByteLen(e->value->bstrVal) + 6 + kBlockOverhead;
  return n + exprBytes(e->left.get()) + exprBytes(e->right.get()) + exprListBytes(e->args);
}

// The DimItem itself lies in an array or class member already counted, so only what it points to
// is added.
std::size_t dimBytes(const DimItem& d) {
  return textBytes(d.name) + textBytes(d.lname) + exprListBytes(d.bounds);
}

// Sums the fields of every statement kind without looking at the kind, since unused pointers and
// lists add nothing.
std::size_t stmtBytes(const Stmt& s) {
  std::size_t n = sizeof(Stmt) + kBlockOverhead;
  n += exprBytes(s.target.get()) + exprBytes(s.value.get()) + exprBytes(s.limit.get()) + exprBytes(s.step.get());
  n += exprListBytes(s.args) + listBytes(s.items);
  for (const DimItem& d : s.items) n += dimBytes(d);
  n += blockBytes(s.body) + blockBytes(s.elseBody) + listBytes(s.elseIfs);
  for (const auto& [condition, body] : s.elseIfs) n += exprBytes(condition.get()) + blockBytes(body);
  n += listBytes(s.cases);
  for (const CaseClause& c : s.cases) n += exprListBytes(c.values) + blockBytes(c.body);
  return n;
}

std::size_t blockBytes(const Block& b) {
  std::size_t n = listBytes(b);
  // The slots were counted by listBytes; each statement is a separate block and must not be null.
  for (const auto& s : b) n += stmtBytes(*s);
  return n;
}

std::size_t procedureBytes(const Procedure& p) {
  std::size_t n = sizeof(Procedure) + kBlockOverhead + textBytes(p.name) + textBytes(p.lname) + listBytes(p.params);
  for (const Param& param : p.params) n += textBytes(param.name) + textBytes(param.lname);
  return n + blockBytes(p.body);
}

}  // namespace

// The Program object is counted without block overhead, unlike the procedures and classes it
// points to.
std::size_t approximateBytes(const Program& program) {
  std::size_t n =
      sizeof(Program) + blockBytes(program.body) + listBytes(program.procedures) + listBytes(program.classes);
  for (const auto& p : program.procedures) n += procedureBytes(*p);
  for (const auto& c : program.classes) {
    n += sizeof(ClassDecl) + kBlockOverhead + textBytes(c->name) + textBytes(c->lname) + listBytes(c->members) +
         listBytes(c->procedures);
    // Members sit by value in the vector counted above, so only their outside memory is added
    // here.
    for (const ClassMember& m : c->members)
      n += textBytes(m.name) + textBytes(m.lname) + dimBytes(m.field) + exprBytes(m.constant.get());
    for (const auto& p : c->procedures) n += procedureBytes(*p);
  }
  return n;
}

}  // namespace qm::script::vb

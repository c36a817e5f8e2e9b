// The memory a parsed VBScript program takes: its arena (nodes, names, lists, constants and what
// they hold on the heap) and the procedures and classes kept beside it. Caches of compiled texts
// weigh their entries by it.
#include <string>
#include <vector>

#include "platform/script/vbscript/vbscript_ast.h"

namespace qm::script::vb {
namespace {

// Each heap block costs its bookkeeping as well (about two pointers in the allocator).
constexpr std::size_t kBlockOverhead = 2 * sizeof(void*);

std::size_t textBytes(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 + kBlockOverhead : 0;  // short texts live inside
}
template <class T>
std::size_t listBytes(const std::vector<T>& v) {
  return v.capacity() ? v.capacity() * sizeof(T) + kBlockOverhead : 0;
}

std::size_t procedureBytes(const Procedure& p) {
  std::size_t n = sizeof(Procedure) + kBlockOverhead + textBytes(p.name) + textBytes(p.lname) + listBytes(p.params);
  for (const Param& param : p.params) n += textBytes(param.name) + textBytes(param.lname);
  return n;
}

}  // namespace

std::size_t approximateBytes(const Program& program) {
  std::size_t n = program.arena.bytes() + listBytes(program.procedures) + listBytes(program.classes);
  for (const auto& p : program.procedures) n += procedureBytes(*p);
  for (const auto& c : program.classes) {
    n += sizeof(ClassDecl) + kBlockOverhead + textBytes(c->name) + textBytes(c->lname) + listBytes(c->members) +
         listBytes(c->procedures);
    for (const ClassMember& m : c->members) n += textBytes(m.name) + textBytes(m.lname);
    for (const auto& p : c->procedures) n += procedureBytes(*p);
  }
  return n;
}

}  // namespace qm::script::vb

// The heap allocator's budget as the engine's natives see it: memory made outside the heap charged
// to it, and Duktape's execution-timeout check. The allocator itself is in jscript_heap_budget.h.
#include "platform/script/jscript/jscript_heap_budget.h"

#include "platform/script/jscript/jscript_internal.h"

namespace qm::script::detail {
bool chargeHeap(duk_context* ctx, std::size_t bytes) {
  return budgetOf(ctx)->charge(bytes);
}
HeapChargeScope::HeapChargeScope(duk_context* ctx) : ctx_(ctx), start_(budgetOf(ctx)->charged()) {}
HeapChargeScope::~HeapChargeScope() {
  HeapBudget* budget = budgetOf(ctx_);
  budget->release(budget->charged() - start_);
}

}  // namespace qm::script::detail

// Duktape's execution-timeout check (DUK_USE_EXEC_TIMEOUT_CHECK), asked every few thousand
// instructions with the heap's user data.
extern "C" int qm_duk_exec_timeout(void* udata) {
  auto* budget = static_cast<qm::script::detail::HeapBudget*>(udata);
  return budget && !budget->makingError() && budget->expired() ? 1 : 0;
}

// Calling an IDispatch late-bound from C++: look a member up by name and invoke it with arguments
// given in natural order. Used by hosts, tests and the object helpers; implementations of
// IDispatch live in dispatch_table.h.
#pragma once

#include "platform/com/variant/dispatch.h"
#include "platform/com/variant/variant.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qm::com {

// DISPID of one member name (UTF-8 or UTF-16), with the null interface id and LOCALE_SYSTEM_DEFAULT.
[[nodiscard]] HRESULT GetDispId(IDispatch* disp, std::u16string_view name, DISPID* id);
[[nodiscard]] HRESULT GetDispId(IDispatch* disp, std::string_view name, DISPID* id);

class DispatchIndex;
// The table `disp`'s class answers its names from (IID_IDispatchTable), or null for an object
// that has none (or no object).
const DispatchIndex* DispatchTableOf(IDispatch* disp);

// What one place in a program that calls a member by name remembers of it: the DISPID the name
// had on objects of one class that answers its names from a fixed table (IID_IDispatchTable), so
// that the next object of that class is not asked again. Any other object (one whose ids may
// differ from object to object or from call to call) is asked each time. Shared by the threads
// that run the same program.
class DispIdMemo {
 public:
  DispIdMemo() = default;
  DispIdMemo(const DispIdMemo& other) noexcept : entry_(other.entry_.load(std::memory_order_relaxed)) {}
  DispIdMemo& operator=(const DispIdMemo&) = delete;

  // As GetDispId.
  [[nodiscard]] HRESULT Find(IDispatch* disp, std::string_view name, DISPID* id) const {
    return Find(disp, DispatchTableOf(disp), name, id);
  }
  // The same when the caller asked DispatchTableOf(disp) already.
  [[nodiscard]] HRESULT Find(IDispatch* disp, const DispatchIndex* table, std::string_view name, DISPID* id) const;

 private:
  // The table's serial in the high half and the id in the low one; 0 while nothing is known.
  mutable std::atomic<std::uint64_t> entry_{0};
};

// Invokes id with `args` in natural (first-to-last) order; reversed into DISPPARAMS here.
// For DISPATCH_PROPERTYPUT(REF) the last argument is passed as the named DISPID_PROPERTYPUT.
// result and excepInfo may be null.
[[nodiscard]] HRESULT InvokeDispatch(IDispatch* disp, DISPID id, WORD flags, std::span<const VARIANT> args,
                                     VARIANT* result, EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr);

// Name lookup, then InvokeDispatch. A failing lookup is returned without calling anything.
[[nodiscard]] HRESULT InvokeByName(IDispatch* disp, std::string_view name, WORD flags, std::span<const VARIANT> args,
                                   VARIANT* result, EXCEPINFO* excepInfo = nullptr);
// Convenience forms: DISPATCH_METHOD|DISPATCH_PROPERTYGET, and a property put (PUTREF for objects).
[[nodiscard]] HRESULT CallMethod(IDispatch* disp, std::string_view name, std::initializer_list<Variant> args,
                                 Variant* result = nullptr);
[[nodiscard]] HRESULT GetProperty(IDispatch* disp, std::string_view name, Variant* result);
[[nodiscard]] HRESULT PutProperty(IDispatch* disp, std::string_view name, const Variant& value);

// The arguments of one call, in natural order, with the shallow copies InvokeDispatch is handed. As
// many as most calls pass (`OnStack`) are kept on the stack, only the ones given made; more go to the
// heap.
template <std::size_t OnStack>
class CallArguments {
 public:
  explicit CallArguments(std::size_t count) : count_(count) {
    if (count > OnStack) {
      heap_.resize(count);
      heapRaw_.resize(count);
    } else {
      std::uninitialized_default_construct_n(stack_.items, count);
    }
  }
  ~CallArguments() {
    if (count_ <= OnStack) std::destroy_n(stack_.items, count_);
  }
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Variant& operator[](std::size_t i) { return count_ > OnStack ? heap_[i] : stack_.items[i]; }
  // The shallow copies, made as the arguments are now (valid while they are).
  std::span<const VARIANT> raw() {
    VARIANT* out = count_ > OnStack ? heapRaw_.data() : stackRaw_;
    for (std::size_t i = 0; i < count_; ++i) out[i] = *(*this)[i].Get();
    return {out, count_};
  }

 private:
  std::size_t count_;
  union Places {
    Places() {}
    ~Places() {}
    Variant items[OnStack];
  } stack_;
  VARIANT stackRaw_[OnStack];
  std::vector<Variant> heap_;
  std::vector<VARIANT> heapRaw_;
};

}  // namespace qm::com

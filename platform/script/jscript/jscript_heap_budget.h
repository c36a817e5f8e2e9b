// The heap allocator of a JScript engine: plain malloc with a byte budget, and the run's time budget
// that Duktape's execution-timeout check asks. What the objects a run calls make on its thread
// (dictionaries and their entries, texts and arrays for COM) counts against the same budget while
// the run goes on. Not for the engine's objects or its heaps' sharing (jscript_engine.h).
#pragma once

#include <duktape.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com/core/bstr.h"
#include "platform/script/runtime_objects.h"

// Makes the executor of the heap `ctx` belongs to ask its checks at its next instruction.
extern "C" void qm_duk_interrupt_soon(duk_context* ctx);
// Whether the heap of `ctx` is making an error (to be thrown) at the moment.
extern "C" duk_bool_t qm_duk_creating_error(duk_context* ctx);

namespace qm::script::detail {

// The heap's allocator: plain malloc with a byte budget. Each block carries its size in front.
// It also keeps the run's time budget, which Duktape's execution-timeout check asks.
class HeapBudget final : public RunLimits {
 public:
  explicit HeapBudget(std::size_t limit) : limit_(limit) {}
  // The heap this budget is the allocator of, once made: a run that fills it is told there.
  void setHeap(duk_context* heap) { heap_ = heap; }

  std::size_t available() const {
    const std::size_t taken = used_ + objectBytes();
    return taken < limit_ ? limit_ - taken : 0;
  }
  bool charge(std::size_t bytes) {
    if (bytes > available()) return false;
    // While a run is armed, what is made for it is counted as the thread allocates it.
    if (armed_) return true;
    used_ += bytes;
    charged_ += bytes;
    return true;
  }
  std::size_t charged() const { return charged_; }
  // Bytes the runs around the next ones hold off this heap (a caller of another language in the
  // host's call tree): they count against the limit as the runs' objects do. Answers what was set.
  std::size_t setHeldOutside(std::size_t bytes) { return std::exchange(heldOutside_, bytes); }
  std::size_t used() const { return used_; }
  void release(std::size_t bytes) {
    used_ -= bytes;
    charged_ -= bytes;
  }

  // What a run replaces: a run may start inside another one of the same heap (a shared heap's
  // engines call each other through COM), and the outer run's budget comes back when it ends.
  struct RunState {
    const std::function<std::chrono::milliseconds()>* budget = nullptr;
    const std::function<bool()>* stop = nullptr;
    std::chrono::steady_clock::time_point start;
    bool timedOut = false;
    bool armed = false;
    bool refused = false;
    bool exhausted = false;
  };
  // `stop` answers true when the host asks the run to end: the run then ends as at its budget.
  [[nodiscard]] RunState startRun(const std::function<std::chrono::milliseconds()>* budget,
                                  const std::function<bool()>* stop) {
    RunState outer{budget_, stop_, start_, timedOut_, armed_, refused_, exhausted_};
    budget_ = budget && *budget ? budget : nullptr;
    stop_ = stop && *stop ? stop : nullptr;
    start_ = std::chrono::steady_clock::now();
    timedOut_ = false;
    armed_ = false;
    refused_ = false;
    exhausted_ = false;
    peak_ = used_;
    return outer;
  }
  void endRun(const RunState& outer) {
    budget_ = outer.budget;
    stop_ = outer.stop;
    start_ = outer.start;
    timedOut_ = outer.timedOut;
    armed_ = outer.armed;
    refused_ = outer.refused || refused_;
    exhausted_ = outer.exhausted || exhausted_;
  }
  bool timedOut() const { return timedOut_; }
  std::size_t peak() const { return peak_; }
  // Whether the run asked for memory past the limit.
  bool refused() const { return refused_; }
  // Whether the run filled the heap to its last bytes (a small block was refused): the run then
  // ends as at its budget, with the out-of-memory error.
  bool exhausted() const { return exhausted_; }
  // Whether what the run's objects made, with the heap, is past the limit (the run is then refused
  // as Duktape's allocations past it are).
  bool objectsPastLimit() {
    const std::size_t taken = used_ + objectBytes();
    peak_ = std::max(peak_, taken);
    if (taken <= limit_) return false;
    refused_ = true;
    return true;
  }
  // While the script runs inside the run's protected call: only there may the timeout check
  // throw. The engine's own work before and after (reading the error, converting the result)
  // calls into Duktape outside any protected call, where a throw would end the process. The
  // runtime's objects the script calls meanwhile ask the same limits, and what the thread
  // allocates for them is counted from the start of the outermost run.
  class Armed {
   public:
    explicit Armed(HeapBudget& budget) : budget_(budget), outer_(std::exchange(budget.armed_, true)), limits_(&budget) {
      if (!outer_) budget_.objects_.bytes = 0;
      outerMeter_ = com::SetThreadAllocationMeter(&budget_.objects_);
    }
    ~Armed() {
      com::SetThreadAllocationMeter(outerMeter_);
      budget_.armed_ = outer_;
    }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    HeapBudget& budget_;
    bool outer_;
    RunLimitsScope limits_;
    com::AllocationMeter* outerMeter_ = nullptr;
  };
  // While it lives the run's objects are left out of the limit: the error that ends a run whose
  // objects took the memory must still be made.
  class ObjectsAside {
   public:
    explicit ObjectsAside(HeapBudget& budget) : budget_(budget), outer_(std::exchange(budget.countObjects_, false)) {}
    ~ObjectsAside() { budget_.countObjects_ = outer_; }
    ObjectsAside(const ObjectsAside&) = delete;
    ObjectsAside& operator=(const ObjectsAside&) = delete;

   private:
    HeapBudget& budget_;
    bool outer_;
  };
  // True once the run is past its budget; stays true until the run ends, so catch blocks in
  // the script cannot keep it going.
  bool expired() {
    if (!armed_) return false;
    if (timedOut_ || exhausted_) return true;
    if (stop_ && (*stop_)()) return timedOut_ = true;
    if (!budget_) return false;
    std::chrono::milliseconds limit = (*budget_)();
    if (limit.count() <= 0) return false;
    timedOut_ = std::chrono::steady_clock::now() - start_ > limit;
    return timedOut_;
  }

  bool reached() override { return expired(); }
  // Whether the heap is making an error: the checks then wait (a throw there would lose the error
  // being made), and the error has the reserve beyond the limit.
  bool makingError() const { return heap_ && qm_duk_creating_error(heap_); }

  static void* alloc(void* self, duk_size_t size) { return static_cast<HeapBudget*>(self)->resize(nullptr, size); }
  static void* realloc(void* self, void* ptr, duk_size_t size) {
    return static_cast<HeapBudget*>(self)->resize(ptr, size);
  }
  static void free(void* self, void* ptr) {
    if (!ptr) return;
    auto* budget = static_cast<HeapBudget*>(self);
    char* base = static_cast<char*>(ptr) - kHeader;
    budget->used_ -= header(base).size;
    budget->release(base);
  }

  // A shared heap keeps freed small blocks by size class for its next allocations: its engines
  // make and drop the same objects call after call, which the C allocator's general lists serve
  // slowly once a collection has freed many blocks of many sizes.
  void keepFreedBlocks() { keep_ = true; }
  ~HeapBudget() {
    for (auto& blocks : kept_)
      for (char* base : blocks) std::free(base);
  }
  HeapBudget(const HeapBudget&) = delete;
  HeapBudget& operator=(const HeapBudget&) = delete;

  // The property names the engine's natives read most, interned once in this heap (and kept alive
  // by its stash), so that a look-up does not intern its name again; null before they are made.
  static constexpr std::size_t kInternedNames = 6;
  void* internedNames[kInternedNames] = {};
  // The proxy handler of the heap's COM wrappers (kept by its stash); null before it is made.
  void* handler = nullptr;
  // The finalizers of the values that hold a COM object and of enumerators (kept by its stash);
  // null before they are made.
  void* finalizers[2] = {};
  // The engine (a JScriptEngine) the thread `engineThread` of this heap runs, as its global object
  // named it when last asked. Whatever names another engine on a thread's global object calls
  // forgetEngine.
  void* engineThread = nullptr;
  void* engine = nullptr;
  void forgetEngine() { engineThread = engine = nullptr; }
  // The names hosts give their named objects and globals, interned in this heap once (and kept alive
  // by its stash), so that each engine of a kept heap puts them on its global object as they are.
  static constexpr std::size_t kHostNames = 16;
  std::vector<std::pair<std::string, void*>> hostNames;
  // The functions through which `obj.Member(args)` calls a member of an Automation object, one for
  // each member name and id the heap has met (see jscript_host_objects.cpp), kept by its stash: a
  // function's magic is its place here. `key` is the name as the heap interned it.
  struct MemberCaller {
    void* key = nullptr;
    std::int32_t id = 0;
    void* function = nullptr;
  };
  static constexpr std::size_t kMemberCallers = 512;
  // Wrappers of engines' named objects, kept by the heap's stash, which later engines' named objects
  // take again once nothing else holds them (see wrapWithRecord).
  static constexpr std::size_t kNamedWrappers = 16;
  std::vector<void*> namedWrappers;
  std::vector<MemberCaller> memberCallers;
  // The function kept for `key` and `id`, or null.
  void* memberCaller(void* key, std::int32_t id) const {
    const auto found = callersByKey_.find(key);
    for (std::size_t at = found == callersByKey_.end() ? kNoCaller : found->second; at != kNoCaller;
         at = callerNext_[at])
      if (memberCallers[at].id == id) return memberCallers[at].function;
    return nullptr;
  }
  void addMemberCaller(const MemberCaller& caller) {
    auto [at, added] = callersByKey_.try_emplace(caller.key, memberCallers.size());
    callerNext_.push_back(added ? kNoCaller : std::exchange(at->second, memberCallers.size()));
    memberCallers.push_back(caller);
  }

 private:
  // Each block starts with its size and the room it has.
  struct Header {
    std::size_t size;
    std::size_t room;
  };
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  static_assert(sizeof(Header) <= kHeader);
  static constexpr std::size_t kSmallest = 32;  // size classes: 32, 64, ... 4096 bytes
  static constexpr std::size_t kClasses = 8;
  static constexpr std::size_t kKeptBytesPerClass = 512u << 10;  // at most 4 MB kept in all

  static Header header(const char* base) {
    Header h;
    std::memcpy(&h, base, sizeof h);
    return h;
  }
  static void setHeader(char* base, std::size_t size, std::size_t room) {
    const Header h{size, room};
    std::memcpy(base, &h, sizeof h);
  }
  // The class of a block of `size` bytes, or kClasses when it is larger than the largest.
  static std::size_t classOf(std::size_t size) {
    std::size_t c = 0;
    for (std::size_t room = kSmallest; room < size && c < kClasses; room <<= 1) ++c;
    return c;
  }

  char* take(std::size_t size) {
    if (keep_) {
      const std::size_t c = classOf(size);
      if (c < kClasses) {
        if (!kept_[c].empty()) {
          char* base = kept_[c].back();
          kept_[c].pop_back();
          return base;
        }
        const std::size_t room = kSmallest << c;
        char* base = static_cast<char*>(std::malloc(room + kHeader));
        if (base) setHeader(base, 0, room);
        return base;
      }
    }
    char* base = static_cast<char*>(std::malloc(size + kHeader));
    if (base) setHeader(base, 0, size);
    return base;
  }
  void release(char* base) {
    const std::size_t room = header(base).room;
    const std::size_t c = classOf(room);
    if (keep_ && c < kClasses && (kSmallest << c) == room && kept_[c].size() * room < kKeptBytesPerClass) {
      kept_[c].push_back(base);
      return;
    }
    std::free(base);
  }

  void* resize(void* ptr, std::size_t size) {
    char* base = ptr ? static_cast<char*>(ptr) - kHeader : nullptr;
    const Header old = base ? header(base) : Header{0, 0};
    if (size == 0) {
      free(this, ptr);
      return nullptr;
    }
    if (size > old.size) {
      // Past the limit a block is refused. A run that filled the heap with small objects (a deep
      // structure, each level a few dozen bytes) would find no room even for the error that ends
      // it, and Duktape collects the whole heap again at each refusal: such a run is ended at its
      // next instruction, and it and the engine's own work around runs (making the error, reading
      // it) have a reserve beyond the limit.
      const std::size_t grow = size - old.size;
      const std::size_t cap = limit_ + (!armed_ || makingError() ? reserve() : 0);
      if (grow > cap || used_ + objectBytes() + grow > cap) {
        refused_ = true;
        if (armed_ && !exhausted_ && grow <= reserve()) {
          exhausted_ = true;
          if (heap_) qm_duk_interrupt_soon(heap_);
        }
        return nullptr;
      }
    }
    char* grown = nullptr;
    if (base && size <= old.room && (keep_ || size == old.size)) {
      grown = base;
    } else if (!keep_ || (base && classOf(old.room) == kClasses && classOf(size) == kClasses)) {
      grown = static_cast<char*>(std::realloc(base, size + kHeader));
      if (!grown) return nullptr;
      setHeader(grown, size, size);
    } else {
      grown = take(size);
      if (!grown) return nullptr;
      if (base) {
        std::memcpy(grown + kHeader, base + kHeader, std::min(old.size, size));
        release(base);
      }
    }
    setHeader(grown, size, header(grown).room);
    used_ = used_ - old.size + size;
    peak_ = std::max(peak_, used_ + objectBytes());
    return grown + kHeader;
  }

  // What the run's objects hold, with what its callers of another language hold, while a run is
  // armed: outside it (the engine's own work, a compile) the heap has its whole budget. The objects'
  // count may go below zero when objects free what an earlier run made.
  std::size_t objectBytes() const {
    if (!armed_ || !countObjects_) return 0;
    return heldOutside_ + (objects_.bytes > 0 ? static_cast<std::size_t>(objects_.bytes) : 0);
  }

  std::size_t reserve() const { return std::clamp<std::size_t>(limit_ / 8, 1u << 20, 16u << 20); }

  duk_context* heap_ = nullptr;
  bool exhausted_ = false;
  bool keep_ = false;
  std::array<std::vector<char*>, kClasses> kept_;
  std::size_t limit_;
  std::size_t used_ = 0;
  std::size_t charged_ = 0;
  const std::function<std::chrono::milliseconds()>* budget_ = nullptr;
  const std::function<bool()>* stop_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  bool timedOut_ = false;
  bool armed_ = false;
  bool refused_ = false;
  std::size_t peak_ = 0;          // the most the heap (and the run's objects) held since the last run started
  com::AllocationMeter objects_;  // what the thread allocates while a run is armed
  bool countObjects_ = true;
  std::size_t heldOutside_ = 0;
  // memberCallers by name: the last one added for a name, then the one before it (callerNext_).
  static constexpr std::size_t kNoCaller = static_cast<std::size_t>(-1);
  std::unordered_map<void*, std::size_t> callersByKey_;
  std::vector<std::size_t> callerNext_;
};

// The budget of the heap `ctx` runs on (its allocator's data).
inline HeapBudget* budgetOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return static_cast<HeapBudget*>(functions.udata);
}

}  // namespace qm::script::detail

// The heaps JScript engines share on a thread (Realm): built-ins made once and hardened or checked,
// a Duktape thread with a global object of its own for each engine, threads kept for later engines.
// Not for the engine's runs (jscript_engine.cpp).
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/script/jscript/jscript_engine.h"
#include "platform/script/jscript_memory.h"

namespace qm::script::detail {
thread_local std::size_t heapsMade = 0;

namespace {

// Room for globals a host or script adds to the standard ones before a global object grows, and
// the threads a shared heap keeps for later engines.
constexpr std::size_t kGlobalSpare = 8;
constexpr std::size_t kIdleThreads = 16;
// A shared heap collects its garbage after this many engines have ended, instead of when Duktape
// would (after allocations of about fifty times what the heap holds): engines leave their global
// objects and closures behind in cycles, which only a collection frees, and small regular
// collections hand those blocks back while they are still in the heap's kept lists.
constexpr unsigned kCollectEvery = 32;
// ... and then only when the heap holds more than after the last collection by this much, or by a
// quarter of that: pages that leave no cycles behind (their global objects go by their counts, see
// releaseThread) need no collection, which walks every object of the heap.
constexpr std::size_t kCollectAfterGrowth = 256u << 10;
// ... and at once when an engine left this much more behind (a page whose values hold each other):
// a heap kept for later engines keeps no large garbage.
constexpr std::size_t kCollectAtOnceGrowth = 2u << 20;
// A heap holding this much more than when it was made, once its engines have ended and its garbage
// is collected, is not kept for later engines.
constexpr std::size_t kKeptHeapGrowth = 2u << 20;
constexpr const char* kGlobalTemplateKey = DUK_HIDDEN_SYMBOL("qmGlobalTemplate");
constexpr const char* kThreadListKey = DUK_HIDDEN_SYMBOL("qmThreads");
constexpr const char* kProgramListKey = DUK_HIDDEN_SYMBOL("qmPrograms");
constexpr const char* kIdleGlobalKey = DUK_HIDDEN_SYMBOL("qmIdleGlobal");
// The most a heap keeps of loaded programs: this much, and a sixteenth of its memory limit (what it
// keeps counts against the budget of every engine on it).
constexpr std::size_t kKeptProgramBytes = 1u << 20;

}  // namespace

// Run once on a shared heap: freezes every built-in object a script can reach (from the
// standard globals, through prototypes, property values and accessors), so that no engine can
// change what the others see. Freezing alone would also stop a script from giving its own
// objects a `toString`, `constructor`, `name` and the like, since a frozen prototype's property
// refuses assignment on every object that inherits it; those few names on the built-in
// prototypes become accessors whose setter gives the assigned object a property of its own, and
// refuses to change the prototype itself.
constexpr const char* kHarden = R"JS(
(function (global) {
    var keys = Reflect.ownKeys, describe = Object.getOwnPropertyDescriptor, define = Object.defineProperty;
    var assignable = ['constructor', 'toString', 'toLocaleString', 'valueOf', 'toJSON', 'name', 'message'];
    function reach(roots) {
        var found = [];
        function visit(o) {
            if (o === null || (typeof o !== 'object' && typeof o !== 'function') || o === global) return;
            if (found.indexOf(o) >= 0) return;
            found.push(o);
            visit(Object.getPrototypeOf(o));
            keys(o).forEach(function (k) {
                var d = describe(o, k);
                if ('value' in d) { visit(d.value); } else { visit(d.get); visit(d.set); }
            });
        }
        roots.forEach(visit);
        return found;
    }
    var roots = keys(global).filter(function (k) { return k !== 'globalThis'; }).map(function (k) { return global[k]; });
    roots.push(describe((function () { 'use strict'; return arguments; })(), 'callee').get);
    var all = reach(roots);
    all.forEach(function (f) {
        var d = typeof f === 'function' ? describe(f, 'prototype') : undefined;
        if (!d || !('value' in d) || d.value === null || typeof d.value !== 'object') return;
        var home = d.value;
        assignable.forEach(function (k) {
            var p = describe(home, k);
            if (!p || !('value' in p) || !p.configurable) return;
            var value = p.value;
            define(home, k, {
                get: function () { return value; },
                set: function (v) {
                    if (this === home) throw new TypeError("The built-in '" + k + "' cannot be changed");
                    define(this, k, { value: v, writable: true, enumerable: true, configurable: true });
                },
                enumerable: p.enumerable, configurable: false
            });
        });
    });
    reach(roots.concat(all)).forEach(Object.freeze);
})(this);
)JS";

Realm::Realm(std::size_t memoryLimit, Builtins builtins)
    : memoryLimit_(memoryLimit),
      budget_(std::make_unique<HeapBudget>(memoryLimit)),
      heap_(duk_create_heap(HeapBudget::alloc, HeapBudget::realloc, HeapBudget::free, budget_.get(), nullptr)),
      builtins_(builtins) {
  if (!heap_) throw std::bad_alloc();
  budget_->setHeap(heap_);
  ++heapsMade;
  budget_->keepFreedBlocks();
  prepareHeap(heap_);
  if (builtins_ == Builtins::Frozen) {
    if (duk_peval_string(heap_, kHarden) != 0) {
      std::string failure = utf8At(heap_, -1);
      duk_destroy_heap(heap_);
      throw std::logic_error("JScript hardening failed: " + failure);
    }
    duk_pop(heap_);
  }
  recordBuiltins();
  // The standard globals as each engine's global object copies them.
  duk_push_global_object(heap_);
  void* self = duk_get_heapptr(heap_, -1);
  duk_enum(heap_, -1, DUK_ENUM_INCLUDE_NONENUMERABLE | DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(heap_, -1, 0)) {
    GlobalProperty property;
    property.key = duk_get_heapptr(heap_, -1);
    duk_get_prop_desc(heap_, -3, 0);
    auto attribute = [&](const char* name, duk_uint_t have, duk_uint_t set) {
      duk_get_prop_string(heap_, -1, name);
      property.flags |= have | (duk_to_boolean(heap_, -1) ? set : 0);
      duk_pop(heap_);
    };
    attribute("writable", DUK_DEFPROP_HAVE_WRITABLE, DUK_DEFPROP_WRITABLE);
    attribute("enumerable", DUK_DEFPROP_HAVE_ENUMERABLE, DUK_DEFPROP_ENUMERABLE);
    attribute("configurable", DUK_DEFPROP_HAVE_CONFIGURABLE, DUK_DEFPROP_CONFIGURABLE);
    property.flags |= DUK_DEFPROP_HAVE_VALUE;
    const bool data = duk_has_prop_string(heap_, -1, "value");
    duk_get_prop_string(heap_, -1, "value");
    if (!data || !property.key) {
      throw std::logic_error("JScript global with an accessor or a symbol name");
    } else if (duk_is_object(heap_, -1)) {
      property.object = duk_get_heapptr(heap_, -1);
      if (property.object == self) {
        property.kind = GlobalProperty::Kind::GlobalItself;
        globalThisKey_ = property.key;
      }
    } else if (duk_is_number(heap_, -1)) {
      property.kind = GlobalProperty::Kind::Number;
      property.number = duk_get_number(heap_, -1);
    } else if (duk_is_undefined(heap_, -1)) {
      property.kind = GlobalProperty::Kind::Undefined;
    } else {
      throw std::logic_error("JScript global of an unexpected kind");
    }
    duk_pop_2(heap_);
    globals_.push_back(property);
  }
  duk_pop_2(heap_);
  // The template each engine's global object copies, kept by the heap's stash, with the place where
  // a global object names its engine.
  duk_push_heap_stash(heap_);
  pushGlobalObject(heap_);
  duk_push_string(heap_, kEngineKey);
  engineKey_ = duk_get_heapptr(heap_, -1);
  duk_push_pointer(heap_, nullptr);
  duk_put_prop(heap_, -3);
  globalTemplate_ = duk_get_heapptr(heap_, -1);
  duk_put_prop_string(heap_, -2, kGlobalTemplateKey);
  // The threads engines run on.
  duk_push_array(heap_);
  threadList_ = duk_get_heapptr(heap_, -1);
  duk_put_prop_string(heap_, -2, kThreadListKey);
  duk_push_array(heap_);
  programList_ = duk_get_heapptr(heap_, -1);
  duk_put_prop_string(heap_, -2, kProgramListKey);
  // The global object of threads no engine uses: empty, and no engine's.
  duk_push_bare_object(heap_);
  idleGlobal_ = duk_get_heapptr(heap_, -1);
  duk_put_prop_string(heap_, -2, kIdleGlobalKey);
  duk_pop(heap_);
  // From here on the engines' scripts run: every change to a built-in is caught, also on a frozen
  // heap, where a few slip past the freeze (an array's length, the time a Date keeps).
  qm_duk_watch_objects(heap_, builtinObjects_.data(), builtinObjects_.size());
  heldWhenMade_ = heldAfterCollection_ = budget_->used();
}

std::vector<std::shared_ptr<Realm>>& Realm::threadRealms() {
  thread_local std::vector<std::shared_ptr<Realm>> realms;
  return realms;
}

std::shared_ptr<Realm> Realm::forThisThread(std::size_t memoryLimit, Builtins builtins) {
  std::vector<std::shared_ptr<Realm>>& realms = threadRealms();
  for (const auto& realm : realms) {
    if (realm->memoryLimit() != memoryLimit || realm->builtins_ != builtins) continue;
    if (builtins == Builtins::Checked && realm->engines_ > 0) return std::make_shared<Realm>(memoryLimit, builtins);
    return realm;
  }
  realms.push_back(std::make_shared<Realm>(memoryLimit, builtins));
  return realms.back();
}

void Realm::recordBuiltins() {
  // Every object a script can reach without the engine's help: from the global object through
  // properties, accessors and prototypes (the strict-mode `callee` thrower is reached only
  // through an arguments object).
  duk_push_global_object(heap_);
  std::vector<void*> pending{duk_get_heapptr(heap_, -1)};
  duk_pop(heap_);
  if (duk_peval_string(
          heap_,
          "(function () { 'use strict'; return Object.getOwnPropertyDescriptor(arguments, 'callee').get; })()") != 0)
    throw std::logic_error("JScript built-ins could not be listed: " + utf8At(heap_, -1));
  pending.push_back(duk_get_heapptr(heap_, -1));
  duk_pop(heap_);
  std::unordered_set<void*> seen(pending.begin(), pending.end());
  std::vector<void*> refs(64);
  while (!pending.empty()) {
    void* object = pending.back();
    pending.pop_back();
    builtinObjects_.push_back(object);
    std::size_t count = qm_duk_object_refs(heap_, object, refs.data(), refs.size());
    if (count > refs.size()) {
      refs.resize(count);
      count = qm_duk_object_refs(heap_, object, refs.data(), refs.size());
    }
    for (std::size_t i = 0; i < count; ++i)
      if (seen.insert(refs[i]).second) pending.push_back(refs[i]);
  }
  // In address order, as the write barrier searches them.
  std::sort(builtinObjects_.begin(), builtinObjects_.end(), std::less<void*>());
  // Kept alive by the stash whatever a script deletes: the barrier never names a freed object.
  duk_push_heap_stash(heap_);
  duk_push_array(heap_);
  for (std::size_t i = 0; i < builtinObjects_.size(); ++i) {
    duk_push_heapptr(heap_, builtinObjects_[i]);
    duk_put_prop_index(heap_, -2, static_cast<duk_uarridx_t>(i));
  }
  duk_put_prop_string(heap_, -2, kBuiltinsKey);
  duk_pop(heap_);
}

bool Realm::builtinsUnchanged() {
  return !qm_duk_watched_touched(heap_);
}

void Realm::pushGlobalObject(duk_context* thread) const {
  if (globalTemplate_ && qm_duk_push_object_copy(thread, globalTemplate_)) return;
  // Room for what a run needs at once, instead of growing it step by step in the first call.
  duk_push_object(thread);
  qm_duk_reserve_properties(thread, -1, static_cast<duk_uint32_t>(globals_.size() + kGlobalSpare));
  // The object is new and the names are distinct: no property can clash with one it has.
  for (const GlobalProperty& property : globals_) {
    switch (property.kind) {
      case GlobalProperty::Kind::Object:
        duk_push_heapptr(thread, property.object);
        break;
      case GlobalProperty::Kind::Number:
        duk_push_number(thread, property.number);
        break;
      case GlobalProperty::Kind::Undefined:
        duk_push_undefined(thread);
        break;
      case GlobalProperty::Kind::GlobalItself:
        duk_dup(thread, -1);
        break;
    }
    qm_duk_put_new_property(thread, -2, property.key, property.flags);
  }
}

void Realm::fillGlobal(duk_context* thread, JScriptEngine* engine) const {
  pushGlobalObject(thread);
  // The copy of the template has the place where it names its engine.
  if (!qm_duk_set_own_pointer(thread, -1, engineKey_, engine)) {
    duk_push_pointer(thread, engine);
    duk_put_prop_heapptr(thread, -2, engineKey_);
  }
  budget_->forgetEngine();
  duk_set_global_object(thread);
}

duk_context* Realm::newThread(JScriptEngine* engine, unsigned long* id) {
  struct Make {
    Realm* realm;
    JScriptEngine* engine;
    unsigned long id;
    duk_context* thread;
  } make{this, engine, 0, nullptr};
  if (!idle_.empty()) {
    make.id = idle_.back();
    idle_.pop_back();
    make.thread = threads_[make.id];
  } else if (!freeIds_.empty()) {
    make.id = freeIds_.back();
    freeIds_.pop_back();
  } else {
    make.id = threads_.size();
    threads_.push_back(nullptr);
  }
  ++engines_;
  const duk_int_t rc = duk_safe_call(
      heap_,
      [](duk_context* heap, void* udata) -> duk_ret_t {
        auto* m = static_cast<Make*>(udata);
        if (!m->thread) {
          duk_push_heapptr(heap, m->realm->threadList_);
          duk_push_thread(heap);
          m->thread = duk_get_context(heap, -1);
          duk_put_prop_index(heap, -2, static_cast<duk_uarridx_t>(m->id));
          duk_pop(heap);
          m->realm->threads_[m->id] = m->thread;
        }
        m->realm->fillGlobal(m->thread, m->engine);
        return 0;
      },
      &make, 0, 1);
  duk_pop(heap_);
  if (rc != DUK_EXEC_SUCCESS) {
    releaseThread(make.id, true);
    throw std::bad_alloc();
  }
  *id = make.id;
  return make.thread;
}

void Realm::releaseThread(unsigned long id, bool spoiled) {
  --engines_;
  // The thread names no engine from now on (or goes).
  budget_->forgetEngine();
  duk_context* thread = threads_[id];
  if (thread) {
    // The global object names itself (globalThis): a cycle that only a collection would free. Without
    // the name it goes by its count as soon as the thread lets go of it, with what only it holds.
    // The thread lets go of it now, so the engine's values go when the engine ends (what a script
    // left in cycles with the next collection); a global object something else still holds names no
    // engine any more.
    duk_safe_call(
        thread,
        [](duk_context* ctx, void* udata) -> duk_ret_t {
          const auto* realm = static_cast<const Realm*>(udata);
          duk_push_global_object(ctx);
          if (realm->globalThisKey_) duk_del_prop_heapptr(ctx, -1, realm->globalThisKey_);
          // A global object a script froze keeps globalThis (nothing runs on an idle thread, and its
          // next engine gets a new global object); the place that names the engine is emptied.
          if (!qm_duk_set_own_pointer(ctx, -1, realm->engineKey_, nullptr)) {
            duk_push_pointer(ctx, nullptr);
            duk_put_prop_heapptr(ctx, -2, realm->engineKey_);
          }
          // The idle thread lets go of the global object now, and with it of what the engine's
          // script left there, rather than at its next use.
          duk_push_heapptr(ctx, realm->idleGlobal_);
          duk_set_global_object(ctx);
          return 0;
        },
        this, 0, 1);
    duk_set_top(thread, 0);
  }
  if (thread && idle_.size() < kIdleThreads) {
    idle_.push_back(id);
  } else {
    if (thread) {
      // Its place in the list exists: nothing is allocated.
      duk_push_heapptr(heap_, threadList_);
      duk_push_undefined(heap_);
      duk_put_prop_index(heap_, -2, static_cast<duk_uarridx_t>(id));
      duk_pop(heap_);
    }
    threads_[id] = nullptr;
    freeIds_.push_back(id);
  }
  if (!discarded_ && ((builtins_ == Builtins::Checked && spoiled) || !builtinsUnchanged())) {
    // The next engine gets a new heap; this one goes with the last engine that holds it.
    discarded_ = true;
    std::vector<std::shared_ptr<Realm>>& realms = threadRealms();
    std::erase_if(realms, [this](const std::shared_ptr<Realm>& realm) { return realm.get() == this; });
    return;
  }
  const std::size_t held = budget_->used();
  const std::size_t grown = held > heldAfterCollection_ ? held - heldAfterCollection_ : 0;
  const bool due = ++released_ >= kCollectEvery;
  if (due) released_ = 0;
  if (grown >= kCollectAtOnceGrowth || (due && grown > std::max(kCollectAfterGrowth, heldAfterCollection_ / 4))) {
    duk_gc(heap_, 0);
    heldAfterCollection_ = budget_->used();
  }
  if (engines_ == 0 && heldAfterCollection_ > heldWhenMade_ + kKeptHeapGrowth) {
    // What engines left that no collection frees (a thread's grown stacks, what a script kept where
    // its global object cannot reach) is not kept for later: the heap goes, and the next engine gets a
    // new one.
    discarded_ = true;
    std::erase_if(threadRealms(), [this](const std::shared_ptr<Realm>& realm) { return realm.get() == this; });
  }
}

void* Realm::keptProgram(std::uint64_t serial, std::span<const unsigned char> bytecode) {
  ++programUses_;
  for (KeptProgram& program : programs_) {
    if (program.function && program.serial == serial) {
      program.lastUse = programUses_;
      return program.function;
    }
  }
  // A loaded function holds about twice its dump (constants and line table as objects).
  const std::size_t bytes = 2 * bytecode.size();
  const std::size_t room = std::min(kKeptProgramBytes, memoryLimit_ / 16);
  if (bytecode.empty() || bytes > room) return nullptr;
  // The slot: a free one, else the least recently used; and others give way while it does not fit.
  auto leastUsed = [this] {
    KeptProgram* least = nullptr;
    for (KeptProgram& program : programs_)
      if (program.function && (!least || program.lastUse < least->lastUse)) least = &program;
    return least;
  };
  std::vector<std::size_t> evicted;
  auto evict = [&](KeptProgram& program) {
    evicted.push_back(static_cast<std::size_t>(&program - programs_.data()));
    programBytes_ -= program.bytes;
    program = KeptProgram{};
  };
  while (programBytes_ + bytes > room) evict(*leastUsed());
  auto slot = std::find_if(programs_.begin(), programs_.end(), [](const KeptProgram& p) { return !p.function; });
  if (slot == programs_.end()) {
    evict(*leastUsed());
    slot = std::find_if(programs_.begin(), programs_.end(), [](const KeptProgram& p) { return !p.function; });
  }
  struct Load {
    void* list;
    std::span<const unsigned char> bytecode;
    std::size_t slot;
    const std::vector<std::size_t>* evicted;
    void* function = nullptr;
  } load{programList_, bytecode, static_cast<std::size_t>(slot - programs_.begin()), &evicted};
  // Loaded on the heap's own thread: the function's scope is the standard global one, which only
  // its closures replace.
  const duk_int_t rc = duk_safe_call(
      heap_,
      [](duk_context* heap, void* udata) -> duk_ret_t {
        auto* l = static_cast<Load*>(udata);
        duk_push_heapptr(heap, l->list);
        for (std::size_t gone : *l->evicted) {
          duk_push_undefined(heap);
          duk_put_prop_index(heap, -2, static_cast<duk_uarridx_t>(gone));
        }
        void* buffer = duk_push_fixed_buffer(heap, l->bytecode.size());
        std::memcpy(buffer, l->bytecode.data(), l->bytecode.size());
        duk_load_function(heap);
        l->function = duk_get_heapptr(heap, -1);
        duk_put_prop_index(heap, -2, static_cast<duk_uarridx_t>(l->slot));
        duk_pop(heap);
        return 0;
      },
      &load, 0, 1);
  duk_pop(heap_);
  if (rc != DUK_EXEC_SUCCESS) return nullptr;
  *slot = KeptProgram{serial, load.function, bytes, programUses_};
  programBytes_ += bytes;
  return load.function;
}

}  // namespace qm::script::detail

namespace qm::script {

std::size_t jscriptHeapsMadeOnThisThread() {
  return detail::heapsMade;
}

std::size_t jscriptHeapBytes(const ScriptEngine& engine) {
  const auto* jscript = dynamic_cast<const detail::JScriptEngine*>(&engine);
  return jscript ? jscript->memoryHeld() : 0;
}

JScriptBytesHeldOutside::JScriptBytesHeldOutside(ScriptEngine& engine, std::size_t bytes) : engine_(engine) {
  if (auto* jscript = dynamic_cast<detail::JScriptEngine*>(&engine_)) outer_ = jscript->setMemoryHeldOutside(bytes);
}

JScriptBytesHeldOutside::~JScriptBytesHeldOutside() {
  if (auto* jscript = dynamic_cast<detail::JScriptEngine*>(&engine_)) (void)jscript->setMemoryHeldOutside(outer_);
}

}  // namespace qm::script

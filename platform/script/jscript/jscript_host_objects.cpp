// COM objects as JavaScript objects: a COM object appears as a Proxy over a native function (so
// `obj(args)` reaches its default member), its members as functions, its enumerators as Enumerator,
// SAFEARRAYs as VBArray, and ActiveXObject makes objects by ProgID. Not for the engine's runs
// (jscript_engine.cpp) nor for converting values (jscript_values.cpp).
//
// Reading a member does a property get; a member that cannot be read without arguments
// (a method, or a property with parameters) reads as a function that invokes it. Calling a member
// with arguments whose property-get form fails with "member not found" or "bad parameter count"
// is retried as a property put of the last argument: that is how `Session("a", 1)` or
// `cookie.Item("k", "v")` write parameterised properties. The classic form, an assignment to the
// call (`Session("a") = 1`), is a property put too: the compiler makes it a call of __qmPutCall.
#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/core/error_info.h"
#include "platform/com/variant/safearray.h"
#include "platform/script/jscript/jscript_engine.h"

namespace qm::script::detail {
namespace {

// Classic JScript's Enumerator over a COM collection (or a script array), its VBArray over an
// array that came from a SAFEARRAY (bounds and dimensions kept; a script array wraps as one
// dimension from 0), Date's getVarDate (a date that crosses to COM as VT_DATE; typeof gives "date" for it, as for a
// VT_DATE that arrives) and ActiveXObject (an
// Automation object by its ProgID, as CreateObject makes it in VBScript), ScriptEngine(), and the
// RegExp object's properties of the last successful match ($1 to $9, input, lastMatch, lastParen,
// leftContext, rightContext, index, lastIndex, and their short names), getYear, parseInt and the
// String HTML methods (anchor, bold, link...) as the reference has them. The engine's own
// `Duktape` object (garbage collection, internals) is no business of pages: it goes.
constexpr const char* kPrelude = R"JS(
(function (D, E) {
    // The language's own errors carry their number (0x800A0000 plus the code) and description, as
    // the reference gives them; read from the error's kind and message when asked (errorNumber, errorDescription).
    function set(e, code, text) { e.number = -2146828288 + code; e.description = text; e.message = text; }
    function own(name) {
        return function (v) { Object.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true }); };
    }
    Object.defineProperty(E.prototype, 'number', { get: __qmErrNumber, set: own('number'), configurable: true });
    Object.defineProperty(E.prototype, 'description', { get: __qmErrDescription, set: own('description'), configurable: true });
    function numbered(code, text) {
        var e = new RangeError(text);
        set(e, code, text);
        return e;
    }
    function digits(f, code, text, low, high) {
        return function (n) {
            var x = Number(n) || 0, d = n === undefined ? low : x < 0 ? Math.ceil(x) : Math.floor(x);
            if (!(d >= low && d <= high) && !(n === undefined && f === toPrecision)) throw numbered(code, text);
            return f.apply(this, arguments);
        };
    }
    var N = Number.prototype, toFixed = N.toFixed, toPrecision = N.toPrecision, toExponential = N.toExponential;
    N.toFixed = digits(toFixed, 5026, 'The number of fractional digits is out of range', 0, 20);
    N.toExponential = digits(toExponential, 5026, 'The number of fractional digits is out of range', 0, 20);
    N.toPrecision = digits(toPrecision, 5027, 'The precision is out of range', 1, 21);
    function encoder(f) {
        return function (s) {
            try { return f(s); } catch (e) {
                if (e instanceof URIError) set(e, 5024, 'The URI to be encoded contains an invalid character');
                throw e;
            }
        };
    }
    encodeURI = encoder(encodeURI);
    encodeURIComponent = encoder(encodeURIComponent);
    __qmError.prototype = E.prototype;
    Object.defineProperty(E.prototype, 'constructor', { value: __qmError, writable: true, configurable: true });
    Error = __qmError;
})(Duktape, Error);
delete this.__qmError;
delete this.__qmErrNumber;
delete this.__qmErrDescription;
delete this.Duktape;
function ScriptEngineMajorVersion() { return 5; }
function ScriptEngineMinorVersion() { return 8; }
function ScriptEngineBuildVersion() { return 16384; }
function Enumerator(c) {
    if (c instanceof Array) {
        var a = c, i = 0;
        this._n = { reset: function () { i = 0; }, next: function () { return i < a.length ? [a[i++]] : []; } };
    } else {
        this._n = __qmEnum(c);
    }
    this.moveFirst();
}
Enumerator.prototype._step = function () { var r = this._n.next(); this._done = r.length == 0; this._item = r[0]; };
Enumerator.prototype.moveFirst = function () { this._n.reset(); this._step(); };
Enumerator.prototype.atEnd = function () { return this._done; };
Enumerator.prototype.moveNext = function () { if (!this._done) this._step(); };
Enumerator.prototype.item = function () { return this._done ? undefined : this._item; };
function VBArray(a) {
    if (!(a instanceof Array)) throw new TypeError('VBArray expected');
    if (!(this instanceof VBArray)) return new VBArray(a);
    this._a = a;
    this._b = __qmBounds(a) || [0, a.length - 1];
}
VBArray.prototype.toArray = function () { return this._a.slice(); };
VBArray.prototype.dimensions = function () { return this._b.length / 2; };
VBArray.prototype._bound = function (d, upper) {
    d = d === undefined ? 1 : d;
    if (d < 1 || d > this.dimensions()) throw new RangeError('Subscript out of range');
    return this._b[2 * d - (upper ? 1 : 2)];
};
VBArray.prototype.lbound = function (d) { return this._bound(d, false); };
VBArray.prototype.ubound = function (d) { return this._bound(d, true); };
VBArray.prototype.getItem = function () {
    var n = this.dimensions(), at = 0, size = 1;
    if (arguments.length != n) throw new RangeError('Subscript out of range');
    for (var d = 0; d < n; ++d) {
        var lo = this._b[2 * d], hi = this._b[2 * d + 1], i = arguments[d];
        if (!(i >= lo && i <= hi)) throw new RangeError('Subscript out of range');
        at += (i - lo) * size;
        size *= hi - lo + 1;
    }
    return this._a[at];
};
Date.prototype.getVarDate = function () { return __qmVarDate(new Date(this.getTime())); };
(function (D, S, parse) {
    // getYear: the years 1900 to 1999 less 1900, the others in four digits.
    var fullYear = D.getFullYear;
    D.getYear = function getYear() { var y = fullYear.call(this); return y >= 1900 && y <= 1999 ? y - 1900 : y; };
    // parseInt reads a text with a leading 0 (and no radix) as octal.
    parseInt = function parseInt(text, radix) {
        var s = String(text);
        if ((radix === undefined || (radix | 0) === 0) && /^\s*[-+]?0(?![xX])/.test(s)) return parse(s, 8);
        return parse(s, radix);
    };
    // The HTML methods of String: the text inside the tag, the argument as the attribute's value as given.
    function tag(name, attribute) {
        return function (value) {
            return '<' + name + (attribute ? ' ' + attribute + '="' + String(value) + '"' : '') + '>' + String(this) +
                '</' + name + '>';
        };
    }
    var html = [['anchor', 'A', 'NAME'], ['big', 'BIG'], ['blink', 'BLINK'], ['bold', 'B'], ['fixed', 'TT'],
                ['fontcolor', 'FONT', 'COLOR'], ['fontsize', 'FONT', 'SIZE'], ['italics', 'I'], ['link', 'A', 'HREF'],
                ['small', 'SMALL'], ['strike', 'STRIKE'], ['sub', 'SUB'], ['sup', 'SUP']];
    for (var i = 0; i < html.length; ++i)
        Object.defineProperty(S, html[i][0], { value: tag(html[i][1], html[i][2]), writable: true, configurable: true });
})(Date.prototype, String.prototype, parseInt);
function ActiveXObject(name, location) { return __qmActiveX(String(name)); }
function ScriptEngine() { return 'JScript'; }
(function () {
    function define(names, read) {
        for (var i = 0; i < names.length; ++i) Object.defineProperty(RegExp, names[i], { get: read });
    }
    function text(part) {
        return function () { var m = __qmLastMatch(), t = m ? part(m) : ''; return t === undefined ? '' : t; };
    }
    function group(n) { return text(function (m) { return m[n]; }); }
    for (var n = 1; n <= 9; ++n) define(['$' + n], group(n));
    define(['input', '$_'], text(function (m) { return m.input; }));
    define(['lastMatch', '$&'], text(function (m) { return m[0]; }));
    define(['lastParen', '$+'], text(function (m) { return m.length > 1 ? m[m.length - 1] : ''; }));
    define(['leftContext', '$`'], text(function (m) { return m.input.slice(0, m.index); }));
    define(['rightContext', "$'"], text(function (m) { return m.input.slice(m.index + m[0].length); }));
    define(['index'], function () { var m = __qmLastMatch(); return m ? m.index : -1; });
    define(['lastIndex'], function () { var m = __qmLastMatch(); return m ? m.index + m[0].length : -1; });
})();
)JS";

}  // namespace

namespace {

// The hidden names natives read on every object call, in the order of HeapBudget::internedNames.
// Also the member functions' own: the wrapper target they keep alive, and "name".
enum class Name : std::size_t { Disp, DispId, Enum, Engine, Target, FunctionName };
constexpr const char* kTargetKey = DUK_HIDDEN_SYMBOL("qmTarget");
constexpr const char* kInterned[] = {kDispKey, kDispIdKey, kEnumKey, kEngineKey, kTargetKey, "name"};
static_assert(std::size(kInterned) == HeapBudget::kInternedNames);
constexpr const char* kInternedNamesKey = DUK_HIDDEN_SYMBOL("qmNames");

// duk_get_prop_string and duk_put_prop_string for those names, through the heap's interned copy.
bool getName(duk_context* ctx, duk_idx_t idx, Name name) {
  void* interned = budgetOf(ctx)->internedNames[static_cast<std::size_t>(name)];
  return interned ? duk_get_prop_heapptr(ctx, idx, interned)
                  : duk_get_prop_string(ctx, idx, kInterned[static_cast<std::size_t>(name)]);
}
void putName(duk_context* ctx, duk_idx_t idx, Name name) {
  void* interned = budgetOf(ctx)->internedNames[static_cast<std::size_t>(name)];
  if (interned)
    duk_put_prop_heapptr(ctx, idx, interned);
  else
    duk_put_prop_string(ctx, idx, kInterned[static_cast<std::size_t>(name)]);
}
// The attributes a plain put gives a new property, as the hidden names have them.
constexpr duk_uint_t kHiddenAttributes = DUK_DEFPROP_WRITABLE | DUK_DEFPROP_ENUMERABLE | DUK_DEFPROP_CONFIGURABLE;
// Gives the new object below the top of the stack the value on top under `name` (a name it does not
// have yet), with `attributes` (DUK_DEFPROP_WRITABLE and the like).
void defineName(duk_context* ctx, Name name, duk_uint_t attributes) {
  if (void* interned = budgetOf(ctx)->internedNames[static_cast<std::size_t>(name)]) {
    qm_duk_put_new_property(ctx, -2, interned, attributes);
    return;
  }
  duk_push_string(ctx, kInterned[static_cast<std::size_t>(name)]);
  duk_swap_top(ctx, -2);
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_ENUMERABLE |
                   DUK_DEFPROP_HAVE_CONFIGURABLE | attributes);
}

// The engine that runs on `ctx` (its global object names it), remembered by the heap for the
// thread that asked last.
JScriptEngine* engineOf(duk_context* ctx) {
  HeapBudget* budget = budgetOf(ctx);
  if (budget->engineThread == ctx) return static_cast<JScriptEngine*>(budget->engine);
  duk_push_global_object(ctx);
  getName(ctx, -1, Name::Engine);
  auto* engine = static_cast<JScriptEngine*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  budget->engineThread = ctx;
  budget->engine = engine;
  return engine;
}

// True (with the abort marker pushed) when the host asked to stop: no further object calls run.
bool abortPending(duk_context* ctx) {
  JScriptEngine* engine = engineOf(ctx);
  if (!engine || !engine->aborted()) return false;
  pushAbort(ctx);
  return true;
}

// Result of a native's C++ half: >= 0 values returned, kThrow means "an error is on the stack".
constexpr duk_ret_t kThrow = -1000;

duk_ret_t finishNative(duk_context* ctx, duk_ret_t rc) {
  if (rc == kThrow) (void)duk_throw(ctx);
  return rc;
}

// What follows a call into an object: the abort marker when the host asked the run to stop; the
// run's end when the objects it made took the heap past its memory limit (as when the heap itself
// runs out: "Out of memory") or when the object stopped for the run's limits (a RegExp past the
// run's budget: its timeout, which catch blocks cannot hold); the object's error. kThrow then,
// 0 when the call's result may be pushed. `member` gives the member's name for an error.
template <class MemberName>
duk_ret_t afterInvoke(duk_context* ctx, HRESULT hr, EXCEPINFO& info, const MemberName& member) {
  JScriptEngine* engine = engineOf(ctx);
  if (engine && engine->aborted()) {
    com::ClearExcepInfo(&info);
    pushAbort(ctx);
    return kThrow;
  }
  if (engine && engine->objectsPastLimit()) {
    com::ClearExcepInfo(&info);
    engine->outsideObjectLimit([&] {
      const int line = callerLine(ctx);
      duk_push_error_object(ctx, DUK_ERR_RANGE_ERROR, "alloc failed");
      duk_push_int(ctx, line);
      duk_put_prop_string(ctx, -2, kLineKey);
    });
    return kThrow;
  }
  if (FAILED(hr) && engine && engine->limitsReached()) {
    com::ClearExcepInfo(&info);
    duk_push_error_object(ctx, DUK_ERR_RANGE_ERROR, "execution timeout");
    return kThrow;
  }
  if (FAILED(hr)) {
    pushComError(ctx, hr, info, member());
    com::ClearExcepInfo(&info);
    return kThrow;
  }
  com::ClearExcepInfo(&info);
  return 0;
}

// A call's arguments: up to six on the stack.
using CallArguments = com::CallArguments<6>;

// Writes the last of `args` through a member, the others being its arguments: a reference put for
// an object, and a value put (the object's default value) when the member takes no reference.
HRESULT putMember(IDispatch* disp, DISPID id, CallArguments& args, EXCEPINFO* info) {
  const std::span<const VARIANT> raw = args.raw();
  const bool object = !args.empty() && args[args.size() - 1].Type() == VT_DISPATCH;
  HRESULT hr =
      com::InvokeDispatch(disp, id, object ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, raw, nullptr, info);
  if (FAILED(hr) && object) {
    com::ClearExcepInfo(info);
    hr = com::InvokeDispatch(disp, id, DISPATCH_PROPERTYPUT, raw, nullptr, info);
  }
  return hr;
}

// The object a member without parameters answers (`Request.Form`, `Response.Cookies`), whose
// default member takes the arguments the member itself refused; empty when it answers none.
com::Variant objectOfMember(IDispatch* disp, DISPID id) {
  com::Variant inner;
  EXCEPINFO info{};
  if (FAILED(com::InvokeDispatch(disp, id, DISPATCH_PROPERTYGET, {}, inner.Get(), &info)) || inner->vt != VT_DISPATCH ||
      !inner->pdispVal) {
    com::ClearExcepInfo(&info);
    return {};
  }
  return inner;
}

// Invokes a member and pushes its result (or an error / the abort marker, returning kThrow). `member`
// gives the member's name, for an error only.
template <class MemberName>
duk_ret_t invokeAndPush(duk_context* ctx, IDispatch* disp, DISPID id, WORD flags, CallArguments& args,
                        const MemberName& member, bool retryAsPut) {
  if (abortPending(ctx)) return kThrow;
  const std::span<const VARIANT> raw = args.raw();
  com::Variant result;
  EXCEPINFO info{};
  HRESULT hr = com::InvokeDispatch(disp, id, flags, raw, result.Get(), &info);
  if (hr == DISP_E_BADPARAMCOUNT && !raw.empty() && id != DISPID_VALUE && (flags & DISPATCH_METHOD)) {
    // `Request.Form("f")`, `Response.Cookies("c")`: a property without parameters, then its value's
    // default member with the arguments (the member refused them before running).
    if (const com::Variant inner = objectOfMember(disp, id); inner.Type() == VT_DISPATCH) {
      com::ClearExcepInfo(&info);
      return invokeAndPush(ctx, inner->pdispVal, DISPID_VALUE, flags, args, member, retryAsPut);
    }
  }
  if (FAILED(hr) && retryAsPut && !raw.empty() && (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT)) {
    EXCEPINFO putInfo{};
    HRESULT putHr = com::InvokeDispatch(disp, id, DISPATCH_PROPERTYPUT, raw, nullptr, &putInfo);
    if (SUCCEEDED(putHr)) {
      com::ClearExcepInfo(&info);
      hr = putHr;
      result.Clear();
    } else {
      com::ClearExcepInfo(&putInfo);
    }
  }
  if (afterInvoke(ctx, hr, info, member) == kThrow) return kThrow;
  pushVariant(ctx, *result.Get());
  return 1;
}

std::string noName() {
  return {};
}

// The values on the stack from `from` up as the call's arguments.
void collectArgs(duk_context* ctx, duk_idx_t from, CallArguments& args) {
  for (std::size_t i = 0; i < args.size(); ++i) toVariant(ctx, from + static_cast<duk_idx_t>(i), args[i]);
}

// The record of the COM reference a script value holds under `key` (a wrapper's or member
// function's object, an enumerator), or null.
HeldReference* heldRecord(duk_context* ctx, duk_idx_t idx, Name key) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  HeldReference* held = getName(ctx, idx, key) ? static_cast<HeldReference*>(duk_get_pointer(ctx, -1)) : nullptr;
  duk_pop(ctx);
  return held;
}

// The record of the COM reference of an Automation object's wrapper or its target at `idx` (which
// hold it as a property of their own), or null.
HeldReference* wrapperRecord(duk_context* ctx, duk_idx_t idx) {
  if (void* key = budgetOf(ctx)->internedNames[static_cast<std::size_t>(Name::Disp)])
    return static_cast<HeldReference*>(qm_duk_own_pointer(ctx, idx, key));
  return heldRecord(ctx, idx, Name::Disp);
}

// The COM object a script value holds under `key`, or null.
IUnknown* heldObject(duk_context* ctx, duk_idx_t idx, Name key) {
  HeldReference* held = heldRecord(ctx, idx, key);
  return held ? held->object : nullptr;
}

}  // namespace

IDispatch* unwrapDispatch(duk_context* ctx, duk_idx_t idx) {
  return static_cast<IDispatch*>(heldObject(ctx, idx, Name::Disp));
}

// Keeps the value on top of the stack (left there) in the heap stash's array under `key`, at `index`, so
// that the heap holds it for as long as it lives.
void keepInHeapStash(duk_context* ctx, const char* key, std::size_t index) {
  duk_push_heap_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, key)) {
    duk_pop(ctx);
    duk_push_array(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, key);
  }
  duk_dup(ctx, -3);
  duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(index));
  duk_pop_2(ctx);
}

namespace {

// Finalizer of the values that hold a COM reference: gives it up (unless the engine already did)
// and frees the record. Its magic tells under which key the value holds it (0: kDispKey, 1: kEnumKey).
duk_ret_t releaseHeld(duk_context* ctx) {
  const Name name = duk_get_current_magic(ctx) == 1 ? Name::Enum : Name::Disp;
  if (void* key = budgetOf(ctx)->internedNames[static_cast<std::size_t>(name)]) {
    // The record is taken from the value's own table, which holds none from now on.
    if (auto* held = static_cast<HeldReference*>(qm_duk_take_own_pointer(ctx, 0, key))) {
      held->drop();
      held->unlink();
      delete held;
    }
    return 0;
  }
  if (getName(ctx, 0, name)) {
    if (auto* held = static_cast<HeldReference*>(duk_get_pointer(ctx, -1))) {
      held->drop();
      held->unlink();
      delete held;
    }
    duk_push_pointer(ctx, nullptr);
    putName(ctx, 0, name);
  }
  duk_pop(ctx);
  return 0;
}

// Makes the value on top of the stack hold `object` (taking a reference) under `key`; with
// `untilEngineEnds`, the engine gives it up when it ends, and the value has no finalizer.
void holdReference(duk_context* ctx, Name key, IUnknown* object, bool untilEngineEnds = false) {
  // Room at once for the record and the finalizer.
  qm_duk_reserve_properties(ctx, -1, 2);
  auto* held = new HeldReference;
  held->object = object;
  object->AddRef();
  JScriptEngine* engine = engineOf(ctx);
  if (engine) held->linkAfter(engine->heldReferences());
  held->ownedByEngine = engine && untilEngineEnds;
  duk_push_pointer(ctx, held);
  defineName(ctx, key, kHiddenAttributes);
  if (held->ownedByEngine) return;
  // One finalizer for each key, made once and kept in the heap's stash (a script never sees a
  // finalizer), instead of a function for each value.
  const bool isEnum = key == Name::Enum;
  void*& finalizer = budgetOf(ctx)->finalizers[isEnum ? 1 : 0];
  if (!finalizer) {
    const char* finalizerKey = isEnum ? DUK_HIDDEN_SYMBOL("qmReleaseEnum") : DUK_HIDDEN_SYMBOL("qmReleaseDisp");
    duk_push_heap_stash(ctx);
    duk_push_c_function(ctx, releaseHeld, 1);
    duk_set_magic(ctx, -1, isEnum ? 1 : 0);
    finalizer = duk_get_heapptr(ctx, -1);
    duk_put_prop_string(ctx, -2, finalizerKey);
    duk_pop(ctx);
  }
  duk_push_heapptr(ctx, finalizer);
  qm_duk_set_new_finalizer(ctx, -2);
}

void attachDispatch(duk_context* ctx, IDispatch* disp, bool untilEngineEnds = false) {
  holdReference(ctx, Name::Disp, disp, untilEngineEnds);
}

duk_ret_t memberCallImpl(duk_context* ctx) {
  duk_push_current_function(ctx);
  IDispatch* disp = unwrapDispatch(ctx, -1);
  getName(ctx, -1, Name::DispId);
  DISPID id = duk_get_int(ctx, -1);
  duk_pop_2(ctx);
  if (!disp) return 0;
  HeapChargeScope charges(ctx);
  CallArguments args(static_cast<std::size_t>(duk_get_top(ctx)));
  collectArgs(ctx, 0, args);
  // The member's name, read from the function only for an error's message.
  auto name = [ctx] {
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, "name");
    std::string text = utf8At(ctx, -1);
    duk_pop_2(ctx);
    return text;
  };
  return invokeAndPush(ctx, disp, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, name, true);
}
duk_ret_t memberCall(duk_context* ctx) {
  return finishNative(ctx, memberCallImpl(ctx));
}

// The member `id` of the object whose wrapper target is at `target` (holding `held`) as a function,
// named by the string at `key`. The function shares the target's record of the COM reference and
// keeps the target alive, which gives the reference up when it goes (or the engine does at its
// end): it takes no reference and has no finalizer of its own.
void pushMemberFunction(duk_context* ctx, duk_idx_t target, duk_idx_t key, HeldReference* held, DISPID id) {
  target = duk_normalize_index(ctx, target);
  key = duk_normalize_index(ctx, key);
  duk_push_c_function(ctx, memberCall, DUK_VARARGS);
  // Room at once for what it gets: the record, the target, member number and name.
  qm_duk_reserve_properties(ctx, -1, 4);
  duk_push_pointer(ctx, held);
  defineName(ctx, Name::Disp, kHiddenAttributes);
  duk_dup(ctx, target);
  defineName(ctx, Name::Target, kHiddenAttributes);
  duk_push_int(ctx, id);
  defineName(ctx, Name::DispId, kHiddenAttributes);
  duk_dup(ctx, key);
  defineName(ctx, Name::FunctionName, 0);
}

// `obj.Member(args)` calls the member through a function the heap keeps for the member's name and
// id, which finds the object in its `this` (the executor's call through a property passes the
// object there): no function is made for each call. Such a function never reaches a script: only
// the executor's call sees it, and __qmPutCall for an assignment to the call, which is given the
// object too. A member read as a value (`var f = obj.Member`) is still a function of its own.
constexpr const char* kMemberCallersKey = DUK_HIDDEN_SYMBOL("qmMemberCallers");

duk_ret_t memberCallerCallImpl(duk_context* ctx) {
  // A copy: a call the member makes back into the heap may add callers.
  const HeapBudget::MemberCaller caller =
      budgetOf(ctx)->memberCallers[static_cast<std::size_t>(duk_get_current_magic(ctx))];
  duk_push_this(ctx);
  HeldReference* held = wrapperRecord(ctx, -1);
  duk_pop(ctx);
  auto* disp = held ? static_cast<IDispatch*>(held->object) : nullptr;
  if (!disp) return 0;
  HeapChargeScope charges(ctx);
  CallArguments args(static_cast<std::size_t>(duk_get_top(ctx)));
  collectArgs(ctx, 0, args);
  auto name = [ctx, &caller] {
    duk_push_heapptr(ctx, caller.key);
    std::string text = utf8At(ctx, -1);
    duk_pop(ctx);
    return text;
  };
  return invokeAndPush(ctx, disp, caller.id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, name, true);
}
duk_ret_t memberCallerCall(duk_context* ctx) {
  return finishNative(ctx, memberCallerCallImpl(ctx));
}

// The heap's caller of the member `id` named by the string at `key`, made on first use; false, with
// nothing pushed, when the heap keeps as many as it keeps.
bool pushMemberCaller(duk_context* ctx, duk_idx_t key, DISPID id) {
  HeapBudget* budget = budgetOf(ctx);
  void* name = duk_get_heapptr(ctx, key);
  if (void* kept = budget->memberCaller(name, id)) {
    duk_push_heapptr(ctx, kept);
    return true;
  }
  if (budget->memberCallers.size() >= HeapBudget::kMemberCallers) return false;
  key = duk_normalize_index(ctx, key);
  const std::size_t slot = budget->memberCallers.size();
  duk_push_c_function(ctx, memberCallerCall, DUK_VARARGS);
  duk_set_magic(ctx, -1, static_cast<duk_int_t>(slot));
  duk_dup(ctx, key);
  defineName(ctx, Name::FunctionName, 0);
  keepInHeapStash(ctx, kMemberCallersKey, slot);
  budget->addMemberCaller({name, id, duk_get_heapptr(ctx, -1)});
  return true;
}

// The heap's record of the member caller at `idx`, or null when the value is none.
const HeapBudget::MemberCaller* memberCallerAt(duk_context* ctx, duk_idx_t idx) {
  if (duk_get_c_function(ctx, idx) != memberCallerCall) return nullptr;
  const auto slot = static_cast<std::size_t>(duk_get_magic(ctx, idx));
  const std::vector<HeapBudget::MemberCaller>& callers = budgetOf(ctx)->memberCallers;
  return slot < callers.size() ? &callers[slot] : nullptr;
}

// toString / valueOf / Symbol.toPrimitive of a wrapper: its default member's value.
duk_ret_t defaultValueImpl(duk_context* ctx) {
  duk_push_this(ctx);
  IDispatch* disp = unwrapDispatch(ctx, -1);
  duk_pop(ctx);
  if (!disp) {
    duk_push_string(ctx, "[object]");
    return 1;
  }
  CallArguments none(0);
  duk_ret_t rc = invokeAndPush(ctx, disp, DISPID_VALUE, DISPATCH_PROPERTYGET, none, noName, false);
  if (rc == kThrow) return rc;
  if (duk_is_object(ctx, -1)) {
    duk_pop(ctx);
    duk_push_string(ctx, "[object]");
  }
  duk_push_current_function(ctx);
  bool asString = duk_get_prop_string(ctx, -1, "qmString") && duk_get_boolean(ctx, -1);
  duk_pop_2(ctx);
  if (asString && !duk_is_undefined(ctx, -1)) duk_to_string(ctx, -1);
  return 1;
}
duk_ret_t defaultValue(duk_context* ctx) {
  return finishNative(ctx, defaultValueImpl(ctx));
}

// The id of the property name at `idx` (a string): an ASCII name, as most are, is looked up as it
// lies in the heap, without a UTF-16 copy of its own.
HRESULT lookUpKey(duk_context* ctx, duk_idx_t idx, IDispatch* disp, DISPID* id) {
  duk_size_t size = 0;
  const char* data = duk_is_string(ctx, idx) ? duk_get_lstring(ctx, idx, &size) : nullptr;
  const std::string_view key = data ? std::string_view(data, size) : std::string_view();
  if (data && qm::text::isAllAscii(key)) return com::GetDispId(disp, key, id);
  return com::GetDispId(disp, std::u16string_view(textAt(ctx, idx)), id);
}

// A read of the member named by the string or symbol at `key` of the object whose wrapper target
// is at `target`: the get trap's answer.
duk_ret_t readMember(duk_context* ctx, duk_idx_t target, duk_idx_t key) {
  target = duk_normalize_index(ctx, target);
  key = duk_normalize_index(ctx, key);
  HeldReference* held = wrapperRecord(ctx, target);
  auto* disp = held ? static_cast<IDispatch*>(held->object) : nullptr;
  if (!disp || duk_is_symbol(ctx, key)) {
    // Symbol.toPrimitive is a symbol; answer it with the default value, others undefined.
    duk_get_global_string(ctx, "Symbol");
    duk_get_prop_string(ctx, -1, "toPrimitive");
    bool toPrimitive = disp && duk_strict_equals(ctx, key, -1);
    duk_pop_2(ctx);
    if (toPrimitive) {
      duk_push_c_function(ctx, defaultValue, 1);
      return 1;
    }
    duk_push_undefined(ctx);
    return 1;
  }
  if (abortPending(ctx)) return kThrow;
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = lookUpKey(ctx, key, disp, &id);
  if (FAILED(hr)) {
    const std::u16string name = textAt(ctx, key);
    if (name == u"toString" || name == u"valueOf") {
      duk_push_c_function(ctx, defaultValue, 0);
      duk_push_boolean(ctx, name == u"toString");
      duk_put_prop_string(ctx, -2, "qmString");
      return 1;
    }
    duk_push_undefined(ctx);
    return 1;
  }
  com::Variant result;
  EXCEPINFO info{};
  hr = com::InvokeDispatch(disp, id, DISPATCH_PROPERTYGET, {}, result.Get(), &info);
  if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL ||
      hr == DISP_E_PARAMNOTFOUND) {
    com::ClearExcepInfo(&info);
    com::TakeComError();
    pushMemberFunction(ctx, target, key, held, id);
    return 1;
  }
  if (afterInvoke(ctx, hr, info, [&] { return utf8At(ctx, key); }) == kThrow) return kThrow;
  pushVariant(ctx, *result.Get());
  return 1;
}
// Proxy traps. Their arguments: get (target, key, receiver), set (target, key, value, receiver),
// has (target, key), apply (target, this, args).
duk_ret_t trapGetImpl(duk_context* ctx) {
  return readMember(ctx, 0, 1);
}
duk_ret_t trapGet(duk_context* ctx) {
  return finishNative(ctx, trapGetImpl(ctx));
}

duk_ret_t trapSetImpl(duk_context* ctx) {
  IDispatch* disp = unwrapDispatch(ctx, 0);
  if (!disp || duk_is_symbol(ctx, 1)) {
    duk_push_false(ctx);
    return 1;
  }
  if (abortPending(ctx)) return kThrow;
  std::u16string name = textAt(ctx, 1);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = com::GetDispId(disp, std::u16string_view(name), &id);
  if (FAILED(hr)) {
    EXCEPINFO none{};
    pushComError(ctx, hr, none, com::Utf16ToUtf8(name));
    return kThrow;
  }
  HeapChargeScope charges(ctx);
  CallArguments args(1);
  toVariant(ctx, 2, args[0]);
  EXCEPINFO info{};
  hr = putMember(disp, id, args, &info);
  if (afterInvoke(ctx, hr, info, [&] { return com::Utf16ToUtf8(name); }) == kThrow) return kThrow;
  duk_push_true(ctx);
  return 1;
}
duk_ret_t trapSet(duk_context* ctx) {
  return finishNative(ctx, trapSetImpl(ctx));
}

// Whether the global object itself has `key` (at `idx`): the language's built-ins, the host's named
// objects and the script's own globals.
bool globalHasOwn(duk_context* ctx, duk_idx_t idx) {
  idx = duk_normalize_index(ctx, idx);
  duk_push_global_object(ctx);
  duk_dup(ctx, idx);
  duk_get_prop_desc(ctx, -2, 0);
  const bool own = !duk_is_undefined(ctx, -1);
  duk_pop_2(ctx);
  return own;
}

duk_ret_t trapHas(duk_context* ctx) {
  IDispatch* disp = unwrapDispatch(ctx, 0);
  bool found = false;
  if (disp && !duk_is_symbol(ctx, 1)) {
    // Bare names reach the context object's members only where the global scope has no such name,
    // so `String(x)` or `new Boolean(b)` stay the language's even when the object answers the name.
    JScriptEngine* engine = engineOf(ctx);
    if (engine && disp == engine->contextObject() && globalHasOwn(ctx, 1)) {
      duk_push_false(ctx);
      return 1;
    }
    std::u16string name = textAt(ctx, 1);
    DISPID id = DISPID_UNKNOWN;
    found = SUCCEEDED(com::GetDispId(disp, std::u16string_view(name), &id));
  }
  duk_push_boolean(ctx, found);
  return 1;
}

duk_ret_t trapApplyImpl(duk_context* ctx) {
  IDispatch* disp = unwrapDispatch(ctx, 0);
  if (!disp) return 0;
  HeapChargeScope charges(ctx);
  auto count = static_cast<duk_idx_t>(duk_get_length(ctx, 2));
  CallArguments args(static_cast<std::size_t>(count));
  for (duk_idx_t i = 0; i < count; ++i) {
    duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
    toVariant(ctx, -1, args[static_cast<std::size_t>(i)]);
    duk_pop(ctx);
  }
  return invokeAndPush(ctx, disp, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, noName, true);
}
duk_ret_t trapApply(duk_context* ctx) {
  return finishNative(ctx, trapApplyImpl(ctx));
}

duk_ret_t wrapperTarget(duk_context*) {
  return 0;
}

}  // namespace

// `obj.Member(args)`: the member as a function of its own, never read as a property first (a
// member that answers a read without arguments, or fails it, is still called once with them).
extern "C" duk_bool_t qm_duk_host_call_member(duk_context* ctx) {
  HeldReference* held = wrapperRecord(ctx, -2);
  auto* disp = held ? static_cast<IDispatch*>(held->object) : nullptr;
  if (!disp) return 0;
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(lookUpKey(ctx, -1, disp, &id))) return 0;
  if (!pushMemberCaller(ctx, -1, id)) pushMemberFunction(ctx, -2, -1, held, id);
  return 1;
}

// `obj.Member` read by a script: the get trap's answer, without the call of the trap (see
// CMakeLists.txt). [target key] on top of the stack, the key a string; pushes the value, or throws.
extern "C" duk_bool_t qm_duk_host_get_member(duk_context* ctx) {
  // The executor's frame has little room of its own: as much as a native call would get.
  duk_require_stack(ctx, DUK_API_ENTRY_STACK);
  const duk_idx_t top = duk_get_top(ctx);
  finishNative(ctx, readMember(ctx, top - 2, top - 1));
  return 1;
}

namespace {

// The heap's stash keeps the wrappers of named objects for the next engines under this name.
constexpr const char* kNamedWrappersKey = DUK_HIDDEN_SYMBOL("qmNamedWrappers");

// Makes the wrapper target on top of the stack, which holds its record, the wrapper: a Proxy over it
// with the heap's handler.
void proxyOverTarget(duk_context* ctx) {
  duk_push_heapptr(ctx, budgetOf(ctx)->handler);
  duk_push_proxy(ctx, 0);
  qm_duk_mark_comobject(ctx, -1);
}

}  // namespace

void wrapDispatch(duk_context* ctx, IDispatch* disp, bool untilEngineEnds) {
  duk_push_c_function(ctx, wrapperTarget, DUK_VARARGS);
  attachDispatch(ctx, disp, untilEngineEnds);
  proxyOverTarget(ctx);
}

void wrapWithRecord(duk_context* ctx, HeldReference* held) {
  // A wrapper an ended engine's named object had, which nothing holds any more but the heap and no
  // script changed, serves again with the new record.
  HeapBudget* budget = budgetOf(ctx);
  void* key = budget->internedNames[static_cast<std::size_t>(Name::Disp)];
  if (key) {
    for (void* kept : budget->namedWrappers) {
      if (qm_duk_wrapper_unused(ctx, kept, key)) {
        qm_duk_set_target_pointer(ctx, kept, key, held);
        duk_push_heapptr(ctx, kept);
        return;
      }
    }
  }
  duk_push_c_function(ctx, wrapperTarget, DUK_VARARGS);
  duk_push_pointer(ctx, held);
  defineName(ctx, Name::Disp, kHiddenAttributes);
  proxyOverTarget(ctx);
  if (!key || budget->namedWrappers.size() >= HeapBudget::kNamedWrappers) return;
  keepInHeapStash(ctx, kNamedWrappersKey, budget->namedWrappers.size());
  budget->namedWrappers.push_back(duk_get_heapptr(ctx, -1));
}

namespace {

void installHandler(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  duk_push_c_function(ctx, trapGet, 3);
  duk_put_prop_string(ctx, -2, "get");
  duk_push_c_function(ctx, trapSet, 4);
  duk_put_prop_string(ctx, -2, "set");
  duk_push_c_function(ctx, trapHas, 2);
  duk_put_prop_string(ctx, -2, "has");
  duk_push_c_function(ctx, trapApply, 3);
  duk_put_prop_string(ctx, -2, "apply");
  // Every engine on the heap wraps with this one handler, which the stash keeps.
  budgetOf(ctx)->handler = duk_get_heapptr(ctx, -1);
  duk_put_prop_string(ctx, -2, kHandlerKey);
  duk_pop(ctx);
}

// --- enumeration --------------------------------------------------------------------------------

IEnumVARIANT* enumOfThis(duk_context* ctx) {
  duk_push_this(ctx);
  auto* e = static_cast<IEnumVARIANT*>(heldObject(ctx, -1, Name::Enum));
  duk_pop(ctx);
  return e;
}

duk_ret_t enumNextImpl(duk_context* ctx) {
  IEnumVARIANT* e = enumOfThis(ctx);
  duk_push_array(ctx);
  if (!e) return 1;
  com::Variant item;
  ULONG fetched = 0;
  if (e->Next(1, item.Get(), &fetched) == S_OK && fetched == 1) {
    pushVariant(ctx, *item.Get());
    duk_put_prop_index(ctx, -2, 0);
  }
  return 1;
}
duk_ret_t enumNext(duk_context* ctx) {
  return finishNative(ctx, enumNextImpl(ctx));
}

duk_ret_t enumReset(duk_context* ctx) {
  if (IEnumVARIANT* e = enumOfThis(ctx)) e->Reset();
  return 0;
}

duk_ret_t newEnumImpl(duk_context* ctx) {
  IDispatch* disp = unwrapDispatch(ctx, 0);
  if (!disp) {
    duk_push_error_object(ctx, DUK_ERR_TYPE_ERROR, "Enumerator needs a collection");
    return kThrow;
  }
  std::vector<com::Variant> none;
  com::Variant result;
  EXCEPINFO info{};
  HRESULT hr =
      com::InvokeDispatch(disp, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, result.Get(), &info);
  com::ComPtr<IEnumVARIANT> e;
  if (SUCCEEDED(hr)) {
    IUnknown* unk = result.Type() == VT_UNKNOWN    ? result->punkVal
                    : result.Type() == VT_DISPATCH ? static_cast<IUnknown*>(result->pdispVal)
                                                   : nullptr;
    hr = unk ? unk->QueryInterface(IID_PPV_ARGS(&e)) : DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) {
    pushComError(ctx, hr, info, "_NewEnum");
    com::ClearExcepInfo(&info);
    return kThrow;
  }
  duk_push_object(ctx);
  holdReference(ctx, Name::Enum, e.Get());
  duk_push_c_function(ctx, enumNext, 0);
  duk_put_prop_string(ctx, -2, "next");
  duk_push_c_function(ctx, enumReset, 0);
  duk_put_prop_string(ctx, -2, "reset");
  return 1;
}
duk_ret_t newEnum(duk_context* ctx) {
  return finishNative(ctx, newEnumImpl(ctx));
}

// --- engine ---------------------------------------------------------------------------------------

// What every heap gets before its first script: the COM wrappers' proxy handler, the enumerator
// and the prelude.
// __qmBounds(array): a copy of the bounds a SAFEARRAY gave the array, or undefined.
duk_ret_t arrayBounds(duk_context* ctx) {
  if (!duk_is_array(ctx, 0) || !duk_get_prop_string(ctx, 0, kArrayBoundsKey) || !duk_is_array(ctx, -1)) return 0;
  duk_get_global_string(ctx, "Array");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "slice");
  duk_dup(ctx, 1);
  duk_call_method(ctx, 0);
  return 1;
}

// __qmActiveX(progId): the object ActiveXObject makes, or JScript's error 429.
duk_ret_t activeXImpl(duk_context* ctx) {
  if (abortPending(ctx)) return kThrow;
  const std::string progId = duk_safe_to_string(ctx, 0);
  JScriptEngine* engine = engineOf(ctx);
  IDispatch* created = nullptr;
  const HRESULT hr = engine ? engine->createObject(progId, &created) : E_UNEXPECTED;
  if (FAILED(hr) || !created) {
    EXCEPINFO info{};
    info.scode = com::HresultOf(0x800A01AD);
    info.bstrDescription = SysAllocString(u"Automation server can't create object");
    pushComError(ctx, DISP_E_EXCEPTION, info, progId);
    com::ClearExcepInfo(&info);
    return kThrow;
  }
  com::Variant object = com::Variant::Dispatch(created);
  created->Release();
  pushVariant(ctx, *object.Get());
  return 1;
}
duk_ret_t activeX(duk_context* ctx) {
  return finishNative(ctx, activeXImpl(ctx));
}

// __qmVarDate(date): the Date object marked as a date for Automation (typeof "date").
duk_ret_t varDate(duk_context* ctx) {
  if (duk_is_object(ctx, 0)) markVarDate(ctx, 0);
  duk_dup(ctx, 0);
  return 1;
}

// __qmPutCall(a, ..., v) with `this` the callee: what the compiler makes of `f(a, ...) = v` (see
// CMakeLists.txt). On an object or one of its members it writes v through that member with the
// other arguments, as classic pages write `Session("name") = value` or `d.Item("k") = v`, and gives
// v; on anything else it is the ReferenceError the language gives for such an assignment.
duk_ret_t putCallImpl(duk_context* ctx) {
  // The arguments and the value, then the `this` the call would have had.
  const duk_idx_t count = std::max<duk_idx_t>(duk_get_top(ctx) - 1, 0);
  duk_push_this(ctx);
  IDispatch* disp = unwrapDispatch(ctx, -1);
  DISPID id = DISPID_VALUE;
  std::string member;
  if (const HeapBudget::MemberCaller* caller = memberCallerAt(ctx, -1)) {
    // `obj.Member(a) = v`: the member of the object the call was made on.
    disp = unwrapDispatch(ctx, count);
    id = caller->id;
    duk_push_heapptr(ctx, caller->key);
    member = utf8At(ctx, -1);
  } else if (disp && getName(ctx, -1, Name::DispId)) {
    id = duk_get_int(ctx, -1);
    duk_get_prop_string(ctx, -2, "name");
    member = utf8At(ctx, -1);
    duk_pop(ctx);
  }
  duk_pop_2(ctx);
  if (!disp || count == 0) {
    duk_push_error_object(ctx, DUK_ERR_REFERENCE_ERROR, "invalid lvalue");
    return kThrow;
  }
  if (abortPending(ctx)) return kThrow;
  HeapChargeScope charges(ctx);
  CallArguments args(static_cast<std::size_t>(count));
  collectArgs(ctx, 0, args);
  EXCEPINFO info{};
  HRESULT hr = putMember(disp, id, args, &info);
  if ((hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT) && id != DISPID_VALUE && args.size() > 1) {
    // `Response.Cookies("c") = v`: a property without parameters, then a put of its value's default
    // member.
    if (const com::Variant inner = objectOfMember(disp, id); inner.Type() == VT_DISPATCH) {
      com::ClearExcepInfo(&info);
      hr = putMember(inner->pdispVal, DISPID_VALUE, args, &info);
    }
  }
  if (afterInvoke(ctx, hr, info, [&] { return member; }) == kThrow) return kThrow;
  duk_dup(ctx, count - 1);
  return 1;
}
duk_ret_t putCall(duk_context* ctx) {
  return finishNative(ctx, putCallImpl(ctx));
}

// __qmLastMatch(): the result of the last successful match of a regular expression in this
// engine's global environment (Duktape keeps it in the global stash), or undefined.
duk_ret_t lastMatch(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("qmLastMatch"));
  return 1;
}

}  // namespace

void prepareHeap(duk_context* ctx) {
  // The names natives read most, interned once and kept by the heap's stash.
  duk_push_heap_stash(ctx);
  duk_push_array(ctx);
  HeapBudget* budget = budgetOf(ctx);
  for (std::size_t i = 0; i < std::size(kInterned); ++i) {
    duk_push_string(ctx, kInterned[i]);
    budget->internedNames[i] = duk_get_heapptr(ctx, -1);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
  }
  duk_put_prop_string(ctx, -2, kInternedNamesKey);
  duk_pop(ctx);
  installHandler(ctx);
  duk_push_c_function(ctx, activeX, 1);
  duk_put_global_string(ctx, "__qmActiveX");
  duk_push_c_function(ctx, varDate, 1);
  duk_put_global_string(ctx, "__qmVarDate");
  duk_push_c_function(ctx, newEnum, 1);
  duk_put_global_string(ctx, "__qmEnum");
  duk_push_c_function(ctx, arrayBounds, 1);
  duk_put_global_string(ctx, "__qmBounds");
  duk_push_c_function(ctx, putCall, DUK_VARARGS);
  duk_put_global_string(ctx, "__qmPutCall");
  duk_push_c_function(ctx, lastMatch, 0);
  duk_put_global_string(ctx, "__qmLastMatch");
  duk_push_c_function(ctx, newError, DUK_VARARGS);
  duk_put_global_string(ctx, "__qmError");
  duk_push_c_function(ctx, errorNumber, 0);
  duk_put_global_string(ctx, "__qmErrNumber");
  duk_push_c_function(ctx, errorDescription, 0);
  duk_put_global_string(ctx, "__qmErrDescription");
  if (duk_peval_string(ctx, kPrelude) != 0) {
    // The prelude is fixed text; failing to run it is a build fault.
    duk_destroy_heap(ctx);
    throw std::logic_error("JScript prelude failed");
  }
  duk_pop(ctx);
}

void pushDispatch(duk_context* ctx, IDispatch* disp) {
  wrapDispatch(ctx, disp);
}
IDispatch* dispatchOf(duk_context* ctx, duk_idx_t idx) {
  return unwrapDispatch(ctx, idx);
}

}  // namespace qm::script::detail

// Objects of VBScript classes (Class ... End Class) and the variable slots the interpreter and
// those objects share. An object counts what it takes to the thread's allocation meter (bstr.h),
// so that a run's objects count against its memory limit as its texts do. An object is a COM object: hosts,
// dictionaries and other engines hold and call it as any other. Its procedures run in the engine that made it (through
// ClassRuntime); this file keeps the object's state and answers IDispatch, not the running.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/thread_annotations.h"
#include "platform/com/com.h"
#include "platform/script/vbscript/vbscript_ast.h"

namespace qm::script::vb {

// A variable: a stable address, so a ByRef parameter can point at it (VT_BYREF|VT_VARIANT).
struct Slot {
  com::Variant value;
  bool constant = false;
  bool fixedArray = false;  // declared with its bounds (Dim a(5)): ReDim refuses it, Erase empties it
  VARIANT* target() {
    VARIANT* v = value.Get();
    return v->vt == (VT_BYREF | VT_VARIANT) ? v->pvarVal : v;
  }
};
using Vars = std::unordered_map<std::string, std::unique_ptr<Slot>>;

class ClassInstance;

// The engine side of its objects: runs a member (index into the class's members) for a call
// that came through IDispatch, and Class_Terminate when the last reference goes.
class ClassRuntime {
 public:
  virtual HRESULT invokeMember(ClassInstance& self, int member, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* info) = 0;
  virtual void terminate(ClassInstance& self) noexcept = 0;
  // A call of a GetRef object: the procedure with the call's arguments.
  virtual HRESULT invokeProcedure(const Procedure& procedure, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) = 0;

 protected:
  ~ClassRuntime() = default;
};

// Shared by an engine and its objects; the engine clears it when it goes, after which its
// objects that live on (held by a host) refuse calls instead of reaching a destroyed engine.
struct RuntimeLink {
  ClassRuntime* runtime = nullptr;
  // The engine's objects still alive, so that the engine can break their cycles when it goes
  // (`Set a.b = a` would otherwise keep them for ever). Objects may go on another thread.
  qm::Mutex mutex;
  std::unordered_set<ClassInstance*> live GUARDED_BY(mutex);
};

class ClassInstance final : public IDispatch {
 public:
  // One reference held by the caller.
  ClassInstance(std::shared_ptr<const Program> program, const ClassDecl& decl, std::shared_ptr<RuntimeLink> link);

  // The object behind `p` when it is a script object, else null (no reference added).
  static ClassInstance* from(IUnknown* p);

  const ClassDecl& decl() const { return decl_; }
  ClassRuntime* runtime() const { return link_->runtime; }
  // The member of that name (lower case), -1 when none; private ones only when asked.
  int memberIndex(const std::string& lname, bool withPrivate) const;
  // The variable of that name (lower case), null when the class declares none.
  Slot* field(const std::string& lname);
  Vars& fields() { return fields_; }
  // Adds a reference unless the object is already on its way out (no reference left).
  bool retainIfAlive();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT* argErr) override;

 private:
  ~ClassInstance();

  std::atomic<ULONG> refs_{1};
  bool terminated_ = false;
  std::shared_ptr<const Program> program_;  // keeps decl_ alive
  const ClassDecl& decl_;
  std::shared_ptr<RuntimeLink> link_;
  Vars fields_;
};

// GetRef's object: calling it (its default member) calls the procedure, as hosts call event
// handlers. The procedure belongs to the engine; once the engine is gone the object refuses calls.
class ProcedureRef final : public IDispatch {
 public:
  // One reference held by the caller.
  ProcedureRef(const Procedure& procedure, std::shared_ptr<RuntimeLink> link) : procedure_(procedure), link_(link) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT* argErr) override;

 private:
  ~ProcedureRef() = default;

  std::atomic<ULONG> refs_{1};
  const Procedure& procedure_;
  std::shared_ptr<RuntimeLink> link_;
};

}  // namespace qm::script::vb

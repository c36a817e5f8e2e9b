// The path-to-property kind: a text "TypeName,Path" naming the type of a target value and the
// object database path from the owning instance to it. Its properties are Virtual: reading and
// writing them reaches the target property through IFProperty.
#pragma once

#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/faces.h"
#include "platform/base/thread_annotations.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm::objdb::engine {

// The longest type name a path value may carry, and the longest path text it may hold; longer
// texts are refused whole (never cut).
inline constexpr std::size_t kMaxPathTypeName = 255;
inline constexpr std::size_t kMaxPathValueText = 64 * 1024;
// How deep path values may lead through other path values before the walk is refused.
inline constexpr int kMaxPathHops = 32;

// Splits a path value: the type name up to the first comma or blank, then, after one comma (and
// blanks), the path. Null answers for an empty path part, an over-long type name or text.
bool SplitPathValue(const std::string& text, std::string* typeName, std::string* path);

class FPathType : public FStringType {
 public:
  explicit FPathType(IFType* root);
  ~FPathType() override;
  bool TextIsStoredWord() const override { return true; }

  HRESULT GetClassID(CLSID* out) override;
  HRESULT ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT InvokePut(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;

  // The target operations (the IFProperty face forwards to them). `stored` is the path
  // property's own value word.
  [[nodiscard]] HRESULT GetTargetValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue* out,
                                       INT element, DWORD number);
  [[nodiscard]] HRESULT SetTargetValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue value,
                                       INT element, DWORD number, BOOL copy);
  [[nodiscard]] HRESULT ResetTargetValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, INT element,
                                         DWORD number);
  // Gives back a value that GetTargetValue handed out to the target property it came from: S_OK.
  // S_FALSE for any other value (nothing to give back).
  [[nodiscard]] HRESULT ReleaseTargetValue(OvStack* stack, OvValue value);
  // Resolves `text` from the stack's top property's type (the root when the stack is empty).
  [[nodiscard]] HRESULT ResolveTarget(OvStack* stack, const char* text, const char** end, DWORD flag);

  // The path text of the property's stored value word (empty on failure).
  std::string PathTextOf(OvStack* stack, IFPropertyDesc* property, OvValue stored);

  // A resolved target: `copy` is the caller's stack copy with the target step taken off it, so its
  // top is the target's holder; `target` is that step (its property referenced). Cleared on
  // destruction.
  struct Target {
    OvStack copy{};
    OvStackItem target{};
    IFType* type = nullptr;  // the named type (referenced by its palette record)
    com::ComPtr<IFTypeDescRecord> record;
    bool ready = false;
    ~Target();
  };
  [[nodiscard]] HRESULT Resolve(OvStack* stack, const std::string& value, Target* out);

 protected:
  HRESULT QueryFace(REFIID iid, void** out) override;

 private:
  struct PropertyFace;
  std::unique_ptr<PropertyFace> propertyFace_;
  // The values handed out by GetTargetValue that the caller must give back (Inline copies and the
  // values of other virtual properties), each with the target property that made it, newest last.
  struct HandedOut {
    OvValue value;
    com::ComPtr<IFPropertyDesc> property;
  };
  qm::Mutex handedOutLock_;
  std::vector<HandedOut> handedOut_ GUARDED_BY(handedOutLock_);
};

// The value object of a path: it answers only IFAdvise. Its Advise resolves the path from its own
// stack copy and asks the first holder on the way down that has advise to re-advise it with the
// virtual-value mask, so changes of the target reach the sinks registered here.
class FPathInst final {
 public:
  FPathInst(FPathType* type, OvStack* stack, OvStackItem* item);
  FPathInst(const FPathInst&) = delete;
  FPathInst& operator=(const FPathInst&) = delete;

  [[nodiscard]] HRESULT QueryInterface(REFIID iid, void** out);
  ULONG AddRef() { return ++refCount_; }
  ULONG Release();
  FAdviseHolder* AdviseHolder() { return &holder_; }
  // The face's Advise: E_FAIL (or the walk's error) when the path does not resolve.
  [[nodiscard]] HRESULT Advise(DWORD mask, IFAdviseSink* sink, DWORD* cookie);

 private:
  ~FPathInst();
  struct Upstream;
  struct Face;

  ULONG refCount_ = 1;
  com::ComPtr<FPathType> type_;
  OvStack stack_{};
  bool haveStack_ = false;
  OvStackItem item_{};
  FAdviseHolder holder_;
  std::unique_ptr<Face> face_;
  std::unique_ptr<Upstream> upstream_;
  com::ComPtr<IFAdvise> source_;  // the holder re-advised for this object
  DWORD sourceCookie_ = 0;
  // Without such a holder on the way: the value list of the type at the path's root, whose
  // holder announces the changes of the values it keeps (a reset, for one).
  com::ComPtr<IFType> rootType_;
  DWORD rootDocId_ = 0;
  DWORD rootCookie_ = 0;
  FAdviseHolder* RootHolder(bool create);
};

}  // namespace qm::objdb::engine

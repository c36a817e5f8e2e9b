// Stand-ins for the engine's model tests: a document root that owns a palette and hands its
// messages to the outside sink, the two small kinds the tests use until the built-in kinds exist
// (an Inline integer and a stored string), an outside message sink registered in the running object
// table, and a direct advise sink that counts codes.
#pragma once

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/flags.h"
#include "objdb/ids.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/utf8.h"
#include "platform/com/variant/variant.h"
#include "platform/com/runtime/moniker.h"
#include "platform/com/core/task_mem.h"

#include <cstdlib>

#include <string>
#include <vector>

namespace qm::objdb::engine::testing {

// Walks kOvKinds in order and returns a reference into the table, so nothing is copied. The two
// kinds below ask for 1 and 4.
inline const CLSID& ClassOfKind(int kind) {
  for (const OvKind& k : kOvKinds)
    if (k.kind == kind) return k.clsid;
  // A kind number the table lacks gets the first entry's class id, so a caller cannot tell a wrong
  // number from the first kind by the result.
  return kOvKinds[0].clsid;
}

// The Inline integer: a value type whose four bytes lie in the block.
class IntType : public FValueType {
 public:
  // Inline and Simple are added to whatever the caller passes, so even flags of 0 give a type with
  // both bits set.
  explicit IntType(IFType* root, DWORD flags = 0)
      : FValueType(root, flags | OvTypeFlags::Inline | OvTypeFlags::Simple) {}
  DWORD GetExtraSize() override { return 0; }
  HRESULT GetClassID(CLSID* out) override {
    *out = ClassOfKind(1);
    return S_OK;
  }
  // item->data is the address of the four bytes, not the number, so null means there is no value,
  // while a stored 0 prints as "0".
  HRESULT ValueToString(OvStack*, OvStackItem* item, std::string* text, DWORD) override {
    if (!item || !item->data) return E_FAIL;
    *text = std::to_string(*reinterpret_cast<const LONG*>(item->data));
    return S_OK;
  }
  // A decimal number, nothing else on the line; into the item's block, or a new one.
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD) override {
    if (!item || !text) return E_INVALIDARG;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    // strtol leaves end at the first character it did not take. For "12" that is the closing zero
    // and the text passes; for "12x" it is the x, and for "abc" or "" it is the start, so these
    // fail.
    if (end == text || *end) return E_FAIL;
    // The text is parsed before this point, so a bad one allocates nothing and leaves item->data
    // alone. The new block comes from the stack's allocator when there is one, otherwise from the
    // COM task allocator, and passes to the caller through item->data.
    if (newBlock) {
      IMalloc* allocator = stack ? stack->allocator : nullptr;
      void* block = allocator ? allocator->Alloc(sizeof(LONG)) : CoTaskMemAlloc(sizeof(LONG));
      if (!block) return E_OUTOFMEMORY;
      item->data = reinterpret_cast<OvValue>(block);
    }
    // Without newBlock the item must already point at a block of four bytes, which is overwritten
    // in place.
    if (!item->data) return E_FAIL;
    *reinterpret_cast<LONG*>(item->data) = static_cast<LONG>(number);
    return S_OK;
  }
  // The item holds the value (a copy of its four bytes).
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT*) override {
    InvokeGetImpl(stack, item, id, lcid, flags, params, result, excepInfo);
    return S_OK;
  }
  HRESULT InvokeGetImpl(OvStack*, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                        EXCEPINFO*) override {
    if (!item || !item->data || !result) return E_FAIL;
    // Releases whatever the result held before it is overwritten, so the caller must pass an
    // initialised VARIANT.
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = *reinterpret_cast<const LONG*>(item->data);
    return S_OK;
  }
  HRESULT InvokePut(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                    UINT*) override {
    // COM stores arguments last to first, so rgvarg[0] is the value being put. Further arguments
    // are ignored.
    if (!item || !item->object || !params || params->cArgs < 1) return E_INVALIDARG;
    VARIANT value;
    VariantInit(&value);
    // Brings the script's form to a LONG: a VT_I2 of 7, for instance, becomes an lVal of 7. A
    // VT_I4 owns no memory, so value needs no clearing afterwards.
    if (FAILED(VariantChangeType(&value, &params->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
    LONG bytes = value.lVal;
    // bytes lives only until this method returns, so its address must not be kept. The last
    // argument is TRUE here, whereas the string kind below passes FALSE because it hands over a
    // value it made.
    return item->object->SetValue(stack, reinterpret_cast<OvValue>(&bytes), item->element, 0, TRUE);
  }
};

// The stored string: values live in instance palettes, the block holds their number. A block here
// is the text itself.
class StringType : public FStoredType {
 public:
  explicit StringType(IFType* root, DWORD flags = 0) : FStoredType(root, flags) {}
  HRESULT GetClassID(CLSID* out) override {
    *out = ClassOfKind(4);
    return S_OK;
  }
  static std::string* Text(void* block) { return static_cast<std::string*>(block); }
  // Allocates with new, and FreeValueBlock deletes through the same std::string type so that the
  // destructor runs. A change to one of the two has to be made in the other as well.
  void* NewValueBlock(OvStack*, OvStackItem*) override { return new std::string; }
  void FreeValueBlock(OvStack*, OvStackItem*, void* block, DWORD) override { delete Text(block); }
  // Assigns into a string that already exists, so both blocks must have been made by NewValueBlock
  // first. The texts are independent afterwards.
  void CopyValueBlock(OvStack*, OvStackItem*, void* from, OvStack*, OvStackItem*, void* to, BOOL) override {
    *Text(to) = *Text(from);
  }
  // The text of a value number (the item's document), or null.
  std::string* TextOf(OvStack* stack, OvStackItem* item) {
    // The lookup below needs item->docId, so with a stack it is set first. Without a stack the
    // caller must have filled it in.
    if (stack) ovobj::ovSetItemDocId(stack, item);
    return Text(ValueBlockOf(item->docId, item->data));
  }
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD) override {
    std::string* value = item ? TextOf(stack, item) : nullptr;
    if (!value) return E_FAIL;
    *text = *value;
    return S_OK;
  }
  HRESULT StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock, DWORD) override {
    if (!item || !text) return E_INVALIDARG;
    // NewValue has to run before TextOf, because it puts the number of the new value in item->data
    // and TextOf looks the text up by that number.
    if (newBlock && FAILED(NewValue(stack, item))) return E_FAIL;
    std::string* value = TextOf(stack, item);
    if (!value) return E_FAIL;
    *value = text;
    return S_OK;
  }
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT*) override {
    InvokeGetImpl(stack, item, id, lcid, flags, params, result, excepInfo);
    return S_OK;
  }
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                        EXCEPINFO*) override {
    if (!item) return E_FAIL;
    // TextOf may change the document id of the item it is given, so the lookup works on a local
    // item with the same object and data and leaves the caller's item as it was.
    OvStackItem value{item->object, item->data, -1, 0, 0};
    std::string* text = TextOf(stack, &value);
    if (!text || !result) return E_FAIL;
    VariantClear(result);
    result->vt = VT_BSTR;
    // The result owns the new BSTR, and clearing the VARIANT frees it.
    result->bstrVal = SysAllocString(qm::text::utf8ToUtf16(*text).c_str());
    return S_OK;
  }
  // A new value with the text, which the property's block takes over.
  HRESULT InvokePut(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                    UINT*) override {
    if (!item || !item->object || !params || params->cArgs < 1) return E_INVALIDARG;
    VARIANT value;
    VariantInit(&value);
    // Other forms are turned into text here, so a VT_I4 of 12 arrives as "12". The converted BSTR
    // belongs to value.
    if (FAILED(VariantChangeType(&value, &params->rgvarg[0], 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
    // The text is copied out as UTF-8 before VariantClear frees the BSTR it is read from.
    const std::string text = qm::text::utf16ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
    VariantClear(&value);
    OvStackItem made{item->object, 0, -1, 0, 0};
    HRESULT hr = StringToValue(stack, &made, text.c_str(), TRUE, 0);
    if (FAILED(hr)) return hr;
    hr = item->object->SetValue(stack, made.data, item->element, 0, FALSE);
    // The property takes the value over only when SetValue succeeds. After a failure it still
    // belongs to this method and would be left behind without this call; after a success freeing
    // it would pull it from under the property.
    if (FAILED(hr)) FreeValue(stack, &made);
    return hr;
  }
};

// A document root: an object type with its own palette, answering IFRoot.
class TestRoot : public FObjectType {
 public:
  // The root has no root above it, hence the null. docId_ belongs to a base class, so it is
  // assigned in the body and not in the initialiser list.
  explicit TestRoot(DWORD docId) : FObjectType(nullptr, 0), rootFace_(this) { docId_ = docId; }
  // Fills ownPalette_, which Palette() reads, so Palette() has a palette to give only after this
  // has run.
  HRESULT CreateOwnPalette() override { return CreateTypePalette(this, &ownPalette_, 0); }
  FTypePalette* Palette() const { return AsTypePalette(ownPalette_); }

 protected:
  // Answers IID_IFRoot with the inner face and leaves other ids to FObjectType. The reference is
  // counted on the root itself, because the face has no count of its own.
  HRESULT QueryFace(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IFRoot)) {
      AddRef();
      *out = static_cast<IFRoot*>(&rootFace_);
      return S_OK;
    }
    return FObjectType::QueryFace(iid, out);
  }

 private:
  // The IFRoot side of the root, kept as a member so that it lives exactly as long as the root.
  // Its IUnknown methods forward to self, which gives both faces one identity and one reference
  // count.
  struct RootFace final : IFRoot {
    TestRoot* self;
    OutsideMessageSink sink;
    explicit RootFace(TestRoot* s) : self(s) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
    ULONG AddRef() override { return self->AddRef(); }
    ULONG Release() override { return self->Release(); }
    HRESULT SetBaseRoot(const char*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetDocumentName(std::string* name) override {
      *name = "Untitled";
      return S_OK;
    }
    HRESULT EnumLibraries(IUnknown**) override { return E_NOTIMPL; }
    // Text posted to the root goes on to the outside sink, which is how a test gets to read it in
    // a RecordingSink.
    HRESULT PostMessageText(const char* text, DWORD length) override { return sink.Post(text, length); }
  };
  RootFace rootFace_;
};

// The outside message sink, registered under "OvMessageSink" while it lives.
class RecordingSink final : public IFMessageSink {
 public:
  // ModelTest declares its sink before root, so the sink is registered before the root is made and
  // revoked after the fixture has let go of it.
  RecordingSink() {
    com::ComPtr<IRunningObjectTable> table;
    com::ComPtr<IMoniker> moniker;
    (void)GetRunningObjectTable(0, &table);
    (void)CreateFileMoniker(kMessageSinkMonikerText, &moniker);
    table->Register(0, this, moniker.Get(), &cookie_);
  }
  ~RecordingSink() {
    com::ComPtr<IRunningObjectTable> table;
    (void)GetRunningObjectTable(0, &table);
    // The table must drop its entry before the object's memory goes, or it would lead to a dead
    // sink. The cookie from Register names the entry.
    table->Revoke(cookie_);
  }
  // A copy would carry the same cookie and revoke the original's registration when destroyed.
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFMessageSink)) {
      *out = static_cast<IFMessageSink*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }
  HRESULT OnMessage(const char* text, DWORD length) override {
    // The length is given explicitly, so the text need not end in a zero.
    messages.emplace_back(text, length);
    lengths.push_back(length);
    return S_OK;
  }
  std::vector<std::string> messages;
  // Grows alongside messages, but ModelTest::Messages() empties only messages, so the indexes of
  // the two no longer match after that call.
  std::vector<DWORD> lengths;

 private:
  // Starts at 1 for the owner. Release only counts down and never deletes, since the sink is held
  // as a plain member.
  ULONG refs_ = 1;
  DWORD cookie_ = 0;
};

// A direct sink that keeps the codes and params it hears.
class CodeSink final : public IFAdviseSink {
 public:
  // Clears *out first, so a refused id leaves the caller with null.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IFAdviseSink)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }
  // Keeps the code and the first param in order of arrival and drops the remaining arguments,
  // including the pointer, which is never read.
  HRESULT OnNotify(DWORD code, DWORD param, DWORD, void*, DWORD) override {
    heard.emplace_back(code, param);
    return S_OK;
  }
  std::vector<std::pair<DWORD, DWORD>> heard;

 private:
  // As in RecordingSink, reaching zero deletes nothing; whoever declares the sink must keep it
  // alive while it is advised.
  ULONG refs_ = 1;
};

}  // namespace qm::objdb::engine::testing

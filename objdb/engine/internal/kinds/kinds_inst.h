// FSimpleInst: the light instance object of one value of a built-in kind. It keeps a reference on
// the value's type, its own copy of the caller's stack and item, and gives the value's text lines
// through IDataObject (text on a stream), which the .dtx writer and reader use for values written
// between "Begin" and "End" lines. Each kind writes and reads its own lines.
#pragma once

#include "objdb/engine/internal/types/faces.h"
#include "objdb/interfaces.h"

#include <memory>
#include <string>

namespace qm::objdb::engine {

class FSimpleInst : public IDispatch {
 public:
  FSimpleInst(IFType* type, OvStack* stack, OvStackItem* item);
  FSimpleInst(const FSimpleInst&) = delete;
  FSimpleInst& operator=(const FSimpleInst&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IFValueOwner: takes over the fresh value the object was made from (see interfaces.h).
  [[nodiscard]] HRESULT TakeValue(IFType* type, OvValue value);
  // No automation members of its own unless a kind adds them.
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  virtual HRESULT SaveAsText(IStream* stream) = 0;
  virtual HRESULT LoadAsText(IStream* stream) = 0;

  // The data operations: one format (text on a stream), aspect content or 0x1000, index -1.
  [[nodiscard]] HRESULT GetData(FORMATETC* format, STGMEDIUM* medium);
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium);
  virtual HRESULT QueryGetData(FORMATETC* format);
  [[nodiscard]] HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out);
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release);
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out);

 protected:
  virtual ~FSimpleInst();
  OvStack* Stack() { return haveStack_ ? &stack_ : nullptr; }
  // The value as the property gives it (fetched and given back by the caller), or the item's own.
  [[nodiscard]] HRESULT FetchValue(OvValue* out, bool* fetched);
  void GiveBackValue(OvValue value, bool fetched);
  const char* PropertyName() const;

  IFType* type_;
  OvStackItem item_{};

 private:
  ULONG refCount_ = 1;
  OvStack stack_{};
  bool haveStack_ = false;
  bool ownsValue_ = false;  // item_.data is a block the object took over and frees through type_
  std::unique_ptr<DataFaceOf<FSimpleInst>> dataFace_;
  std::unique_ptr<ValueOwnerFaceOf<FSimpleInst>> ownerFace_;
};

// The long string's value object: its text between two "Terminator = {GUID}" lines. Besides the
// text lines (CF_TEXT) it hands out and takes the raw text as "Non-embedded Text".
class FLongStringInst final : public FSimpleInst {
 public:
  using FSimpleInst::FSimpleInst;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;
  HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(FORMATETC* format) override;
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  // The one entry {"Non-embedded Text", no device, content, -1, stream}.
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;

 private:
  [[nodiscard]] HRESULT ValueText(std::string* text);
  [[nodiscard]] HRESULT StoreText(const std::string& text);
};

// The registered clipboard format of a long string's raw text, "Non-embedded Text".
CLIPFORMAT NonEmbeddedTextFormat();

// The resource string's value object: "ResourceId = 0x..". Automation on it is not offered.
class FResourceInst final : public FSimpleInst {
 public:
  using FSimpleInst::FSimpleInst;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;
};

}  // namespace qm::objdb::engine

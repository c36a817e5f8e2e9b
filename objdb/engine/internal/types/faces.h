// Interface records that several engine objects carry alike: IFAdvise over the object's advise
// holder and IDataObject over its data operations. Each record forwards IUnknown to the object.
#pragma once

#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/interfaces.h"
#include "platform/com/runtime/persist.h"

namespace qm::objdb::engine {

// Owner: QueryInterface, AddRef, Release and AdviseHolder() (null once closed).
template <class Owner>
struct AdviseFaceOf final : IFAdvise {
  Owner* self;
  explicit AdviseFaceOf(Owner* owner) : self(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT Advise(DWORD mask, IFAdviseSink* sink, DWORD* cookie) override {
    FAdviseHolder* holder = self->AdviseHolder();
    return holder ? holder->Advise(mask, 0, sink, cookie) : E_FAIL;
  }
  HRESULT Unadvise(DWORD cookie) override {
    FAdviseHolder* holder = self->AdviseHolder();
    return holder ? holder->Unadvise(cookie) : E_FAIL;
  }
  HRESULT EnableAdvise(DWORD cookie) override {
    FAdviseHolder* holder = self->AdviseHolder();
    return holder ? holder->EnableAdvise(static_cast<LONG>(cookie)) : E_FAIL;
  }
  HRESULT DisableAdvise(DWORD cookie) override {
    FAdviseHolder* holder = self->AdviseHolder();
    return holder ? holder->DisableAdvise(static_cast<LONG>(cookie)) : E_FAIL;
  }
};

// Owner: IUnknown and the six data operations of IDataObject under the same names.
template <class Owner>
struct DataFaceOf final : IDataObject {
  Owner* self;
  explicit DataFaceOf(Owner* owner) : self(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetData(FORMATETC* f, STGMEDIUM* m) override { return self->GetData(f, m); }
  HRESULT GetDataHere(FORMATETC* f, STGMEDIUM* m) override { return self->GetDataHere(f, m); }
  HRESULT QueryGetData(FORMATETC* f) override { return self->QueryGetData(f); }
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override { return self->GetCanonicalFormatEtc(in, out); }
  HRESULT SetData(FORMATETC* f, STGMEDIUM* m, BOOL release) override { return self->SetData(f, m, release); }
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override { return self->EnumFormatEtc(direction, out); }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

// Owner: IUnknown and TakeValue (IFValueOwner) under the same names.
template <class Owner>
struct ValueOwnerFaceOf final : IFValueOwner {
  Owner* self;
  explicit ValueOwnerFaceOf(Owner* owner) : self(owner) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT TakeValue(IFType* type, OvValue value) override { return self->TakeValue(type, value); }
};

}  // namespace qm::objdb::engine

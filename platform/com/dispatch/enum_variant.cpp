// IEnumVARIANT over a shared snapshot of values.
#include "platform/com/dispatch/enum_variant.h"

#include <memory>

namespace qm::com {

namespace {
struct Snapshot {
  std::vector<Variant> values;
  ComPtr<IUnknown> owner;
};

class SnapshotEnum final : public ComObject<SnapshotEnum, IEnumVARIANT> {
 public:
  SnapshotEnum(std::shared_ptr<const Snapshot> snapshot, std::size_t position)
      : snapshot_(std::move(snapshot)), position_(position) {}

  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
    if (pCeltFetched) *pCeltFetched = 0;
    if (celt == 0) return S_OK;
    if (!rgVar) return E_INVALIDARG;
    if (celt > 1 && !pCeltFetched) return E_INVALIDARG;
    ULONG fetched = 0;
    const auto& values = snapshot_->values;
    while (fetched < celt && position_ < values.size()) {
      VariantInit(&rgVar[fetched]);
      HRESULT hr = VariantCopy(&rgVar[fetched], values[position_].Get());
      if (FAILED(hr)) {
        for (ULONG i = 0; i < fetched; ++i) VariantClear(&rgVar[i]);
        return hr;
      }
      ++fetched;
      ++position_;
    }
    if (pCeltFetched) *pCeltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    std::size_t left = snapshot_->values.size() - position_;
    if (celt > left) {
      position_ = snapshot_->values.size();
      return S_FALSE;
    }
    position_ += celt;
    return S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    return MakeInstance(IID_IEnumVARIANT, reinterpret_cast<void**>(ppEnum), snapshot_, position_);
  }

 private:
  std::shared_ptr<const Snapshot> snapshot_;
  std::size_t position_;
};

HRESULT Make(std::shared_ptr<Snapshot> snapshot, IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return SnapshotEnum::MakeInstance(IID_IEnumVARIANT, reinterpret_cast<void**>(out),
                                    std::shared_ptr<const Snapshot>(std::move(snapshot)), std::size_t{0});
}
}  // namespace

HRESULT CreateEnumVariant(const std::vector<VARIANT>& values, IUnknown* owner, IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->values.reserve(values.size());
  for (const VARIANT& v : values) {
    Variant copy;
    HRESULT hr = VariantCopy(copy.Get(), &v);
    if (FAILED(hr)) return hr;
    snapshot->values.push_back(std::move(copy));
  }
  snapshot->owner = owner;
  return Make(std::move(snapshot), out);
}

HRESULT CreateEnumVariantFrom(std::vector<Variant> values, IUnknown* owner, IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->values = std::move(values);
  snapshot->owner = owner;
  return Make(std::move(snapshot), out);
}

}  // namespace qm::com

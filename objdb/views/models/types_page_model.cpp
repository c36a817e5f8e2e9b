// The Types page's model.
#include "objdb/views/models/types_page_model.h"

#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/views/models/page_support.h"

namespace qm::objdb::views {

namespace {

constexpr DWORD kEnumAllTypes = 1;

}  // namespace

std::optional<std::vector<ListRow>> TypeRows(IFType* type) {
  com::ComPtr<IFTypePalette> palette = PaletteOf(type);
  if (!palette) return std::nullopt;
  std::vector<ListRow> rows;
  com::ComPtr<IUnknown> enumerator;
  if (FAILED(palette->EnumTypeDescs(kEnumAllTypes, &enumerator)) || !enumerator) return rows;
  // The palette's enumerator is its item enumerator.
  auto* items = static_cast<IFEnumItems*>(enumerator.Get());
  IUnknown* item = nullptr;
  while (items->Next(1, &item, nullptr) == S_OK) {
    com::ComPtr<IUnknown> taken = com::ComPtr<IUnknown>::Adopt(item);
    com::ComPtr<IFTypeDescRecord> record;
    if (!item || FAILED(item->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()))) ||
        !record)
      continue;
    if (record->GetFlags() & OvTypeFlags::Function) continue;
    const char* name = record->GetName();
    // Borrowed: the palette keeps the record.
    rows.push_back({{name ? name : "", ""}, record.Get()});
  }
  return rows;
}

}  // namespace qm::objdb::views

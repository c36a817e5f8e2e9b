// The Methods pages' model.
#include "objdb/views/models/method_pages_model.h"

#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/models/engine_access.h"

#include <cstdio>
#include <cstring>

namespace qm::objdb::views {

namespace {

// The class id of the method member's type, when it has a type.
std::optional<CLSID> MethodClassId(IFPropertyDesc* method, OvStack* path) {
  com::ComPtr<IFTypeDescRecord> record;
  if (!method || FAILED(method->GetTypeRef(path, &record)) || !record) return std::nullopt;
  IFType* type = record->GetType();
  if (!type) return std::nullopt;
  CLSID id{};
  com::ComPtr<IPersist> persist;
  if (SUCCEEDED(type->QueryInterface(IID_IPersist, reinterpret_cast<void**>(persist.GetAddressOf()))) && persist) {
    if (FAILED(persist->GetClassID(&id))) return std::nullopt;
  } else if (FAILED(type->GetClassID(&id))) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

std::vector<ListRow> MethodRows(IFType* type) {
  std::vector<ListRow> rows;
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type);
  if (!folder) return rows;
  for (const com::ComPtr<IFPropertyDesc>& member : PropertiesOf(folder.Get())) {
    if (!(member->GetFlags() & OvPropFlags::MethodMember)) continue;
    const char* name = member->GetName();
    rows.push_back({{name ? name : "", ""}, member.Get()});
  }
  return rows;
}

int MethodTemplateIndex(const OvTemplateList& templates, IFPropertyDesc* method, OvStack* path) {
  const std::optional<CLSID> id = MethodClassId(method, path);
  if (!id) return -1;
  for (std::size_t i = 0; i < templates.entries.size(); ++i)
    if (std::memcmp(&templates.entries[i].classId, &*id, sizeof(CLSID)) == 0) return static_cast<int>(i);
  return -1;
}

std::optional<std::string> InvokeMethod(IFType* type, OvStack* path, IFPropertyDesc* method, bool* resolved) {
  if (resolved) *resolved = false;
  if (!type || !path || !method) return std::nullopt;
  OvStack temp{};
  if (FAILED(ovobj::ovCopyStack(path, &temp))) return std::nullopt;
  const char* name = method->GetName();
  const char* end = nullptr;
  std::optional<std::string> message;
  const WORD before = temp.count;
  if (type->ResolvePath(&temp, name ? name : "", &end, 0) == S_OK && temp.count > before && temp.top) {
    if (resolved) *resolved = true;
    OvStackItem item = *temp.top;
    item.object->AddRef();
    ovobj::ovPopStack(&temp, FALSE);
    IFType* resultType = item.object->GetType();
    std::string text;
    const HRESULT shown = resultType ? resultType->ValueToString(&temp, &item, &text, 0) : E_FAIL;
    item.object->ReleaseValue(&temp, item.data);
    if (shown == S_OK) {
      IFTypeDescRecord* record = item.object->GetValueTypeDesc();
      const char* typeName = record ? record->GetName() : nullptr;
      char buffer[2048];
      std::snprintf(buffer, sizeof buffer, kMethodReturnedFormat, name ? name : "", typeName ? typeName : "",
                    text.c_str());
      message = buffer;
    }
    item.object->Release();
  }
  ovobj::ovClearStack(&temp);
  return message;
}

}  // namespace qm::objdb::views

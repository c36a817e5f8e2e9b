// Small reads of the engine's collections that several windows of the library share.
#pragma once

#include "objdb/engine_faces.h"
#include "objdb/interfaces.h"
#include "platform/com/core/unknown.h"

#include <string>
#include <vector>

namespace qm::objdb::views {

// The property folder of a type (GetCollection kind 2), or none.
com::ComPtr<IFPropertyFolder> PropertyFolderOf(IFType* type);
// The folder's properties in folder order (each referenced); empty entries left out.
std::vector<com::ComPtr<IFPropertyDesc>> PropertiesOf(IFPropertyFolder* folder);
// The name of the property's value type record, or `missing` when it has none.
std::string ValueTypeName(IFPropertyDesc* property, const char* missing);

}  // namespace qm::objdb::views

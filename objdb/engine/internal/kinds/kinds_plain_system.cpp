// The plain system type (see kinds_more.h): its class id and no more.
#include "objdb/engine/internal/kinds/kinds_more.h"

#include "objdb/engine/internal/kinds/kinds_helpers.h"
#include "objdb/ids.h"

namespace qm::objdb::engine {

using kinds_helpers::Clsid;

namespace {

constexpr CLSID kClsidPlainSystem = *com::ParseGuid("{0A2E6C64-BDBD-11CE-B473-CAB837A117FF}");
static_assert(OvKindOf(kClsidPlainSystem) == 5);

}  // namespace

HRESULT FPlainSystemType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidPlainSystem);
}

}  // namespace qm::objdb::engine

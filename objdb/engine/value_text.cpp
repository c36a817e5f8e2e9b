// The value lines' place holders until the value storage serves them (see value_text.h).
#include "objdb/engine/value_text.h"

namespace qm::objdb::engine {

HRESULT SaveTypePropertyValue(FPropertyDesc*, IStream*) {
  return S_OK;
}

HRESULT LoadTypePropertyValue(FPropertyDesc*, IStream*, bool) {
  return 1;
}

bool TypePropertyValuesServed() {
  return false;
}

}  // namespace qm::objdb::engine

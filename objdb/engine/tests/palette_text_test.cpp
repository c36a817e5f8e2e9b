// The text form of a type palette.
#include "objdb/engine/palette_persist.h"
#include "objdb/engine/tests/persist_fixture.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {}  // namespace
}  // namespace qm::objdb::engine::testing

// libFuzzer target for the value block of an array type as a compound file keeps it: the value
// array's stream form, the value numbers of elements held elsewhere, and a named collection's
// names. The first byte picks the array (texts, by-value integers, object rows, a named
// collection), the rest is the block. Whatever the block holds, the reader leaves a value whose
// written form reads back to the same bytes.
#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/tests/fuzz_model.h"

#include <array>

namespace {

using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;
using qm::objdb::IFTypeDescRecord;

struct World : FuzzModel {
  qm::com::ComPtr<IFTypeDescRecord> anyType, boolean, string;
  std::array<qm::com::ComPtr<IFTypeDescRecord>, 4> arrays;
  World() {
    anyType = Kind(23, "AnyType");
    boolean = Kind(20, "Boolean");
    string = Kind(4, "String");
    const std::pair<const char*, IFTypeDescRecord*> made[] = {
        {"Texts", string.Get()}, {"Numbers", integer.Get()}, {"Rows", shape.Get()}};
    for (std::size_t i = 0; i < 3; ++i) {
      arrays[i] = Kind(14, made[i].first);
      if (FAILED(Array(i)->SetElementType(made[i].second))) std::abort();
    }
    arrays[3] = Kind(15, "Named");
    if (auto* named = dynamic_cast<FNamedCollectionType*>(Array(3))) named->SetNameSizeInternal(8);
    if (FAILED(Array(3)->SetElementType(string.Get()))) std::abort();
  }
  ~World() override {
    for (auto& record : arrays) record.Reset();
    anyType.Reset();
    boolean.Reset();
    string.Reset();
  }
  qm::com::ComPtr<IFTypeDescRecord> Kind(int kind, const char* name) {
    FTypeBase* type = NewBuiltInType(kind, root.Get());
    if (!type || FAILED(type->Init())) std::abort();
    qm::com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(root->Palette()->AddType(type, name, &record))) std::abort();
    type->Release();
    return record;
  }
  FArrayType* Array(std::size_t i) const { return dynamic_cast<FArrayType*>(arrays[i]->GetType()); }
};

std::string Written(FArrayType* type, ArrayValue* value) {
  auto out = FuzzStream(nullptr, 0);
  type->SaveValueBlock(out.Get(), value);
  return FuzzStreamText(out.Get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0 || size > (1u << 20)) return 0;
  FArrayType* type = world.Array(data[0] % world.arrays.size());
  if (!type) std::abort();
  ArrayValue first;
  type->InitLayout(&first);
  auto stream = FuzzStream(data + 1, size - 1);
  type->LoadValueBlock(stream.Get(), &first);
  const std::string written = Written(type, &first);
  ArrayValue second;
  type->InitLayout(&second);
  auto again = FuzzStream(written.data(), written.size());
  type->LoadValueBlock(again.Get(), &second);
  if (Written(type, &second) != written) std::abort();  // what was written must read back the same
  if (second.values.GetSize() != first.values.GetSize()) std::abort();
  return 0;
}

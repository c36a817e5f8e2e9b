// The engine's plain exports: object types made into an owner's palette, array and set types made
// or refused by their element type, the undo recorder that this engine does not keep, and the small
// makers.
#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/documents/exports.h"

#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/tests/model_fixture.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {

class Exports : public ModelTest {};

TEST_F(Exports, AnObjectTypeIsMadeIntoTheOwnersPaletteUnderItsName) {
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(ovCreateObjectType(root.Get(), 0, record.GetAddressOf(), "Shape"), S_OK);
  ASSERT_TRUE(record);
  IFType* type = record->GetType();
  ASSERT_NE(type, nullptr);
  EXPECT_NE(type->GetFlags() & OvTypeFlags::Object, 0u);
  EXPECT_EQ(type->GetRoot(), root.Get());
  EXPECT_TRUE(record->NameMatches("Shape", FALSE));

  // A second type of the same name is refused by the palette; nothing is handed out.
  IFTypeDescRecord* second = reinterpret_cast<IFTypeDescRecord*>(1);
  EXPECT_TRUE(FAILED(ovCreateObjectType(root.Get(), 0, &second, "Shape")));
  EXPECT_EQ(second, nullptr);
}

// Array and set types: refused for a Virtual element type, and for an Inline one when flags are
// given; otherwise a new array type of the element type, its flags the construction flags 0x8402
// with the given ones, initialised (no longer Unitialized), of the editing kind, one reference, in
// no palette. Both exports answer alike.
TEST_F(Exports, ArrayAndSetTypesAreMadeOrRefusedByTheirElementTypeAlike) {
  // An array type holds its element type in a property of the document's AnyType.
  com::ComPtr<FTypeBase> any;
  any.Attach(NewBuiltInType(23, root.Get()));
  ASSERT_TRUE(any);
  ASSERT_EQ(any->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> anyRecord;
  ASSERT_EQ(Palette()->AddType(any.Get(), "AnyType", &anyRecord), S_OK);
  const auto inlineInt = AddInt("Count");
  const auto virtualInt = AddInt("Computed", OvTypeFlags::Virtual);
  const auto object = AddObject("Thing");
  struct Row {
    const char* what;
    IFTypeDescRecord* element;
    DWORD flags;
    HRESULT expected;
  };
  const Row rows[] = {
      {"a Virtual element type", virtualInt.Get(), 0, E_FAIL},
      {"an Inline element type with flags", inlineInt.Get(), OvTypeFlags::Hidden, E_FAIL},
      {"an Inline element type without flags", inlineInt.Get(), 0, S_OK},
      {"an object element type with flags", object.Get(), OvTypeFlags::Hidden, S_OK},
      {"an object element type without flags", object.Get(), 0, S_OK},
      {"no element type", nullptr, 0, E_INVALIDARG},
  };
  const std::size_t slots = Palette()->SlotCount();
  for (const Row& row : rows) {
    DWORD made[2] = {};
    int n = 0;
    for (auto maker : {&ovCreateArrayType, &ovCreateSetType}) {
      IFType* out = reinterpret_cast<IFType*>(1);
      ASSERT_EQ(maker(root.Get(), row.element, row.flags, &out), row.expected) << row.what;
      if (FAILED(row.expected)) {
        EXPECT_EQ(out, nullptr) << row.what;
        continue;
      }
      ASSERT_NE(out, nullptr) << row.what;
      auto* array = dynamic_cast<FArrayType*>(out);
      ASSERT_NE(array, nullptr) << row.what;
      made[n++] = out->GetFlags();
      EXPECT_EQ(out->GetFlags() & (0x8402u | row.flags | OvTypeFlags::Unitialized), 0x8402u | row.flags) << row.what;
      EXPECT_EQ(array->GetElementTypeRecord(), row.element) << row.what;
      EXPECT_TRUE(array->UsesEditorTable()) << row.what;
      EXPECT_EQ(Palette()->SlotCount(), slots) << "no palette holds it";
      out->Close();
      EXPECT_EQ(out->Release(), 0u) << row.what;
    }
    EXPECT_EQ(made[0], made[1]) << row.what;
  }
}

TEST_F(Exports, TheRecorderIsNullForADocumentAndRefusedWithoutOne) {
  const auto object = AddObject("Thing");
  IUnknown* recorder = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(ovGetRecorder(object->GetType(), &recorder), S_OK);
  EXPECT_EQ(recorder, nullptr);
  EXPECT_EQ(ovRegisterForUndo(object->GetType(), 1, 2), S_FALSE);

  // A type outside any document has no root to ask.
  com::ComPtr<FObjectType> loose(new FObjectType(nullptr, 0));
  ASSERT_EQ(loose->Init(), S_OK);
  recorder = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(ovGetRecorder(loose.Get(), &recorder), E_NOINTERFACE);
  EXPECT_EQ(recorder, nullptr);
  EXPECT_EQ(ovRegisterForUndo(loose.Get(), 1, 2), E_NOINTERFACE);
  loose->Close();

  com::ComPtr<IFType> top;
  ASSERT_EQ(ovGetRootType(object->GetType(), top.GetAddressOf()), S_OK);
  EXPECT_EQ(top.Get(), root.Get());
}

TEST_F(Exports, TheSmallMakersHandOutOneReference) {
  IFType* ppp = nullptr;
  ASSERT_EQ(ovCreatePPPType(root.Get(), IID_IDispatch, &ppp), S_OK);
  ASSERT_NE(ppp, nullptr);
  EXPECT_EQ(ppp->GetRoot(), root.Get());
  ppp->Close();
  EXPECT_EQ(ppp->Release(), 0u);

  IFStream* stream = ovCreateFStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetStream(), nullptr) << "closed";
  EXPECT_EQ(stream->Release(), 0u);
}

}  // namespace
}  // namespace qm::objdb::engine::testing

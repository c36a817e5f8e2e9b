// The engine's plain exports: object types made into an owner's palette, array and set types
// refused by their element type, the undo recorder that this engine does not keep, and the small
// makers.
#include "objdb/engine/exports.h"

#include "objdb/engine/tests/model_fixture.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {

class Exports : public ModelTest {};

TEST_F(Exports, AnObjectTypeIsMadeIntoTheOwnersPaletteUnderItsName) {
  ComPtr<IFTypeDescRecord> record;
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

TEST_F(Exports, ArrayAndSetTypesAreRefusedByTheirElementTypeAlike) {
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
      {"an Inline element type with flags", inlineInt.Get(), 1, E_FAIL},
      // Array types themselves come with their own kind; until then the checks are all there is.
      {"an Inline element type without flags", inlineInt.Get(), 0, E_NOTIMPL},
      {"an object element type with flags", object.Get(), 1, E_NOTIMPL},
      {"no element type", nullptr, 0, E_INVALIDARG},
  };
  for (const Row& row : rows) {
    for (auto maker : {&ovCreateArrayType, &ovCreateSetType}) {
      IFType* out = reinterpret_cast<IFType*>(1);
      EXPECT_EQ(maker(root.Get(), row.element, row.flags, &out), row.expected) << row.what;
      EXPECT_EQ(out, nullptr) << row.what;
    }
  }
}

TEST_F(Exports, TheRecorderIsNullForADocumentAndRefusedWithoutOne) {
  const auto object = AddObject("Thing");
  IUnknown* recorder = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(ovGetRecorder(object->GetType(), &recorder), S_OK);
  EXPECT_EQ(recorder, nullptr);
  EXPECT_EQ(ovRegisterForUndo(object->GetType(), 1, 2), S_FALSE);

  // A type outside any document has no root to ask.
  ComPtr<FObjectType> loose(new FObjectType(nullptr, 0));
  ASSERT_EQ(loose->Init(), S_OK);
  recorder = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(ovGetRecorder(loose.Get(), &recorder), E_NOINTERFACE);
  EXPECT_EQ(recorder, nullptr);
  EXPECT_EQ(ovRegisterForUndo(loose.Get(), 1, 2), E_NOINTERFACE);
  loose->Close();

  ComPtr<IFType> top;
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

// A document for the value editors' tests: the engine's own value kinds under their system names, a
// type "Template" whose properties hold one value of each (edited on the type's default value, as
// the type sheets edit them), and the Qt view services installed for the test.
#pragma once

#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/kinds/kinds_path.h"
#include "objdb/engine/internal/kinds/kinds_simple.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/views/windows/ovview.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::objdb::views::testing {

class EditorModel : public engine::testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    Add<engine::FIntType>("Integer");
    Add<engine::FDateTimeType>("DateTime");
    Add<engine::FCurrencyType>("Currency");
    Add<engine::FBoolType>("Boolean");
    Add<engine::FStringType>("String");
    Add<engine::FLongStringType>("LongString");
    Add<engine::FPathType>("PathToProperty");
    templ = AddObject("Template");
    for (const auto& [name, kind] : {std::pair{"Count", "Integer"},
                                     {"When", "DateTime"},
                                     {"Price", "Currency"},
                                     {"Flag", "Boolean"},
                                     {"Title", "String"},
                                     {"Notes", "LongString"},
                                     {"Link", "PathToProperty"}}) {
      com::ComPtr<IFTypeDescRecord> type;
      ASSERT_EQ(Palette()->FindType(kind, &type), S_OK) << kind;
      ASSERT_EQ(AddProperty(templ.Get(), name, type.Get()), S_OK) << name;
    }
    previous = engine::SetViewServices(&services);
  }
  void TearDown() override {
    engine::SetViewServices(previous);
    ModelTest::TearDown();
  }
  template <class Kind>
  void Add(const char* name) {
    com::ComPtr<Kind> type(new Kind(root.Get()));
    ASSERT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(Palette()->AddType(type.Get(), name, &record), S_OK) << name;
  }
  // The path the type sheets edit on: the template type's own, on its default value.
  OvStack* Path() { return engine::AsTypeBase(templ->GetType())->OwnStack(); }
  IFPropertyDesc* Prop(const char* name) {
    auto* folder = FolderOf(templ.Get());
    return folder->GetAt(folder->FindByName(name));
  }
  // The property's value as its type writes it.
  std::string TextOf(const char* name) {
    IFPropertyDesc* property = Prop(name);
    OvValue value = 0;
    EXPECT_EQ(property->GetValue(Path(), &value, -1, 0), S_OK) << name;
    OvStackItem item{property, value, -1, 0, 0};
    std::string text;
    property->GetType()->ValueToString(Path(), &item, &text, 0);
    property->ReleaseValue(Path(), value);
    return text;
  }
  // Stores a value from its text, as a user would have before.
  void Set(const char* name, const std::string& text) {
    IFPropertyDesc* property = Prop(name);
    OvStackItem made{property, 0, -1, 0, 0};
    ASSERT_EQ(property->GetType()->StringToValue(Path(), &made, text.c_str(), TRUE, 0), S_OK) << name;
    ASSERT_EQ(property->SetValue(Path(), made.data, -1, 0, FALSE), S_OK) << name;
  }
  DWORD FlagsOf(const char* name) {
    DWORD flags = 0;
    EXPECT_EQ(Prop(name)->GetValueStatus(Path(), &flags, -1, 0), S_OK) << name;
    return flags;
  }

  // The item of one property with its value read through the path, as the engine's callers hand it
  // to EditInstance; the value is given back when it goes.
  class Item {
   public:
    // A path property whose path leads nowhere yet has no value to read: `mustRead` false.
    Item(IFPropertyDesc* property, OvStack* path, bool mustRead = true) : path_(path) {
      const HRESULT read = property->GetValue(path, &value_, -1, 0);
      if (mustRead) {
        EXPECT_EQ(read, S_OK);
      }
      if (FAILED(read)) value_ = 0;
      item = {property, value_, -1, 0, 0};
    }
    ~Item() {
      if (value_) item.object->ReleaseValue(path_, value_);
    }
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    // What the engine's type answers for an edit request (edit flags 2: the dialog).
    HRESULT Edit(DWORD flags = 2, OvWindow parent = 0, const engine::OvRect* rect = nullptr) {
      DWORD_PTR word = 0;
      return item.object->GetType()->EditInstance(path_, &item, parent, reinterpret_cast<DWORD_PTR>(rect), flags, 0,
                                                  &word);
    }
    OvStackItem item{};

   private:
    OvStack* path_;
    OvValue value_ = 0;
  };

  QtViewServices services;
  engine::ViewServices* previous = nullptr;
  com::ComPtr<IFTypeDescRecord> templ;
};

}  // namespace qm::objdb::views::testing

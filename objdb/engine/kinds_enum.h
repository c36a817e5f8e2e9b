// The enumeration kinds: a static enumeration (one element of a list of named values) and a flags
// enumeration (any combination of single-bit elements). The element list belongs to the type: it is
// kept in place of the property descriptors in binary files and as the type's text body in text
// files. A value is seen by automation as its number or as a small object with `validstrings` and
// `AsString`. The edit dialogs are presenters here, their logic without windows.
#pragma once

#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/kinds_inst.h"
#include "objdb/engine/kinds_simple.h"

#include <string>
#include <vector>

namespace qm::objdb::engine {

struct EnumElement {
  LONG value = 0;
  std::string name;
};

bool IsSingleBit(LONG value);

class FStaticEnumType : public FIntType {
 public:
  explicit FStaticEnumType(IFType* root);

  // The element list.
  HRESULT AddElement(LONG value, const char* name);
  HRESULT RemoveElement(INT index);
  HRESULT SetElement(INT index, LONG value, const char* name);
  INT FindElementByValue(LONG value) const;
  INT FindElementByName(const char* name) const;
  BOOL IsElementNameUsed(const char* name, INT skip, BOOL skipFlag) const;
  BOOL IsElementValueUsed(LONG value, INT skip, BOOL skipFlag) const;
  const std::vector<EnumElement>& Elements() const { return elements_; }
  virtual bool IsFlags() const { return false; }

  HRESULT GetClassID(CLSID* out) override;
  HRESULT ParseText(const char* text, void* value) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo) override;
  HRESULT InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr, DWORD flag) override;
  // The dialogs run through the view services (the dialogs below); their logic is in the presenters.
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  BOOL IsModifiable() override { return 1; }
  // Binary: the element count, then each value, name length with its zero, name and zero.
  HRESULT SavePropertyDescs(IStream* stream) override;
  HRESULT LoadPropertyDescs(IStream* stream) override;
  // Text body: "Size of Static Enumerator list = n", then one "value name" line per element.
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

  // The text of a value, or E_INVALIDARG when no element names it.
  virtual HRESULT FormatValue(LONG value, std::string* text);

 protected:
  std::vector<EnumElement> elements_;
};

class FFlagsEnumType : public FStaticEnumType {
 public:
  explicit FFlagsEnumType(IFType* root) : FStaticEnumType(root) {}
  bool IsFlags() const override { return true; }
  HRESULT GetClassID(CLSID* out) override;
  // "None" is 0; otherwise names separated by commas or blanks, or'ed together.
  HRESULT ParseText(const char* text, void* value) override;
  HRESULT ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) override;
  HRESULT FormatValue(LONG value, std::string* text) override;
};

// The instance object of one enumeration value: member 0 the value, 1 `validstrings`, 2 `AsString`.
// Its text is one "name = value text" line.
class FStaticEnumInst final : public FSimpleInst {
 public:
  FStaticEnumInst(FStaticEnumType* type, OvStack* stack, OvStackItem* item)
      : FSimpleInst(type, stack, item), enumType_(type) {}

  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT SaveAsText(IStream* stream) override;
  HRESULT LoadAsText(IStream* stream) override;

 private:
  HRESULT ReadValue(LONG* out);
  HRESULT WriteText(const char* text);

  FStaticEnumType* enumType_;
};

// ---- Presenters of the edit dialogs -----------------------------------------------------------------

// "Edit Enumerator Type": the list of elements with Add, Delete and Modify over two edits.
class EnumTypePresenter {
 public:
  struct Row {
    std::string name, value;
  };
  EnumTypePresenter(FStaticEnumType* type, bool flagsMode);

  static constexpr const char* kCaption = "Edit Enumerator Type";
  static constexpr const char* kNameColumn = " Element Name";
  static constexpr const char* kValueColumn = " Element Value";

  const std::vector<Row>& Rows() const { return rows_; }
  INT Selection() const { return selection_; }
  const std::string& NameEdit() const { return name_; }
  const std::string& ValueEdit() const { return value_; }
  // What the user types (cut as the edits read them: 127 and 15 characters).
  void SetNameEdit(std::string text);
  void SetValueEdit(std::string text);
  // A click on a row: its name and value go into the edits.
  void ClickRow(INT row);
  // Each answers the message shown, or an empty text when the action went through (or did nothing).
  std::string Add();
  std::string Delete();
  std::string Modify();

 private:
  void Refill();
  std::string Refuse(const char* message);

  FStaticEnumType* type_;
  bool flagsMode_;
  std::vector<Row> rows_;
  INT selection_ = -1;
  std::string name_, value_;
};

// "Select Element": one element (plain mode) or any set of them and "None" (flags mode).
class SelectElementPresenter {
 public:
  SelectElementPresenter(OvStack* stack, OvStackItem* holder, bool flagsMode);
  ~SelectElementPresenter();
  SelectElementPresenter(const SelectElementPresenter&) = delete;
  SelectElementPresenter& operator=(const SelectElementPresenter&) = delete;

  static constexpr const char* kCaption = "Select Element";
  const std::vector<EnumTypePresenter::Row>& Rows() const { return rows_; }
  bool NoneVisible() const { return flagsMode_; }
  bool MultipleSelection() const { return flagsMode_; }
  bool NoneChecked() const { return noneChecked_; }
  void SetNoneChecked(bool checked) { noneChecked_ = checked; }
  void Select(std::vector<INT> rows) { selected_ = std::move(rows); }
  // OK: false while the dialog stays open. A refused text beeps (Beeped) and keeps the value.
  bool Ok();
  bool Beeped() const { return beeped_; }

 private:
  FStaticEnumType* type_ = nullptr;
  OvStack stack_{};
  bool haveStack_ = false;
  OvStackItem holder_{};
  bool flagsMode_;
  bool noneChecked_ = false;
  bool beeped_ = false;
  std::vector<EnumTypePresenter::Row> rows_;
  std::vector<INT> selected_;
};

// The in-place drop-down list of a static enumeration over a list cell.
class EnumDropDownPresenter {
 public:
  EnumDropDownPresenter(OvStack* stack, OvStackItem* holder);
  ~EnumDropDownPresenter();
  EnumDropDownPresenter(const EnumDropDownPresenter&) = delete;
  EnumDropDownPresenter& operator=(const EnumDropDownPresenter&) = delete;

  const std::vector<std::string>& Items() const { return items_; }
  INT Selected() const { return selected_; }
  void Choose(INT index) { selected_ = index; }
  // Enter or losing the focus: the chosen name is stored (without notification); a refusal beeps.
  HRESULT Commit();
  bool Beeped() const { return beeped_; }

 private:
  FStaticEnumType* type_ = nullptr;
  OvStack stack_{};
  bool haveStack_ = false;
  OvStackItem holder_{};
  std::vector<std::string> items_;
  INT selected_ = -1;
  bool beeped_ = false;
};

// The engine dialogs that EditType and EditInstance run through the view services: a window shows
// the dialog of the same template over the type (or the stack and holder) that each carries.
class CEnumTypeDialog final : public EngineDialog {
 public:
  static constexpr int kTemplate = 152;
  CEnumTypeDialog(FStaticEnumType* type, bool flagsMode) : type_(type), flagsMode_(flagsMode) {}
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return EnumTypePresenter::kCaption; }
  void Open() override {}
  void Command(int id) override { End(id == kIdOk ? kIdOk : kIdCancel); }
  FStaticEnumType* Type() const { return type_; }
  bool FlagsMode() const { return flagsMode_; }

 private:
  FStaticEnumType* type_;
  bool flagsMode_;
};

class CSelectElementDialog final : public EngineDialog {
 public:
  static constexpr int kTemplate = 153;
  CSelectElementDialog(OvStack* stack, OvStackItem* holder, bool flagsMode)
      : stack_(stack), holder_(holder), flagsMode_(flagsMode) {}
  int TemplateId() const override { return kTemplate; }
  const char* Caption() const override { return SelectElementPresenter::kCaption; }
  void Open() override {}
  void Command(int id) override { End(id == kIdOk ? kIdOk : kIdCancel); }
  OvStack* Stack() const { return stack_; }
  OvStackItem* Holder() const { return holder_; }
  bool FlagsMode() const { return flagsMode_; }

 private:
  OvStack* stack_;
  OvStackItem* holder_;
  bool flagsMode_;
};

// The static enumeration's drop-down over a list cell: the element names, the current one chosen.
class CEnumDropDown final : public InPlaceListDialog {
 public:
  CEnumDropDown(OvStack* stack, OvStackItem* holder, DWORD_PTR cellRect, DWORD_PTR controlId)
      : InPlaceListDialog(cellRect, controlId), presenter_(stack, holder) {}
  void Open() override;
  void Command(int id) override;

 private:
  EnumDropDownPresenter presenter_;
};

}  // namespace qm::objdb::engine

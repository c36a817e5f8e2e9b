// The rows of the property and parameter lists.
#include "objdb/views/models/list_rows.h"

#include "objdb/views/models/engine_access.h"

#include "objdb/engine/messages.h"
#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"

#include <cstdio>

namespace qm::objdb::views {

namespace {

constexpr DWORD kEditDialog = 2;
constexpr DWORD kValueControlId = 1012;

// The value's text as its type writes it, or nothing when the type cannot.
std::optional<std::string> TextOf(IFType* type, OvStack* path, IFPropertyDesc* property, OvValue value) {
  // No value means the type is absent or refused, which differs from a valid empty text; each
  // caller puts its own replacement in that case.
  if (!type) return std::nullopt;
  OvStackItem item{property, value, -1, 0, 0};
  std::string text;
  if (FAILED(type->ValueToString(path, &item, &text, 0))) return std::nullopt;
  return text;
}

}  // namespace

com::ComPtr<IFPropertyFolder> PropertyFolderOf(IFType* type) {
  com::ComPtr<IUnknown> collection;
  if (!type || FAILED(type->GetCollection(2, &collection, 0, 0)) || !collection) return {};
  com::ComPtr<IFPropertyFolder> folder;
  if (FAILED(collection->QueryInterface(IID_IFPropertyFolder, reinterpret_cast<void**>(folder.GetAddressOf()))))
    return {};
  return folder;
}

std::vector<com::ComPtr<IFPropertyDesc>> PropertiesOf(IFPropertyFolder* folder) {
  std::vector<com::ComPtr<IFPropertyDesc>> properties;
  com::ComPtr<IFEnumItems> items;
  if (!folder || FAILED(folder->EnumProperties(&items)) || !items) return properties;
  IUnknown* item = nullptr;
  while (items->Next(1, &item, nullptr) == S_OK) {
    // The reference is adopted before anything else, so it is released on every way out of the
    // loop body, including for items that are not properties.
    com::ComPtr<IUnknown> taken = com::ComPtr<IUnknown>::Adopt(item);
    if (!item) continue;
    com::ComPtr<IFPropertyDesc> property;
    if (SUCCEEDED(item->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(property.GetAddressOf()))))
      properties.push_back(std::move(property));
  }
  return properties;
}

std::string ValueTypeName(IFPropertyDesc* property, const char* missing) {
  IFTypeDescRecord* record = property ? property->GetValueTypeDesc() : nullptr;
  const char* name = record ? record->GetName() : nullptr;
  return name ? name : missing;
}

// ---- Property list --------------------------------------------------------------------------------

void PropertyRows::AttachType(IFType* type, IFPropertyDesc* property) {
  // A given property is both the row to select and the source of the type. With source_ null,
  // MakeWorkingPath roots a path at that type.
  select_ = property;
  type_ = property ? property->GetType() : type;
  source_ = nullptr;
  resolved_ = 0;
}

// The list shows the members of the value at the path's end: the type of the top item's object
// when it resolves, else the root's type. source_ is the caller's own path, not a copy, so it must
// live as long as fills and edits can happen.
void PropertyRows::AttachPath(OvStack* path, OvStackItem* item) {
  source_ = path;
  select_ = item ? item->object : nullptr;
  type_ = path ? path->root : nullptr;
  if (path && path->count > 0 && path->top && path->top->object) {
    com::ComPtr<IFTypeDescRecord> record;
    if (SUCCEEDED(path->top->object->GetTypeRef(path, &record)) && record) type_ = record->GetType();
  }
  resolved_ = item ? item->valueNo : 0;
}

// Prepares a private path, so reading and editing never work on the caller's stack directly. After
// true, the caller must call ClearWorkingPath with the same stack, since rootValue_ is shared
// between the two; after false there is nothing to clear.
bool PropertyRows::MakeWorkingPath(OvStack* work) {
  *work = OvStack{};
  rootValue_ = 0;
  if (source_) return SUCCEEDED(ovobj::ovCopyStack(source_, work));
  if (!type_) return false;
  // A path rooted at the type reads its default values.
  if (FAILED(type_->GetDefaultValue(&rootValue_))) rootValue_ = 0;
  return SUCCEEDED(ovobj::ovInitStack(work, type_, 1, rootValue_));
}

void PropertyRows::ClearWorkingPath(OvStack* work) {
  ovobj::ovClearStack(work);
  // The root value is freed only when it was obtained here, for a path rooted at an Inline type.
  // The stack is cleared first because it was built on that value.
  if (!source_ && type_ && (type_->GetFlags() & OvTypeFlags::Inline) && rootValue_) {
    OvStackItem item{nullptr, rootValue_, -1, 0, 0};
    type_->FreeValue(nullptr, &item);
  }
  rootValue_ = 0;
}

// Returns 0 only when the type has no property folder, and then the old rows stay. If just the
// working path fails, the properties are still listed, each with kCellError as its value.
BOOL PropertyRows::FillProperties() {
  OvStack work{};
  const bool haveWork = MakeWorkingPath(&work);
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type_);
  if (!folder) {
    if (haveWork) ClearWorkingPath(&work);
    return 0;
  }
  OvStack* path = haveWork ? &work : nullptr;
  rows_.clear();
  int selected = -1;
  for (const com::ComPtr<IFPropertyDesc>& held : PropertiesOf(folder.Get())) {
    IFPropertyDesc* property = held.Get();
    const DWORD flags = property->GetFlags();
    // Methods are left out, so a row number is not the property's position in the folder.
    if (flags & OvPropFlags::MethodMember) continue;
    OvValue value = 0;
    const HRESULT got = path ? property->GetValue(path, &value, -1, resolved_) : E_FAIL;
    IFType* valueType = property->GetType();
    std::string text;
    if (FAILED(got) || !valueType)
      text = kCellError;
    else if (!value)
      text = kCellUninitialized;
    else
      text = TextOf(valueType, path, property, value).value_or(std::string());
    // The value is released on the path it was read from, and only after its text has been made.
    if (SUCCEEDED(got) && value) property->ReleaseValue(path, value);
    std::string flagText;
    ovobj::ovPropFlagsToString(flags, &flagText);
    const char* name = property->GetName();
    rows_.push_back(
        {{name ? name : "", std::move(text), ValueTypeName(property, kCellUnknown), std::move(flagText)}, property});
    if (property == select_) selected = static_cast<int>(rows_.size()) - 1;
  }
  // The selected property's row wins, otherwise row 0. With no rows at all, currentRow_ keeps its
  // former number, so it can lie outside the list.
  currentRow_ = selected >= 0 ? selected : (rows_.empty() ? currentRow_ : 0);
  if (haveWork) ClearWorkingPath(&work);
  return 1;
}

// Reads the value afresh on its own path instead of using the row's text, and hands it to the
// type's editor. A value of 0 opens no editor.
void PropertyRows::EditRowValue(int row, OvWindow window) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  IFPropertyDesc* property = rows_[row].property;
  if (!property) return;
  OvStack work{};
  if (!MakeWorkingPath(&work)) return;
  com::ComPtr<IFTypeDescRecord> record;
  OvValue value = 0;
  if (SUCCEEDED(property->GetTypeRef(&work, &record)) && record &&
      SUCCEEDED(property->GetValueDirect(&work, &value, -1, 0)) && value) {
    com::ComPtr<IFEdit> edit;
    IFType* type = record->GetType();
    if (type && SUCCEEDED(type->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()))) && edit) {
      OvStackItem item{property, value, -1, 0, 0};
      DWORD_PTR answer = 0;
      edit->EditInstance(&work, &item, window, 0, kEditDialog, kValueControlId, &answer);
    }
    // The value is given back whether or not an editor was found, and before the working path it
    // needs is cleared.
    property->ReleaseValue(&work, value);
  }
  ClearWorkingPath(&work);
}

// ---- Parameter list -------------------------------------------------------------------------------

void ParameterRows::PathDeleter::operator()(OvStack* stack) const {
  // The stack's contents must go first, since delete frees only the structure itself.
  ovobj::ovClearStack(stack);
  delete stack;
}

ParameterRows::~ParameterRows() {
  // current_ points into a path owned by paths_, so it is dropped before the owners are.
  current_ = nullptr;
  paths_.clear();
}

// Lists the parameters of one property, reading them on a stored path with that property on top.
// It returns 1 on every way out, so an empty rows_ is the only sign that there was nothing to
// list.
BOOL ParameterRows::FillParameters(IFPropertyDesc* property, OvStack* path) {
  rows_.clear();
  property_ = property;
  if (!property) return 1;
  com::ComPtr<IFTypeDescRecord> record;
  IFType* type = nullptr;
  if (SUCCEEDED(property->GetTypeRef(path, &record)) && record) type = record->GetType();
  if (!type || !(type->GetFlags() & OvTypeFlags::Parameter)) return 1;
  const char* name = property->GetName();
  const std::string key = name ? name : "";
  // Paths are kept by property name. A later fill for the same name reuses the stored one and does
  // not look at `path`, until ForgetProperty removes it.
  auto found = paths_.find(key);
  if (found == paths_.end()) {
    OwnedPath made(new OvStack{});
    if (!path || FAILED(ovobj::ovCopyStack(path, made.get()))) {
      // release() takes the stack away from PathDeleter, so ovClearStack is not run on a path that
      // was never copied.
      delete made.release();
      return 1;
    }
    OvValue value = 0;
    property->GetValueDirect(made.get(), &value, -1, 0);
    OvStackItem item{property, value, -1, 0, 0};
    // Without the property's own item the rows would be those of the level above: none are listed.
    if (FAILED(ovobj::ovPushStack(made.get(), &item))) return 1;
    found = paths_.emplace(key, std::move(made)).first;
  }
  // Borrowed from paths_; EditParameter works on this path later, so both ForgetProperty functions
  // must clear it when its entry goes.
  current_ = found->second.get();
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type);
  if (!folder) return 1;
  for (const com::ComPtr<IFPropertyDesc>& held : PropertiesOf(folder.Get())) {
    IFPropertyDesc* parameter = held.Get();
    const DWORD flags = parameter->GetFlags();
    if ((flags & OvPropFlags::LocalStatic) || !(flags & OvPropFlags::Parameter)) continue;
    BOOL constant = TRUE;
    OvValue value = 0;
    IFPropertyDesc* target = nullptr;
    HRESULT got;
    // Deeper than one item, the parameter is read like any value and `constant` stays TRUE, so the
    // indirect column is empty. Otherwise GetParameter tells whether a constant or another
    // property supplies the value.
    if (current_->count > 1)
      got = parameter->GetValue(current_, &value, -1, 0);
    else
      got = parameter->GetParameter(current_, property_, &constant, &value, &target);
    std::string valueText;
    std::string indirectText;
    if (constant) {
      valueText = SUCCEEDED(got) ? TextOf(parameter->GetType(), current_, parameter, value).value_or(kCellError)
                                 : std::string(kCellError);
    } else if (!target) {
      valueText = kCellError;
    } else {
      indirectText = target->GetName() ? target->GetName() : "";
      // The target's value on the path that holds the listed property.
      OvStack holder{};
      if (SUCCEEDED(ovobj::ovCopyStack(current_, &holder))) {
        // The listed property is on top of current_, while the target is read one level up. The
        // pop is done on a copy because current_ must stay whole for the remaining rows and for
        // EditParameter.
        ovobj::ovPopStack(&holder, FALSE);
        OvValue targetValue = 0;
        if (FAILED(target->GetValue(&holder, &targetValue, -1, 0))) {
          valueText = kCellError;
        } else {
          auto text = TextOf(target->GetType(), &holder, target, targetValue);
          if (!text) {
            char hex[32];
            // The fallback shows the raw value, cut to an unsigned int: 26 becomes "0x1A".
            std::snprintf(hex, sizeof(hex), "0x%X", static_cast<unsigned>(targetValue));
            text = hex;
          }
          valueText = *text;
          // The target's value needs the holder path for its release, so this comes before the
          // path is cleared.
          if (targetValue) target->ReleaseValue(&holder, targetValue);
        }
        ovobj::ovClearStack(&holder);
      } else {
        valueText = kCellError;
      }
    }
    // Both results of the read are given back only now, after the texts were built from them.
    if (SUCCEEDED(got) && value) parameter->ReleaseValue(current_, value);
    if (target) target->Release();
    const char* parameterName = parameter->GetName();
    rows_.push_back({{parameterName ? parameterName : "", ValueTypeName(parameter, kCellUnknown), std::move(valueText),
                      std::move(indirectText)},
                     parameter});
  }
  return 1;
}

// Answers 2 when nothing could be run or the dialog did not end with 1. After an accepted dialog
// the answer is 1, even if the choice was refused or the text could not be converted.
int ParameterRows::EditParameter(IFPropertyDesc* parameter, const ParamDialogRunner& run) {
  if (!parameter || !current_ || !run) return 2;
  ParamChoice choice;
  if (run(current_, parameter, property_, &choice) != 1) return 2;
  if (choice.mode == 1) {
    if (parameter->GetFlags() & OvPropFlags::Pointer) {
      // Refused before anything is read, so there is no value or target to give back on this way
      // out.
      engine::ReportMessage(current_->root, "Warning: Pointer parameter cannot be a constant.");
      return 1;
    }
    BOOL constant = TRUE;
    OvValue value = 0;
    IFPropertyDesc* target = nullptr;
    const HRESULT got = parameter->GetParameter(current_, property_, &constant, &value, &target);
    if (FAILED(got)) value = 0;
    IFType* type = parameter->GetType();
    OvStackItem item{parameter, value, -1, 0, 0};
    // With no present value, StringToValue is asked to make one; otherwise it writes into the
    // value just read. Only a value made here may be freed below.
    const bool made = value == 0;
    if (type && SUCCEEDED(type->StringToValue(current_, &item, choice.text.c_str(), made ? TRUE : FALSE, 0))) {
      const bool inside = current_->count > 1;
      // This must match the way FillParameters reads: an ordinary value deeper than one item,
      // otherwise a constant parameter of property_ with no target.
      if (inside)
        parameter->SetValue(current_, item.data, -1, 0, TRUE);
      else
        parameter->SetParameter(current_, property_, TRUE, item.data, nullptr);
      // A value made here was copied (SetValue copies, an Inline slot takes its bytes) unless a
      // stored slot took the value itself.
      if (made && item.data && (inside || (parameter->GetFlags() & OvPropFlags::Inline)))
        type->FreeValue(current_, &item);
    }
    // A non-zero `value` means none was made, so this release and the FreeValue above never both
    // run.
    if (SUCCEEDED(got) && value) parameter->ReleaseValue(current_, value);
    if (target) target->Release();
  } else if (choice.target && current_->count < 2) {
    // Binding to another property is possible only where FillParameters would read it with
    // GetParameter, hence the limit of fewer than two items.
    parameter->SetParameter(current_, property_, FALSE, 0, choice.target.Get());
  }
  return 1;
}

void ParameterRows::ForgetProperty(const char* name) {
  // The current path is dropped whatever the name, even a null one, so EditParameter answers 2
  // until the next fill sets it.
  current_ = nullptr;
  if (name) paths_.erase(name);
}

void ParameterRows::ForgetProperty(IFPropertyDesc* property) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    OvStack* kept = it->second.get();
    // FillParameters pushed the property as the top item, so the path is found by identity,
    // whatever name it is stored under. current_ is cleared only if its own path is the one
    // erased.
    if (kept->top && kept->top->object == property) {
      if (kept == current_) current_ = nullptr;
      it = paths_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qm::objdb::views

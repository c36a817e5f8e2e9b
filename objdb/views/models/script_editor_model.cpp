// The script editor's model.
#include "objdb/views/models/script_editor_model.h"

#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/models/engine_access.h"
#include "objdb/views/models/script_text.h"
#include "objdb/views/models/value_editors_model.h"
#include "platform/com/core/task_mem.h"

#include <cstdio>
#include <cstring>

namespace qm::objdb::views {

namespace {

char* TaskCopy(const std::string& text) {
  auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

std::string LineNumberText(int firstVisible, int visible, int count) {
  std::string text;
  if (firstVisible < 0) firstVisible = 0;
  const int last = std::min(count, firstVisible + std::max(visible, 0));
  for (int line = firstVisible + 1; line <= last; ++line) text += std::to_string(line) + "\n";
  return text;
}

std::string OverrideBody(const std::string& name) {
  return name + " = Base." + name;
}

ScriptEditModel::ScriptEditModel(OvStack* path, OvStackItem* item, char* body, IFTypeDescRecord* returnType, DWORD kind,
                                 char* arguments)
    : bodyText_(body), arguments_(arguments), returnType_(returnType), kind_(kind) {
  copied_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
  if (item) item_ = *item;
  if (item_.object) item_.object->AddRef();
}

ScriptEditModel::~ScriptEditModel() {
  CoTaskMemFree(bodyText_);
  CoTaskMemFree(arguments_);
  CoTaskMemFree(newBody_);
  CoTaskMemFree(newArguments_);
  if (item_.object) item_.object->Release();
  if (copied_) ovobj::ovClearStack(&path_);
}

const char* ScriptEditModel::Name() const {
  const char* name = item_.object ? item_.object->GetName() : nullptr;
  return name ? name : "";
}

IFType* ScriptEditModel::ContextType() {
  return ContainingType(copied_ ? &path_ : nullptr);
}

void ScriptEditModel::Load() {
  if (kind_ < kScriptKindVBScript || kind_ > kScriptKindDll) kind_ = kScriptKindVBScript;
  flags_ = 0;
  if (item_.object &&
      FAILED(item_.object->GetValueStatus(copied_ ? &path_ : nullptr, &flags_, item_.element, item_.valueNo)))
    flags_ = 0;
  bodyText_ = NormalizeTaskText(bodyText_);
  original_ = bodyText_ ? bodyText_ : "";
  body_ = original_;
  if (item_.object) {
    char caption[256];
    std::snprintf(caption, sizeof caption, "Edit Script: %s", Name());
    caption_ = caption;
  }
  // A method of the same name in the base type: this one overrides or inherits it.
  button_ = OverrideButton::Hidden;
  inherits_ = false;
  IFType* owner = item_.object ? item_.object->GetOwner() : nullptr;
  IFTypeDescRecord* base = owner ? owner->GetBaseType() : nullptr;
  if (!base || !base->GetType()) return;
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(base->GetType());
  if (!folder || folder->FindByName(Name()) < 0) return;
  inherits_ = true;
  if (flags_ & OvValueFlags::Default) button_ = OverrideButton::Override;
}

void ScriptEditModel::SetKind(DWORD kind) {
  if (kind == kind_ || inherits_) return;
  kind_ = kind;
  body_ = kind == kScriptKindDll ? kDllBodyText : "";
}

void ScriptEditModel::ToggleOverride() {
  if (button_ == OverrideButton::Override) {
    button_ = OverrideButton::RemoveOverride;
    flags_ &= ~static_cast<DWORD>(OvValueFlags::Default);
    body_ = OverrideBody(Name());
  } else if (button_ == OverrideButton::RemoveOverride) {
    button_ = OverrideButton::Override;
    flags_ |= OvValueFlags::Default;
    body_ = original_;
  }
}

ScriptOk ScriptEditModel::CheckOk() {
  if (!inherits_ || !item_.object) return ScriptOk::Accept;
  DWORD stored = 0;
  if (FAILED(item_.object->GetValueStatus(copied_ ? &path_ : nullptr, &stored, 0, 0))) stored = 0;
  if (!(stored & OvValueFlags::Default)) return ScriptOk::Accept;
  return (flags_ & OvValueFlags::Default) ? ScriptOk::AsCancelled : ScriptOk::AskOverride;
}

void ScriptEditModel::Accept(const std::string& body, const std::string& arguments, IFTypeDescRecord* chosen) {
  CoTaskMemFree(std::exchange(bodyText_, nullptr));
  CoTaskMemFree(std::exchange(arguments_, nullptr));
  accepted_ = true;
  chosen_ = chosen;
  newBody_ = body.empty() ? nullptr : TaskCopy(body);
  newArguments_ = arguments.empty() ? nullptr : TaskCopy(arguments);
}

char* ScriptEditModel::TakeBody() {
  return std::exchange(newBody_, nullptr);
}

char* ScriptEditModel::TakeArguments() {
  return std::exchange(newArguments_, nullptr);
}

IFTypeDescRecord* ScriptEditModel::TakeChosen() {
  IFTypeDescRecord* chosen = chosen_.Get();
  if (chosen) chosen->AddRef();
  chosen_ = nullptr;
  return chosen;
}

}  // namespace qm::objdb::views

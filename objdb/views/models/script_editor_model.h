// The script editor's model: one method's body, argument list, return type and language, whether
// it overrides its base type's method, and what OK hands back (the engine stores the texts). The
// dialog over it lies in objdb/views/windows/script_editor.h.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "platform/com/core/unknown.h"

#include <string>

namespace qm::objdb::views {

inline constexpr DWORD kScriptKindVBScript = 1;
inline constexpr DWORD kScriptKindJScript = 2;
inline constexpr DWORD kScriptKindDll = 3;
inline constexpr const char* kDllBodyText = "<DLL name, Function name>";
inline constexpr const char* kOverrideText = "Override";
inline constexpr const char* kRemoveOverrideText = "Remove Override";
inline constexpr const char* kOverrideQuestion = "This will cause an override of %s\n\nProceed?\n";

// The line numbers of the body's visible lines: from first + 1 to the last line that shows (at most
// `visible` of them, never past `count`), each followed by a line feed.
std::string LineNumberText(int firstVisible, int visible, int count);
// The body that overriding starts with: "Name = Base.Name".
std::string OverrideBody(const std::string& name);

// The state of the override button.
enum class OverrideButton { Hidden, Override, RemoveOverride };

// What OK comes to.
enum class ScriptOk { Accept, AskOverride, AsCancelled };

class ScriptEditModel {
 public:
  // Takes the two task-allocated texts (either may be null); they are freed when the model goes
  // unless Accept handed them on.
  ScriptEditModel(OvStack* path, OvStackItem* item, char* body, IFTypeDescRecord* returnType, DWORD kind,
                  char* arguments);
  ~ScriptEditModel();
  ScriptEditModel(const ScriptEditModel&) = delete;
  ScriptEditModel& operator=(const ScriptEditModel&) = delete;

  // Reads the flags, normalises the body's line breaks and decides about overriding.
  void Load();
  IFType* ContextType();
  IFTypeDescRecord* ReturnType() const { return returnType_.Get(); }
  const std::string& Caption() const { return caption_; }
  DWORD Kind() const { return kind_; }
  // The body as the dialog was opened with it (CR LF line breaks) and as it is now.
  std::string OriginalBody() const { return original_; }
  const std::string& Body() const { return body_; }
  void SetBody(std::string body) { body_ = std::move(body); }
  std::string Arguments() const { return arguments_ ? arguments_ : ""; }
  // The base type has a method of this name: language and return type are the base's.
  bool Inherits() const { return inherits_; }
  OverrideButton Button() const { return button_; }
  bool BodyEnabled() const { return button_ != OverrideButton::Override; }
  DWORD Flags() const { return flags_; }

  // A language button: a new kind empties the body ("C" puts the DLL template in it).
  void SetKind(DWORD kind);
  // The override button.
  void ToggleOverride();
  // OK, before anything is accepted.
  ScriptOk CheckOk();
  // Accepts the body, arguments and chosen return type (empty texts are absent).
  void Accept(const std::string& body, const std::string& arguments, IFTypeDescRecord* chosen);
  bool Accepted() const { return accepted_; }
  // After Accept: the new texts (task-allocated, the caller's from here on) and the chosen type.
  char* TakeBody();
  char* TakeArguments();
  IFTypeDescRecord* TakeChosen();
  const char* Name() const;

 private:
  OvStack path_{};
  bool copied_ = false;
  OvStackItem item_{};
  char* bodyText_;
  char* arguments_;
  com::ComPtr<IFTypeDescRecord> returnType_;
  com::ComPtr<IFTypeDescRecord> chosen_;
  DWORD kind_;
  DWORD flags_ = 0;
  std::string caption_ = "Edit Script";
  std::string original_;
  std::string body_;
  bool inherits_ = false;
  OverrideButton button_ = OverrideButton::Hidden;
  bool accepted_ = false;
  char* newBody_ = nullptr;
  char* newArguments_ = nullptr;
};

}  // namespace qm::objdb::views

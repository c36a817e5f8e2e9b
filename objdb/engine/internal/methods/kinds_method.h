// The method kinds: types whose value is computed by running code. A method type (VBScript,
// JScript or a function of a user's shared library) lives in a type palette and is called by name
// on the instances of the palette's owner, or stepped through on a path; its system properties are
// `ReturnType`, and `Script` or `FunctionName`; its other properties are its parameters. The
// Method type is the other form: a property of type "Method" holds a method text (return type,
// language, parameter declaration, body) that runs when the property is called.
#pragma once

#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/internal/methods/method_inst.h"
#include "objdb/engine/internal/types/type_levels.h"

#include <functional>
#include <memory>
#include <string>

namespace qm::objdb::engine {

class FMethodType : public FValueType {
 public:
  FMethodType(IFType* root, MethodLanguage language);

  HRESULT GetDefaultValue(OvValue* out) override;
  // A method keeps no value of its own: its values are the results of its calls.
  HRESULT NewValue(OvStack* stack, OvStackItem* item) override;
  HRESULT FreeValue(OvStack*, OvStackItem*) override { return S_OK; }
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override;
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT InvokePut(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_FAIL;
  }
  HRESULT GetVarType(VARTYPE* out) override;
  HRESULT OnPropertySet(DWORD flag, OvValue data) override;
  HRESULT ResolveMember(OvStack* stack, const char* name, const char** end, DWORD flag) override;
  HRESULT GetClassID(CLSID* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT InitDefaultValue(IStorage* storage) override;
  HRESULT SavePropertyDescs(IStream* stream) override;
  HRESULT Close() override;
  DWORD GetExtraSize() override { return 0; }
  HRESULT CheckPropertyAdd(const char* name, DWORD flags) override;

  MethodLanguage Language() const { return language_; }
  // The `Script` or `FunctionName` text, the `ReturnType` record (referenced; null when not set)
  // and the declaration made of the `Parameter` properties in their order ("type name, ...").
  std::string MethodText();
  com::ComPtr<IFTypeDescRecord> ReturnRecord();
  std::string Declaration();
  // Runs the method once for the item.
  [[nodiscard]] HRESULT Call(OvStack* stack, OvStackItem* item, OvValue* outValue, DISPPARAMS* params, VARIANT* result);
  // Frees the library a DLL-function method keeps loaded.
  void FreeLibrary() { libraries_.FreeAll(); }

 protected:
  ~FMethodType() override;
  HRESULT QueryFace(REFIID iid, void** out) override;
  const char* TextPropertyName() const;

 private:
  struct PropertyFace;
  IFPropertyDesc* FindOwn(const char* name);
  MethodLanguage language_;
  std::unique_ptr<PropertyFace> propertyFace_;
  MethodLibraryCache libraries_;  // a DLL-function method's own library
};

class FVBScriptType : public FMethodType {
 public:
  explicit FVBScriptType(IFType* root) : FMethodType(root, MethodLanguage::VBScript) {}
};

class FJavaScriptType : public FMethodType {
 public:
  explicit FJavaScriptType(IFType* root) : FMethodType(root, MethodLanguage::JScript) {}
};

class FCFunctionType : public FMethodType {
 public:
  explicit FCFunctionType(IFType* root) : FMethodType(root, MethodLanguage::CFunction) {}
};

// The parts of a method text.
struct MethodText {
  IFTypeDescRecord* returnType = nullptr;  // referenced by the holder of the struct
  std::string returnTypeName;
  DWORD kind = 0;  // 1 VBScript, 2 JScript, 3 DLL function
  std::string declaration;
  std::string body;
  ~MethodText() {
    if (returnType) returnType->Release();
  }
};

// The system type "Method".
class FScriptType : public FLongStringType {
 public:
  explicit FScriptType(IFType* root, DWORD extraFlags = 0);
  bool TextIsStoredWord() const override { return true; }

  HRESULT Close() override;
  HRESULT FreeValue(OvStack* stack, OvStackItem* item) override;
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;
  HRESULT ResolveMember(OvStack* stack, const char* name, const char** end, DWORD flag) override;
  HRESULT GetClassID(CLSID* out) override;
  HRESULT EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) override;
  HRESULT EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                       DWORD_PTR* out) override;
  HRESULT Init() override;
  IUnknown* CreatePropertyFolder() override;
  HRESULT CheckPropertyAdd(const char* name, DWORD flags) override;

  // The method text of the item's property (inherited texts from the base types).
  [[nodiscard]] HRESULT ReadMethodText(OvStack* stack, OvStackItem* item, std::string* text);
  [[nodiscard]] HRESULT ParseMethodText(OvStack* stack, OvStackItem* item, MethodText* parts);
  [[nodiscard]] HRESULT UpdateMethodValue(OvStack* stack, OvStackItem* item, const std::string& body,
                                          IFTypeDescRecord* returnType, DWORD kind, const char* declaration);
  // Runs the item's method once.
  [[nodiscard]] HRESULT Call(OvStack* stack, OvStackItem* item, OvValue* outValue, DISPPARAMS* params, VARIANT* result);
  [[nodiscard]] HRESULT GetScriptText(OvStack* stack, OvStackItem* item, BSTR* text);
  [[nodiscard]] HRESULT SetScriptText(OvStack* stack, OvStackItem* item, BSTR text);
  bool HoldsLibrary(OvStack* stack, OvStackItem* item);

 protected:
  ~FScriptType() override;
  HRESULT QueryFace(REFIID iid, void** out) override;

 private:
  struct PropertyFace;
  struct ScriptTextFace;
  // The value word of the item's property on a path rooted at its owner, with that owner's document.
  [[nodiscard]] HRESULT ValueWord(OvStackItem* item, OvValue* word, DWORD* docId, IFPropertyDesc** holder);
  unsigned long long CacheKey(OvStackItem* item);
  std::unique_ptr<PropertyFace> propertyFace_;
  std::unique_ptr<ScriptTextFace> scriptTextFace_;
  MethodLibraryCache dllCache_;
};

// The path step through a method: the top item is replaced by the method's result value.
[[nodiscard]] HRESULT StepThroughMethod(
    OvStack* stack, IFType* reporter,
    const std::function<HRESULT(OvStack*, OvStackItem*, OvValue*, IFTypeDescRecord**)>& run);

}  // namespace qm::objdb::engine

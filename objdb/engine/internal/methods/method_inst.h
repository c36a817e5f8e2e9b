// Method instances: one call of a method. An instance binds `this` (the object the method belongs
// to), `base`, the call's arguments under the declared parameter names and the return value (the
// method's own name), runs the code once and goes. Script methods run in a new script engine per
// call, with the instance as the object whose members bare names reach; DLL-function methods call
// a function of a user's shared library with the instance's IDispatch.
#pragma once

#include "objdb/engine/internal/values/instance.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::script {
class ScriptEngine;
}

namespace qm::objdb::engine {

enum class MethodLanguage { None, VBScript, JScript, CFunction };

// The names a method instance answers itself.
inline constexpr DISPID kDispThis = -802;
inline constexpr DISPID kDispBase = 0xEFFF;
inline constexpr DISPID kDispOwnName = 0xEFFE;
inline constexpr DISPID kDispThisObjectBase = 3000;
// The object's negative DISPIDs (DISPID_NEWENUM and the like) would land among the parameters at
// + 3000: the k-th one the instance meets answers kDispThisObjectNegative - k instead.
inline constexpr DISPID kDispThisObjectNegative = -0x10000;

// What one outermost method call and the calls it makes may use, from the settings key HKLM
// "SOFTWARE\Tessomar\Tessomar Quillory": "MethodTimeout" (REG_DWORD, seconds; 0 for no limit) and
// "MethodMemoryLimit" (REG_DWORD, megabytes one script engine may hold). Without them, what a
// server page gets: 90 seconds and 64 MB. A script past its time ends with script::kScriptTimedOut.
struct MethodLimits {
  std::chrono::milliseconds time = std::chrono::seconds(90);
  std::size_t memory = 64u << 20;
};
MethodLimits ReadMethodLimits();

// Method calls nest at most this deep on a thread (and only while stack is left for another
// engine); a deeper call is refused with kMethodOutOfStack, the script engines' "Out of stack
// space" (error 28).
inline constexpr int kMaxMethodDepth = 200;
inline constexpr HRESULT kMethodOutOfStack = com::HresultOf(0x800A001C);

// A loaded user library (a dlopen handle).
class MethodLibraryCache {
 public:
  MethodLibraryCache() = default;
  MethodLibraryCache(const MethodLibraryCache&) = delete;
  MethodLibraryCache& operator=(const MethodLibraryCache&) = delete;
  ~MethodLibraryCache() { FreeAll(); }
  // The handle kept for `key` when it was loaded under `name`; else the library named `name`
  // loaded and kept in place of the old one; null when it cannot be loaded (the cache then stays as
  // it was; `refused` says why when the library lies outside the allowed folders).
  void* Load(unsigned long long key, const std::string& name, std::string* refused = nullptr);
  void Free(unsigned long long key);
  void FreeAll();
  bool Holds(unsigned long long key) const { return handles_.count(key) != 0; }

 private:
  struct Loaded {
    void* handle = nullptr;
    std::string name;
  };
  std::map<unsigned long long, Loaded> handles_;
};

// The folders method libraries are loaded from: those of the setting HKLM
// "SOFTWARE\Tessomar\Tessomar Quillory" "PluginPath" (absolute folders separated by ";"), else the
// installation folder (the one the engine was loaded from). Canonical paths.
std::vector<std::string> MethodLibraryFolders();
// The two sources of that list: the setting's folders (nothing when the setting is absent) and the
// installation folder (empty when it cannot be had). Canonical paths.
std::optional<std::vector<std::string>> PluginPathFolders();
std::string InstallationFolder();

// Where a library name leads: an absolute path as it is, when its folder is an allowed one (else
// nothing, with the reason in `refused`); otherwise the file name in the allowed folders. "x.dll" is
// also tried as "x.so" and "libx.so". Never the document's folder, the current folder or the
// loader's search path. Empty when no file is found.
std::string FindMethodLibrary(const std::string& name, std::string* refused = nullptr);

class FMethodInst : public FInstance {
 public:
  FMethodInst(MethodLanguage language, OvStack* path, OvStackItem* item, IFType* type, std::string text,
              IFTypeDescRecord* returnType, const char* declaration, MethodLibraryCache* cache, unsigned long long key);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override;

  // One run: the result goes to `result` (when given) and, converted into a new value of the return
  // type, to `outValue` (when given).
  [[nodiscard]] HRESULT Run(OvValue* outValue, DISPPARAMS* params, VARIANT* result);
  // Ends the script engine, which drops what it holds of the instance.
  void CloseEngine();
  const std::string& GetText() const { return text_; }
  IDispatch* ThisObject() const { return thisObject_; }
  std::string MethodName() const;

 protected:
  ~FMethodInst() override;
  [[nodiscard]] HRESULT RunCounted(OvValue* outValue, DISPPARAMS* params, VARIANT* result);

 private:
  struct Parameter {
    std::string typeWord;
    std::string name;
    VARIANT* argument = nullptr;
  };
  [[nodiscard]] HRESULT BindThis(OvStack* path);
  [[nodiscard]] HRESULT BindParameters(DISPPARAMS* params);
  [[nodiscard]] HRESULT RunScript(VARIANT* result);
  [[nodiscard]] HRESULT RunFunction();
  [[nodiscard]] HRESULT CallTypedFunction(void* symbol, const std::string& function, const std::string& form);
  [[nodiscard]] HRESULT MakeBase(VARIANT* result);
  [[nodiscard]] HRESULT InvokeName(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excepInfo, UINT* argErr);
  [[nodiscard]] HRESULT StoreReturnValue(const VARIANT& value, OvValue* outValue);

  MethodLanguage language_;
  std::deque<std::string> accessedNames_;
  IDispatch* thisObject_ = nullptr;  // one reference
  VARIANT* result_ = nullptr;
  std::string text_;
  std::string declaration_;
  bool hasDeclaration_ = false;
  IFTypeDescRecord* returnType_ = nullptr;  // one reference
  std::vector<Parameter> parameters_;
  std::vector<DISPID> negativeIds_;  // thisObject's negative DISPIDs met, in order
  std::unique_ptr<script::ScriptEngine> engine_;
  std::size_t engineMemory_ = 0;                    // the memory limit engine_ was made with
  std::chrono::steady_clock::time_point runStart_;  // of the engine's current run
  HRESULT lastNameError_ = S_OK;                    // the last failure a name answered the code during the run
  MethodLibraryCache* cache_ = nullptr;
  unsigned long long cacheKey_ = 0;
};

// Script method texts are compiled once: the compiled form is kept by the text (with its language
// and method name), for every later call's new engine; nothing else of a call is kept. At most
// kMaxCompiledMethodTexts are kept, taking at most kMaxCompiledMethodBytes together (their texts
// and compiled forms, as the engines estimate them), the oldest going first. A text whose
// compiled form alone takes more is compiled again for each call instead of being kept.
inline constexpr std::size_t kMaxCompiledMethodTexts = 256;
inline constexpr std::size_t kMaxCompiledMethodBytes = 32u << 20;
void ClearCompiledMethodTexts();
std::size_t CompiledMethodTextCount();
std::size_t CompiledMethodTextBytes();
// The byte bound in force (kMaxCompiledMethodBytes until changed), for tests; answers the previous
// one. Lowering it lets older texts go at the next compile.
std::size_t SetCompiledMethodByteLimit(std::size_t bytes);

// Makes a method instance and answers it with one reference in `*out`.
[[nodiscard]] HRESULT NewMethodInstance(MethodLanguage language, OvStack* path, OvStackItem* item, IFType* type,
                                        const std::string& text, IFTypeDescRecord* returnType, const char* declaration,
                                        MethodLibraryCache* cache, unsigned long long key, FMethodInst** out);

// Makes the instance, runs it once and lets it go: the common call of the method kinds.
[[nodiscard]] HRESULT RunMethodOnce(MethodLanguage language, OvStack* path, OvStackItem* item, IFType* type,
                                    const std::string& text, IFTypeDescRecord* returnType, const char* declaration,
                                    MethodLibraryCache* cache, unsigned long long key, OvValue* outValue,
                                    DISPPARAMS* params, VARIANT* result);

}  // namespace qm::objdb::engine

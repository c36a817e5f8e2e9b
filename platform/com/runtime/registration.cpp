// The standard registry keys of an in-process class under HKEY_CLASSES_ROOT.
#include "platform/com/runtime/registration.h"

#include "platform/registry/registry.h"

namespace qm::com {

// Writes and removes the registry entries that let a class be found by CLSID or ProgID.
// RegisterInprocClass expands the module token in the texts, fills the class key and its subkeys,
// then writes the ProgID keys that point back at it; the first failure ends the run and keys
// already written stay. UnregisterInprocClass goes the other way round: ProgIDs first, the class
// key last. Registry errors reach the caller as SELFREG_E_CLASS.
std::string QmReplaceModuleToken(const std::string& text, const std::string& path);  // class_factory.cpp

namespace {
using qm::registry::Hive;
using qm::registry::Key;

// Creates path and sets its default value; an empty optional value leaves the key without one.
HRESULT SetDefault(const std::string& path, const std::string* value) {
  auto key = Key::create(Hive::ClassesRoot, path);
  if (!key) return SELFREG_E_CLASS;
  // A null pointer means no default value, while a pointer to an empty string still writes one.
  if (value) {
    LSTATUS s = key->setString("", *value);
    if (s != ERROR_SUCCESS) return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT RegisterProgId(const std::string& progId, const std::string& description, const std::string& clsidText,
                       const std::string* curVer) {
  HRESULT hr = SetDefault(progId, &description);
  if (SUCCEEDED(hr)) hr = SetDefault(progId + "\\CLSID", &clsidText);
  if (SUCCEEDED(hr) && curVer) hr = SetDefault(progId + "\\CurVer", curVer);
  return hr;
}

// Removes a ProgID key when its CLSID names this class (another class's ProgID stays).
void RemoveProgId(const std::string& progId, const std::string& clsidText) {
  // Empty means the class has no such ProgID, so there is no key to look at.
  if (progId.empty()) return;
  auto clsid = qm::registry::readString(Hive::ClassesRoot, progId + "\\CLSID", "");
  // Compares parsed GUIDs rather than their text. A CLSID that is missing or does not parse leaves
  // the key in place.
  if (clsid && ParseGuid(*clsid) && ParseGuid(clsidText) && *ParseGuid(*clsid) == *ParseGuid(clsidText))
    qm::registry::deleteKeyTree(Hive::ClassesRoot, progId);
}
}  // namespace

HRESULT RegisterInprocClass(const ClassRegistrationInfo& info, const std::string& libraryPath) {
  const std::string clsidText = GuidToString(info.clsid);
  const std::string base = "CLSID\\" + clsidText;
  auto expand = [&](const std::string& text) { return QmReplaceModuleToken(text, libraryPath); };
  const std::string description = expand(info.description);
  const std::string progId = expand(info.progId);
  const std::string viProgId = expand(info.versionIndependentProgId);

  HRESULT hr = SetDefault(base, &description);
  if (FAILED(hr)) return hr;
  if (!progId.empty() && FAILED(hr = SetDefault(base + "\\ProgID", &progId))) return hr;
  if (!viProgId.empty() && FAILED(hr = SetDefault(base + "\\VersionIndependentProgID", &viProgId))) return hr;
  const std::string server = base + "\\InprocServer32";
  if (FAILED(hr = SetDefault(server, &libraryPath))) return hr;
  if (!info.threadingModel.empty()) {
    if (qm::registry::writeString(Hive::ClassesRoot, server, "ThreadingModel", info.threadingModel) != ERROR_SUCCESS)
      return SELFREG_E_CLASS;
  }
  if (!info.typeLib.empty()) {
    const std::string typeLib = expand(info.typeLib);
    if (FAILED(hr = SetDefault(base + "\\TypeLib", &typeLib))) return hr;
  }
  for (const auto& extra : info.extras) {
    const std::string value = expand(extra.value);
    // An extra without a value still gets its subkey, as a bare marker.
    if (FAILED(hr = SetDefault(base + "\\" + extra.subkey, extra.hasValue ? &value : nullptr))) return hr;
  }
  if (!progId.empty() && FAILED(hr = RegisterProgId(progId, description, clsidText, nullptr))) return hr;
  // CurVer leads from the unversioned name to the versioned one, such as QmTest.ToyCounter to
  // QmTest.ToyCounter.1. Without a versioned name it is left out.
  if (!viProgId.empty() &&
      FAILED(hr = RegisterProgId(viProgId, description, clsidText, progId.empty() ? nullptr : &progId)))
    return hr;
  return S_OK;
}

HRESULT UnregisterInprocClass(const ClassRegistrationInfo& info) {
  const std::string clsidText = GuidToString(info.clsid);
  // ProgIDs first: they are found through the class key when the info does not name them.
  std::string progId = info.progId;
  std::string viProgId = info.versionIndependentProgId;
  const std::string base = "CLSID\\" + clsidText;
  // A missing value becomes an empty name, which RemoveProgId ignores.
  if (progId.empty()) progId = qm::registry::readString(Hive::ClassesRoot, base + "\\ProgID", "").value_or("");
  if (viProgId.empty())
    viProgId = qm::registry::readString(Hive::ClassesRoot, base + "\\VersionIndependentProgID", "").value_or("");
  RemoveProgId(viProgId, clsidText);
  RemoveProgId(progId, clsidText);
  LSTATUS s = qm::registry::deleteKeyTree(Hive::ClassesRoot, base);
  // A class key that is already gone counts as success, so unregistering can be repeated.
  if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return SELFREG_E_CLASS;
  return S_OK;
}

}  // namespace qm::com

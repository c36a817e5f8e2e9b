// A new definition document made through the engine's members.
#include "editor/documents/new_document.h"

#include "objdb/ids.h"
#include "platform/com/runtime/activation.h"

#include <utility>

namespace qm::editor {

// Builds definition documents by calling the engine's own members by name. NewDefinitionDocument
// starts from NewRootDocument, then adds the filter rows, the version type and the root template,
// in that order. The helpers work on the root object they are given and keep no state, so each can
// also be used alone. A failure to create the engine object is thrown as EngineError before any
// type is added.
void AddFilterTypes(const DocumentObject& root) {
  const DocumentObject filters = root.GetObject("addtype", {com::Variant("Filters"), com::Variant("CLSID_ObjType")});
  for (const auto& [name, type] : {std::pair{"propToSet", "String"},
                                   {"matchStr", "String"},
                                   {"valToSet", "String"},
                                   {"priority", "Integer"},
                                   {"uId", "Integer"},
                                   {"filterType", "Integer"},
                                   {"DataField", "String"}})
    filters.Call("addproperty", {com::Variant(name), com::Variant(type)});
  // The order matters: the array type refers to the Filters type made above, and the property on
  // the next line refers to the array type.
  root.Call("AddArrayType", {com::Variant(std::string(kFilterRowsType)), com::Variant("Filters")});
  root.Call("addproperty", {com::Variant("FiltersArray"), com::Variant(std::string(kFilterRowsType))});
}

DocumentType AddRootTemplate(const DocumentObject& root) {
  const DocumentType browser(com::ComPtr<IDispatch>(
      root.GetObject("addtype", {com::Variant("DefaultBrowser"), com::Variant("CLSID_ParamObjType")}).dispatch()));
  for (const auto& [name, type] : {std::pair{"i__type", "Integer"},
                                   {"i__description", "String"},
                                   {"i__icon", "String"},
                                   {"i__lastupd", "DateTime"},
                                   {"i__userAgent", "String"}})
    browser.AddParameter(name, type);
  return browser;
}

// The base for every new document here: the engine object is created, wrapped and initialised, but
// gets no types.
DefinitionDocument NewRootDocument() {
  com::ComPtr<IDispatch> made;
  const HRESULT hr = CoCreateInstance(objdb::CLSID_UserRootObjType, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(made.GetAddressOf()));
  if (FAILED(hr) || !made) {
    // A call that succeeds yet yields no object has no failure code of its own, so E_FAIL stands
    // in and the error number never comes from a success code.
    const std::int32_t number = ErrorNumberOf(FAILED(hr) ? hr : E_FAIL);
    throw EngineError(number, ErrorTextOf(number), "CreateObject");
  }
  DefinitionDocument document(std::move(made));
  const DocumentObject root = document.Root();
  root.Call("Initialize", {com::Variant(1)});
  return document;
}

DefinitionDocument NewDefinitionDocument() {
  DefinitionDocument document = NewRootDocument();
  const DocumentObject root = document.Root();

  AddFilterTypes(root);

  const DocumentType internals(com::ComPtr<IDispatch>(
      root.GetObject("addtype", {com::Variant("Internals"), com::Variant("CLSID_ParamObjType")}).dispatch()));
  for (const char* name : {"BDFMajorVer", "BDFMinorver", "BDFStructure"}) internals.AddParameter(name, "Integer");
  internals.AddParameter("BDFLastUpdate", "DateTime");
  // The parameter must exist before it can take a default, so this follows the loop that adds it.
  internals.SetParamDefValue("BDFStructure", com::Variant(kCurrentStructure));

  AddRootTemplate(root);
  return document;
}

}  // namespace qm::editor

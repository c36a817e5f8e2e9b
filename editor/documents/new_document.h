// A new, empty browser definition document with the structure every definition file has: the row type
// Filters and the document's array of rows FiltersArray, the version type Internals, and the root
// template DefaultBrowser with its internal parameters (i__type, i__description, i__icon, i__lastupd,
// i__userAgent). The engine's document class must be available in the process.
#pragma once

#include "editor/documents/definition_document.h"

namespace qm::editor {

// The structure level the new document's Internals carry (filter rows with type and data field).
inline constexpr int kCurrentStructure = 3;

// Throws EngineError when the engine cannot make the document or one of its types.
DefinitionDocument NewDefinitionDocument();

// Adds the root template DefaultBrowser with its internal properties (i__type, i__description,
// i__icon, i__lastupd, i__userAgent).
DocumentType AddRootTemplate(const DocumentObject& root);

// An empty root document (initialised, no types of its own).
DefinitionDocument NewRootDocument();

// Adds the filter row type Filters (seven columns), its array type and the root's property FiltersArray.
void AddFilterTypes(const DocumentObject& root);

}  // namespace qm::editor

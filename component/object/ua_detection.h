// What Initialize does for a user agent the cache does not know: the first matching browser template,
// its version read from the user agent, the user-agent filters, and the properties derived from
// substrings of the user agent (.NET runtime, Gecko build, container browser, operating system,
// WebKit, device). Pure functions of the definitions and the text; no cache, lock or object state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "component/core/property_records.h"
#include "component/core/template_match.h"
#include "component/state/loaded_definitions.h"

namespace qm::component::object {

// The user agent as Initialize keeps it: its first 999 bytes (never cutting a UTF-8 sequence), up to a
// zero byte; case kept. The cache key, the text versions are read from, and the log line.
std::string userAgentKeyCopy(std::string_view userAgent);
// The same key as a view into `userAgent`.
std::string_view userAgentKey(std::string_view userAgent);

// Builds the matching aids of a set from its core definitions: the template matcher and the literal run
// each user-agent filter needs.
void prepareMatching(state::LoadedDefinitions& definitions);

// The whole answer for a key copy. A user agent that no template matches starts from the defaults.
std::shared_ptr<const core::CPropvalues> detectUserAgent(const state::LoadedDefinitions& definitions,
                                                         std::string_view keyCopy);
// The same answer by the plain walk: every template in order through WildcardMatch, then every filter
// in order, without the precomputed checks. Tests hold the fast path to it.
std::shared_ptr<const core::CPropvalues> detectUserAgentPlain(const state::LoadedDefinitions& definitions,
                                                              std::string_view keyCopy);

// The derivations alone (.NET runtime to device), on a record that already holds the template's values.
void deriveFromUserAgent(core::CPropvalues& record, const core::UserAgentTestCopy& testCopy, std::string_view keyCopy);

// A derivation's value for a built-in property whose template value the file format keeps among the
// record's DynamicProps: set into the field (converted by the property's kind), which is the value every
// reader answers, and which outranks the template's value (see CPropvalues).
void setBuiltinDynamicText(core::CPropvalues& record, std::int32_t id, std::string_view text);
// The field's current value as text.
std::string builtinDynamicText(const core::CPropvalues& record, std::int32_t id);

}  // namespace qm::component::object

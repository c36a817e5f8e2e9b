// The filters of the definitions applied to one record: the user-agent pass (filters of type "UA",
// inside Initialize) and the request pass (types "Cookie", "ENV" and "Cert", over the page's live
// request, once per object). Also SetPropertyFromText, the conversion of a filter's text into a
// property of the record. When each pass runs is the browser object's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "component/core/definitions.h"
#include "component/core/property_records.h"

struct IRequest;

namespace qm::component::object {

// Sets the property `id` of the record from text, converted by the property's kind. Built-in
// properties outside the settable list, and ids the record holds no custom value for, are left alone.
void SetPropertyFromText(core::CPropvalues& record, std::int32_t id, std::string_view text);
// True for the built-in ids SetPropertyFromText writes into the record's own fields.
bool isFilterSettableField(std::int32_t id);

// Every filter of `filters` (UaFilters, in their order) whose condition matches the test copy of the
// user agent sets its property; the last matching one in the list decides. `literals`, when given, holds
// filterRequiredLiteral of each filter's condition: a text without it is passed over without matching.
void applyUserAgentFilters(const std::vector<core::dbFilters>& filters, std::string_view testCopy,
                           core::CPropvalues& record, const std::vector<std::string>* literals = nullptr);

// The longest run of plain characters of a condition before its first character class, between "*", "?"
// and "#": any text the condition matches holds it verbatim.
std::string filterRequiredLiteral(std::string_view condition);

// The request pass over OtherFilters. Reads each cookie, server variable and certificate field the
// filters name (a server variable once per pass). Without a request, or when a collection cannot be
// taken, the pass ends there; what earlier filters set stays.
void applyRequestFilters(const std::vector<core::dbFilters>& filters, IRequest* request, core::CPropvalues& record);

}  // namespace qm::component::object

// The browser object's member table and its access by name: every member of the dual interface as one
// row of the table dispatcher (built from the lists of browser_obj_members.h and the option table), the
// fallbacks for names and ids the table does not hold (custom properties from 600, "Undefined" 9999),
// Item and Path, and the enumeration of the property names (_NewEnum, Count).
#include <array>
#include <vector>

#include "component/object/browser_obj_surface.h"
#include "component/object/definitions_loader.h"
#include "component/object/clienttest_members.h"
#include "component/object/beacon_members.h"
#include "component/object/surface_messages.h"
#include "component/object/translate_members.h"

namespace qm::component::object {

using namespace core;
using namespace state;

namespace {
using Member = com::DispMember<CBrowserObj>;
// Stands in for a caller's locale when the object calls its own GetIDsOfNames or Invoke.
constexpr LCID kSystemDefaultLocale = 0x0800;
// Counted in UTF-8 bytes, not characters: a name of 99 bytes is still looked up, one of 100 gets
// the Undefined id.
constexpr std::size_t kMaxNameBytes = 100;

// DISPID -> property id of the field getters (0 for other ids).
constexpr auto kPropertyOfDispid = [] {
  // One slot for each id from 0 to LastInterfaceId, zero where no row fills it. The map is built
  // at compile time, so a row with an id outside that range stops the build.
  std::array<std::int32_t, BrowserDispid::LastInterfaceId + 1> map{};
  for (const FieldGetterRow& row : kFieldGetters) map[static_cast<std::size_t>(row.dispid)] = row.propertyId;
  return map;
}();

// Serves two ranges of ids. A hidden property is registered at HiddenPropertyBase plus its
// property id, so a subtraction gives the id back; an interface id goes through the map. The map
// is indexed without a bounds check, so this handler belongs only on rows whose ids lie in one of
// these ranges.
HRESULT FieldHandler(CBrowserObj& self, com::DispCall& call) {
  const DISPID id = call.Id();
  const std::int32_t propertyId = id >= BrowserDispid::HiddenPropertyBase
                                      ? id - BrowserDispid::HiddenPropertyBase
                                      : kPropertyOfDispid[static_cast<std::size_t>(id)];
  return surface::FieldValue(self, propertyId, call.Result());
}

// The places an option may live in; the record only for the two options kept there, and for a put
// detached first from the record it shares with the result cache.
OptionPlaces PlacesOf(CBrowserObj& self, const BrowserOption& option, bool forWriting) {
  // A put of an option kept in the options gives the object options of its own first.
  BrowserObjOptions* writableOptions =
      forWriting && (option.longField || option.textField) ? &self.Options.edit() : nullptr;
  // Taken after the edit() above, since that call can replace shared options by a copy; a
  // reference taken earlier could still show the old ones.
  const BrowserObjOptions& options = self.Options.get();
  if (!option.inRecord()) return OptionPlaces{options, self.Plt, nullptr, nullptr, writableOptions};
  if (!forWriting) return OptionPlaces{options, self.Plt, &self.Values.get()};
  // The same detached record serves for reading and for writing, so both pointers see one state
  // during the put.
  CPropvalues& record = self.Values.edit();
  return OptionPlaces{options, self.Plt, &record, &record};
}

// One handler serves the get rows of all options; the id of the call tells which is meant. Asking
// for the places with forWriting false keeps a read from detaching shared options or the shared
// record.
HRESULT OptionGet(CBrowserObj& self, com::DispCall& call) {
  const BrowserOption* option = FindBrowserOption(call.Id());
  if (!option) return DISP_E_MEMBERNOTFOUND;
  return GetOptionValue(*option, PlacesOf(self, *option, false), call.Result());
}

// The counterpart of OptionGet. A refused value comes back from PutOptionValue as a failure code
// with a message, which is turned into error info for the script.
HRESULT OptionPut(CBrowserObj& self, com::DispCall& call) {
  const BrowserOption* option = FindBrowserOption(call.Id());
  if (!option) return DISP_E_MEMBERNOTFOUND;
  OptionPutResult put = PutOptionValue(*option, PlacesOf(self, *option, true), call.Arg(0));
  if (FAILED(put.hr)) return CBrowserObj::reportError(put.message, put.hr);
  return S_OK;
}

// Gives the type declared for the value parameter of an option's put row. Text leaves the switch
// and shares the final return, so the function has an answer even for a value outside the
// enumeration.
VARTYPE OptionType(OptionKind kind) {
  switch (kind) {
    case OptionKind::Long:
      return VT_I4;
    case OptionKind::Double:
      return VT_R8;
    case OptionKind::Text:
      break;
  }
  return VT_BSTR;
}

// Writes the text that stands for a property without a value. The result must not be null, and
// whatever it held is overwritten without being freed. The string passes to the caller; the result
// is touched only after the allocation succeeded.
HRESULT UndefinedResult(VARIANT* result) {
  BSTR text = com::SysAllocStringUtf8(msg::kUndefined);
  if (!text) return E_OUTOFMEMORY;
  result->vt = VT_BSTR;
  result->bstrVal = text;
  return S_OK;
}

// Item and Path: the value of a property by name, through the object's own GetIDsOfNames and Invoke.
HRESULT ItemHandler(CBrowserObj& self, com::DispCall& call) {
  // An unknown name is no error here: GetIDsOfNames falls back to the Undefined id, and Invoke
  // with that id reaches InvokeFallback, which answers with the Undefined text.
  VARIANT* result = call.Result();
  com::Variant name;
  // An index that cannot be turned into text gets the same answer as an unknown name, not a type
  // mismatch.
  if (FAILED(VariantChangeType(name.Get(), &call.Arg(0), 0, VT_BSTR))) return UndefinedResult(result);
  IDispatch* dispatch = static_cast<IBrowserObj*>(&self);
  // A null BSTR counts as an empty string by COM convention, so it is replaced by a real empty
  // one. The cast is needed because the name array takes pointers to non-const text.
  LPOLESTR names[] = {name->bstrVal ? name->bstrVal : const_cast<LPOLESTR>(u"")};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, kSystemDefaultLocale, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return dispatch->Invoke(id, IID_NULL, kSystemDefaultLocale, DISPATCH_PROPERTYGET, &none, result, nullptr, nullptr);
}

// The definitions whose declarations name the object's custom properties: those its values came from,
// or before the first Initialize those in use by the process.
std::shared_ptr<const LoadedDefinitions> NamesSource(CBrowserObj& self) {
  // May return null when nothing has been loaded, so callers test the result. The lock is held
  // only while the pointer is copied; after that the shared ownership keeps the definitions alive,
  // even if the process moves on to others.
  if (self.definitions()) return self.definitions();
  CReaderLock reader(self.runtime().lock());
  return reader.definitions();
}

// Builds the list of names anew for each enumeration, keeps it in the object's Collection and
// hands an enumerator over it to the script.
HRESULT NewEnumHandler(CBrowserObj& self, com::DispCall& call) {
  const std::shared_ptr<const LoadedDefinitions> definitions = NamesSource(self);
  std::vector<com::Variant> names;
  if (definitions) {
    const PropertyRegistry& registry = definitions->properties();
    // The extra four are only spare room for names added by the second loop; the vector grows if
    // there are more.
    names.reserve(registry.PropertyNames().size() + 4);
    for (const std::string& name : registry.PropertyNames()) names.push_back(com::Variant::FromUtf8(name));
    // Adds values the object holds under names the definitions do not declare. The registry test
    // keeps a declared name from being listed a second time.
    for (const auto& [id, member] : self.Values->DynamicProps.members())
      if (registry.FindPropertyId(member->LowerName) == 0)
        names.push_back(com::Variant::FromUtf8(member->PropertyName));
  } else {
    // Nothing loaded yet: the built-in names alone, in their order.
    for (const BuiltinProperty& property : kBuiltinProperties)
      if (!isHiddenFromPropertyNames(property.id)) names.push_back(com::Variant::FromUtf8(property.name));
  }
  // The list must be in place before the view is made. The view holds plain copies of the VARIANT
  // structures and owns nothing: their strings belong to Collection, which must stay unchanged
  // until CreateEnumVariant has returned.
  self.Collection = std::move(names);
  std::vector<VARIANT> view;
  view.reserve(self.Collection.size());
  for (const com::Variant& v : self.Collection) view.push_back(*v.Get());
  com::ComPtr<IEnumVARIANT> enumerator;
  HRESULT hr = com::CreateEnumVariant(view, static_cast<IBrowserObj*>(&self), &enumerator);
  if (FAILED(hr)) return hr;
  return call.SetResult(com::Variant::Unknown(enumerator.Get()));
}

// Collects the rows from which DispatchMembers makes the table. The rows are shared by all browser
// objects, so a handler takes its object from the self argument and keeps none of its own.
std::vector<Member> BuildMembers() {
  std::vector<Member> rows;
  // Shorthand for a property get without parameters. The handler is a plain function pointer, so
  // lambdas passed here cannot capture anything.
  auto get = [&rows](std::string_view name, DISPID id, HRESULT (*handler)(CBrowserObj&, com::DispCall&)) {
    rows.push_back(Member{name, id, DISPATCH_PROPERTYGET, {}, handler});
  };

  // Page hooks and Initialize.
  rows.push_back({"OnStartPage",
                  BrowserDispid::OnStartPage,
                  DISPATCH_METHOD,
                  {{"piUnk", VT_UNKNOWN}},
                  [](CBrowserObj& self, com::DispCall& call) { return self.OnStartPage(call.Unknown(0)); }});
  rows.push_back({"OnEndPage", BrowserDispid::OnEndPage, DISPATCH_METHOD, {}, [](CBrowserObj& self, com::DispCall&) {
                    return self.OnEndPage();
                  }});
  // ServerId has a default, so a script may call Initialize with the user agent alone.
  rows.push_back({"Initialize",
                  BrowserDispid::Initialize,
                  DISPATCH_METHOD,
                  {{"UserAgent", VT_BSTR}, {"ServerId", VT_BSTR, com::DispDefault::Text(u"")}},
                  [](CBrowserObj& self, com::DispCall& call) { return self.Initialize(call.Bstr(0), call.Bstr(1)); }});

  // Access by name and enumeration.
  rows.push_back({"Item", BrowserDispid::Item, DISPATCH_PROPERTYGET, {{"varIndex", VT_VARIANT}}, &ItemHandler});
  // A second name for the same lookup; Path and Item differ only in their ids.
  rows.push_back({"Path", BrowserDispid::Path, DISPATCH_PROPERTYGET, {{"varIndex", VT_VARIANT}}, &ItemHandler});
  get("_NewEnum", BrowserDispid::NewEnum, &NewEnumHandler);
  get("Count", BrowserDispid::Count, [](CBrowserObj& self, com::DispCall& call) {
    // Count does not build the list: it gives the size of Collection, which NewEnumHandler
    // replaces at each enumeration.
    return call.SetResult(com::Variant(static_cast<int>(self.Collection.size())));
  });

  // The record's fields, and the three record properties without an interface member.
  for (const FieldGetterRow& row : kFieldGetters)
    get(findBuiltinProperty(row.propertyId)->name, row.dispid, &FieldHandler);
  // Adding the base keeps these ids apart from the interface ids; FieldHandler takes it off again.
  // Every id in this list and in kFieldGetters must belong to a built-in property, because the
  // pointer found is used without a test.
  for (std::int32_t id : kHiddenProperties)
    get(findBuiltinProperty(id)->name, BrowserDispid::HiddenPropertyBase + id, &FieldHandler);

  // Computed properties.
  get("WinInstallerMinVer", BrowserDispid::WinInstallerMinVer, [](CBrowserObj& self, com::DispCall& call) {
    // The computed getters fill a local first, and the call's result is set only when they
    // succeed; a failure code goes back to the dispatcher unchanged.
    double value = 0;
    HRESULT hr = self.get_WinInstallerMinVer(&value);
    return FAILED(hr) ? hr : call.SetResult(com::Variant(value));
  });
  get("FontsInstalled", BrowserDispid::FontsInstalled, [](CBrowserObj& self, com::DispCall& call) {
    // The com::Bstr owns the string the getter allocates and frees it when the handler ends, on
    // success and on failure.
    com::Bstr value;
    HRESULT hr = self.get_FontsInstalled(value.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : call.SetResult(com::Variant(value.View()));
  });
  get("XMLHttpRequest", BrowserDispid::XMLHttpRequest, [](CBrowserObj& self, com::DispCall& call) {
    // VARIANT_BOOL is itself just a short integer, so the VT_BOOL tag is written by hand below to
    // make the script see a Boolean.
    VARIANT_BOOL value = VARIANT_FALSE;
    HRESULT hr = self.get_XMLHttpRequest(&value);
    if (FAILED(hr)) return hr;
    call.Result()->vt = VT_BOOL;
    call.Result()->boolVal = value;
    return S_OK;
  });
  get("Country", BrowserDispid::Country, [](CBrowserObj& self, com::DispCall& call) {
    com::Bstr value;
    HRESULT hr = self.get_Country(value.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : call.SetResult(com::Variant(value.View()));
  });
  get("InternalName", BrowserDispid::InternalName,
      [](CBrowserObj& self, com::DispCall& call) { return surface::InternalName(self, call.Result()); });
  get("BDDVersion", BrowserDispid::BDDVersion,
      [](CBrowserObj& self, com::DispCall& call) { return surface::BddVersion(self, call.Result()); });
  get("BDDDate", BrowserDispid::BDDDate,
      [](CBrowserObj& self, com::DispCall& call) { return surface::BddDate(self, call.Result()); });
  get("DLLVersion", BrowserDispid::DLLVersion,
      [](CBrowserObj& self, com::DispCall& call) { return surface::DLLVersion(self, call.Result()); });

  // The result cache's counters.
  auto counter = [](CBrowserObj& self, com::DispCall& call) {
    // The id of the call selects the counter, so the nine rows below can share this handler.
    // Before any definitions are loaded the counts are those of a default CacheCounters.
    return surface::CacheCounter(self, call.Id(), call.Result());
  };
  get("i__cacheStart", BrowserDispid::CacheStart, counter);
  get("i__cacheEnabled", BrowserDispid::CacheEnabled, counter);
  get("i__cacheHits", BrowserDispid::CacheHits, counter);
  get("i__totalOverallHits", BrowserDispid::TotalOverallHits, counter);
  get("i__cacheSizeMax", BrowserDispid::CacheSizeMax, counter);
  get("i__cacheSize", BrowserDispid::CacheSize, counter);
  get("i__cacheMaximum", BrowserDispid::CacheMaximum, counter);
  get("i__cacheCleanTotal", BrowserDispid::CacheCleanTotal, counter);
  get("i__cacheCount", BrowserDispid::CacheCount, counter);

  // Methods of the read-only surface.
  rows.push_back(
      {"DataFile",
       BrowserDispid::DataFile,
       DISPATCH_METHOD,
       {{"FileName", VT_BSTR, com::DispDefault::Text(u"0")}},
       [](CBrowserObj& self, com::DispCall& call) { return surface::DataFile(self, call.Bstr(0), call.Result()); }});
  // Needs the client test first: it reports an error while the object's ExtendedCall flag is
  // false, and RunGetExtPropertiesEx stores that flag back after its call.
  rows.push_back({"FontInstalled",
                  BrowserDispid::FontInstalled,
                  DISPATCH_METHOD,
                  {{"fontName", VT_BSTR}},
                  [](CBrowserObj& self, com::DispCall& call) {
                    return surface::FontInstalled(self, call.Bstr(0), call.Result());
                  }});
  // Uses nothing of the object, so it works before Initialize too.
  rows.push_back({"CompareVersions",
                  BrowserDispid::CompareVersions,
                  DISPATCH_METHOD,
                  {{"string1", VT_BSTR}, {"string2", VT_BSTR}},
                  [](CBrowserObj&, com::DispCall& call) {
                    return surface::CompareVersions(call.Bstr(0), call.Bstr(1), call.Result());
                  }});

  // Service methods.
  rows.push_back(
      {"ResolveIP",
       BrowserDispid::ResolveIP,
       DISPATCH_METHOD,
       {{"IPAddr", VT_VARIANT, com::DispDefault::Int(0)}},
       [](CBrowserObj& self, com::DispCall& call) { return surface::ResolveIP(self, call.Arg(0), call.Result()); }});
  rows.push_back({"EstDownloadTimeSec",
                  BrowserDispid::EstDownloadTimeSec,
                  DISPATCH_METHOD,
                  {{"FileName", VT_BSTR}},
                  [](CBrowserObj& self, com::DispCall& call) {
                    return surface::EstDownloadTimeSec(self, call.Bstr(0), call.Result());
                  }});
  rows.push_back({"EstDownloadTimeDesc",
                  BrowserDispid::EstDownloadTimeDesc,
                  DISPATCH_METHOD,
                  {{"FileName", VT_BSTR}},
                  [](CBrowserObj& self, com::DispCall& call) {
                    return surface::EstDownloadTimeDesc(self, call.Bstr(0), call.Result());
                  }});
  // This row and the three after it only report that the method is unavailable. They must stay in
  // the table: without a row the name would resolve to the Undefined id, and the script would get
  // a text instead of the error.
  rows.push_back(
      {"ResetPerfmonStats", BrowserDispid::ResetPerfmonStats, DISPATCH_METHOD, {}, [](CBrowserObj&, com::DispCall&) {
         return surface::Unavailable(msg::kNoPerfmon);
       }});
  rows.push_back({"CookieDetector",
                  BrowserDispid::CookieDetector,
                  DISPATCH_METHOD,
                  {{"URL", VT_VARIANT, com::DispDefault::Missing()}},
                  [](CBrowserObj&, com::DispCall&) { return surface::Unavailable(msg::kCookieDetectorGone); }});
  // Each parameter has the Missing default, so calls with fewer arguments also reach the handler
  // and get its message.
  rows.push_back({"GetExtProperties",
                  BrowserDispid::GetExtProperties,
                  DISPATCH_METHOD,
                  {{"bodyTag", VT_VARIANT, com::DispDefault::Missing()},
                   {"pageTitle", VT_VARIANT, com::DispDefault::Missing()},
                   {"pluginTypes", VT_VARIANT, com::DispDefault::Missing()},
                   {"trackReferrer", VT_VARIANT, com::DispDefault::Missing()},
                   {"pageMessage", VT_VARIANT, com::DispDefault::Missing()}},
                  [](CBrowserObj&, com::DispCall&) { return surface::Unavailable(msg::kGetExtPropertiesGone); }});
  rows.push_back({"SpeedDetector",
                  BrowserDispid::SpeedDetector,
                  DISPATCH_METHOD,
                  {{"bodyTag", VT_VARIANT, com::DispDefault::Missing()},
                   {"pageTitle", VT_VARIANT, com::DispDefault::Missing()},
                   {"pageMessage", VT_VARIANT, com::DispDefault::Missing()},
                   {"trackReferrer", VT_VARIANT, com::DispDefault::Missing()}},
                  [](CBrowserObj&, com::DispCall&) { return surface::Unavailable(msg::kSpeedDetectorGone); }});

  // Options: a get and a put row each (the two write-only options have only the put).
  for (const BrowserOption& option : BrowserOptions()) {
    // The get row and the put row of an option share name and id; only the dispatch flag tells
    // them apart.
    if (option.readable) get(option.name, option.dispid, &OptionGet);
    rows.push_back(
        {option.name, option.dispid, DISPATCH_PROPERTYPUT, {{"value", OptionType(option.kind)}}, &OptionPut});
  }
  AppendBeaconMembers(rows);      // LogData, PltHead, SetExtProperties, IsExtProperty
  AppendClientTestMembers(rows);  // GetExtPropertiesEx
  AppendTranslateMembers(rows);   // Translate
  return rows;
}
}  // namespace

// Other callers may pass any id, so the range is tested before the map is indexed. DISPID_NEWENUM,
// which is -4, gives 0, as does an id above the interface range.
std::int32_t surface::FieldPropertyOfDispid(DISPID id) {
  return id >= 0 && id <= BrowserDispid::LastInterfaceId ? kPropertyOfDispid[static_cast<std::size_t>(id)] : 0;
}

// Builds the table at the first call and shares it between all objects. C++ runs the
// initialization of local statics once, even when several threads arrive together.
const com::DispatchTable<CBrowserObj>& CBrowserObj::DispatchMembers() {
  // Declared before the table built from it, so that it is also destroyed after the table.
  static const std::vector<Member> members = BuildMembers();
  static const com::DispatchTable<CBrowserObj> table(members);
  return table;
}

// Reads one property for callers inside the component, through the same Invoke that scripts use.
// The result is initialized, not cleared, so the caller must pass a variant that owns nothing.
HRESULT CBrowserObj::GetPropertyValue(DISPID dispid, VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return Invoke(dispid, IID_NULL, kSystemDefaultLocale, DISPATCH_PROPERTYGET, &none, result, nullptr, nullptr);
}

// Resolves a name in three steps: custom properties declared by the definitions, then values only
// the object holds, then the Undefined id. It returns S_OK on each path, so a misspelled property
// is no error to the script. Only the first name is resolved, and a null one counts as empty.
HRESULT CBrowserObj::GetIDsOfNamesFallback(LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  const std::string name = rgszNames[0] ? com::Utf16ToUtf8(std::u16string_view(rgszNames[0])) : std::string();
  if (name.size() >= kMaxNameBytes) {
    rgDispId[0] = BrowserDispid::Undefined;
    return S_OK;
  }
  // Only ASCII letters are folded; both lookups below take the lower-case form, which makes names
  // independent of case.
  const std::string lower = proptext::lowerAsciiCopy(name);
  std::int32_t id = 0;
  if (const auto definitions = NamesSource(*this)) {
    id = definitions->properties().FindPropertyId(lower);
    // Dropping a built-in id here still lets the object's own dynamic values be searched for that
    // name.
    if (id != 0 && id < kFirstCustomId) id = 0;  // every built-in name is a member of the table
  }
  if (id == 0) id = Values->DynamicProps.FindDynamicPropertyId(lower);
  rgDispId[0] = id != 0 ? id : BrowserDispid::Undefined;
  return S_OK;
}

// Answers ids that are not in the table: the Undefined id, and the custom properties that
// GetIDsOfNamesFallback hands out.
HRESULT CBrowserObj::InvokeFallback(DISPID dispIdMember, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  // A caller that wants no result is allowed, and the call then succeeds without allocating a
  // text.
  if (dispIdMember == BrowserDispid::Undefined) return pVarResult ? UndefinedResult(pVarResult) : S_OK;
  if (dispIdMember < BrowserDispid::FirstCustom) return DISP_E_MEMBERNOTFOUND;
  // A value the object holds is answered whatever the declared count is, since dynamic names need
  // not be declared.
  const CDynamicProp* value = Values->DynamicProps.find(dispIdMember);
  if (!value) {
    const auto definitions = NamesSource(*this);
    const auto customCount = definitions ? static_cast<DISPID>(definitions->properties().customCount()) : 0;
    // A declared property without a value is still a member and reads as Undefined. With custom
    // ids from 600 and three declared, 602 is answered that way while 700 is not found. Without
    // definitions the count is 0.
    if (dispIdMember > BrowserDispid::FirstCustom + customCount) return DISP_E_MEMBERNOTFOUND;
  }
  // Tested after the id, so that a caller passing no result still learns that a member does not
  // exist.
  if (!pVarResult) return S_OK;
  if (!value) return UndefinedResult(pVarResult);
  // Custom values are kept as text and converted at each read, by the type stored with the value.
  switch (value->PropertyType) {
    case kPropertyTypeInteger:
      pVarResult->vt = VT_I4;
      pVarResult->lVal = readDecimalInteger(value->PropertyValue);
      return S_OK;
    case kPropertyTypeBoolean:
      pVarResult->vt = VT_BOOL;
      // Only the first character decides; an empty value passes the NUL character to TextToFlag.
      pVarResult->boolVal =
          TextToFlag(value->PropertyValue.empty() ? '\0' : value->PropertyValue.front()) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    // Despite the name of the type, the script receives a double.
    case kPropertyTypeSingle:
      pVarResult->vt = VT_R8;
      pVarResult->dblVal = readDecimalDouble(value->PropertyValue);
      return S_OK;
    // Every other type is answered as its text. The caller owns the new string, and the result is
    // left alone if the allocation fails.
    default: {
      BSTR text = com::SysAllocStringUtf8(value->PropertyValue);
      if (!text) return E_OUTOFMEMORY;
      pVarResult->vt = VT_BSTR;
      pVarResult->bstrVal = text;
      return S_OK;
    }
  }
}

}  // namespace qm::component::object

// Property declarations and value records of the detection component: CProplist and the property index
// (PropertyIndex by lower-case name, PropertyNames in registration order), the value record CPropvalues
// with one typed field per built-in property, and its DynamicProps map for custom and non-field values.
// Nothing here reads files or knows the request; the data-file reader fills these types.
//
// Names are global, as the system gives them (see builtin_properties.h). Narrow text is UTF-8 throughout.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "component/core/builtin_properties.h"
#include "platform/base/ascii.h"

namespace qm::component::core {

// ASCII case folding as the component uses it everywhere: only the letters A to Z change.
namespace proptext {
constexpr char lowerAscii(char c) {
  return qm::text::asciiLower(c);
}
std::string lowerAsciiCopy(std::string_view text);
constexpr bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return qm::text::equalsNoCase(a, b);
}
// True when `lowerNeedle` (already lower case) occurs in `text` compared without regard to ASCII case.
bool containsLower(std::string_view text, std::string_view lowerNeedle);
std::size_t findLower(std::string_view text, std::string_view lowerNeedle, std::size_t from = 0);
}  // namespace proptext

// PropertyType values of custom properties, as the data file declares them; 0 for built-ins.
enum CustomPropertyType : std::int32_t {
  kPropertyTypeBuiltin = 0,
  kPropertyTypeInteger = 1,
  kPropertyTypeBoolean = 2,
  kPropertyTypeSingle = 3,
  kPropertyTypeOther = 4,  // text, date-time and every other type
};

// One property declaration.
struct CProplist {
  std::int32_t PropertyId = 0;
  std::string PropertyName;  // as written
  std::int32_t PropertyType = kPropertyTypeBuiltin;
  std::string LowerName;  // PropertyName with A-Z lower-cased
};

// PropertyIndex and PropertyNames of one load of the definitions. A load fills one registry (built-ins
// first, then the data file's declarations); it is immutable once the definitions are published.
// Look-ups by name take the lower-case text and compare it exactly, so "Majorver" finds nothing.
class PropertyRegistry {
 public:
  PropertyRegistry() = default;

  // A registry holding the 147 built-in properties in their registration order.
  static PropertyRegistry withBuiltins();

  // Registers a declaration (the built-in form passes type 0). Returns false and changes nothing when
  // the lower-cased name or the id is already registered.
  bool registerProperty(std::string_view name, std::int32_t id, std::int32_t type = kPropertyTypeBuiltin);

  // The id of a lower-case name, or 0 when the name is not in the index.
  std::int32_t FindPropertyId(std::string_view lowerName) const;
  // PropertyType of a lower-case name, or 0 when the name is not in the index (and for built-ins).
  std::int32_t FindPropertyType(std::string_view lowerName) const;
  const CProplist* findByName(std::string_view lowerName) const;
  const CProplist* findById(std::int32_t id) const;

  // The declarations in registration order.
  const std::vector<CProplist>& declarations() const { return declarations_; }
  // PropertyNames: the names in registration order without Versionpos, Versionposx and Versionposstr.
  const std::vector<std::string>& PropertyNames() const { return names_; }

  // Number of declarations with an id of 600 or above.
  std::size_t customCount() const { return customCount_; }

  void ClearPropertyIndex();

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<CProplist> declarations_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> byName_;
  std::unordered_map<std::int32_t, std::size_t> byId_;
  std::vector<std::string> names_;
  std::size_t customCount_ = 0;
};

// One value without a field of its own in the record: a custom property's value, or a built-in
// property's value from a source that has no place in the record. The value is kept as text.
struct CDynamicProp {
  std::int32_t PropertyId = 0;
  std::int32_t PropertyType = kPropertyTypeBuiltin;  // 0 for built-in or undeclared properties
  std::string LowerName;
  std::string PropertyName;   // as written
  std::string PropertyValue;  // as written, never converted
};

// The member table of a DynamicProps map: (PropertyId, member) pairs sorted by id, in one block, so that
// a record that detaches its table (every detection that derives a value) copies one block rather than
// a tree of nodes. Iterates as a map does: `for (const auto& [id, member] : table)`.
class CDynamicPropTable {
 public:
  using Member = std::shared_ptr<const CDynamicProp>;
  using value_type = std::pair<std::int32_t, Member>;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  std::size_t capacity() const { return rows_.capacity(); }
  const_iterator find(std::int32_t id) const;
  bool contains(std::int32_t id) const { return find(id) != end(); }
  // The member under the id; throws std::out_of_range when there is none, as std::map::at does.
  const Member& at(std::int32_t id) const;

  void set(Member member);  // replaces the member with its id
  bool erase(std::int32_t id);

 private:
  std::vector<value_type> rows_;
};

// DynamicProps: the map from PropertyId to CDynamicProp. Copies of a map share one member table
// (reference counted, thread-safe counts); a copy that changes is detached first (copy on write), and the
// members themselves are immutable and shared between the tables that hold them. A template, the cache
// entries and the objects that took its values therefore hold one table until one of them changes.
// A map belongs to one holder: two threads never use the same map object, but may use copies.
class CDynamicPropMap {
 public:
  using Member = CDynamicPropTable::Member;
  using Members = CDynamicPropTable;  // the map's own order: by id

  const CDynamicProp* find(std::int32_t id) const;
  // Stores the value under its PropertyId, replacing an entry with that id.
  void set(CDynamicProp prop);
  void set(Member member);
  bool erase(std::int32_t id);
  void clear() { table_.reset(); }

  // The PropertyId of the first member, in the map's order, whose LowerName equals the name, or 0.
  std::int32_t FindDynamicPropertyId(std::string_view lowerName) const;

  bool empty() const { return !table_ || table_->empty(); }
  std::size_t size() const { return table_ ? table_->size() : 0; }
  const Members& members() const;

  // How many maps share this map's member table (0 for an empty map that holds none).
  long tableHolders() const { return table_.use_count(); }
  // Heap bytes of the member table and of the members only this map holds (for the cache's budget).
  std::size_t ownedBytes() const;
  bool sharesTableWith(const CDynamicPropMap& other) const { return table_ && table_ == other.table_; }

 private:
  Members& writableMembers();
  std::shared_ptr<Members> table_;  // never changed while shared
};

// The type of a built-in property's field in CPropvalues.
struct NoField {
  friend bool operator==(NoField, NoField) = default;
};
template <PropKind K>
struct PropFieldTypeOf;
template <>
struct PropFieldTypeOf<PropKind::Integer> {
  using type = std::int32_t;
};
template <>
struct PropFieldTypeOf<PropKind::Boolean> {
  using type = std::int32_t;
};
template <>
struct PropFieldTypeOf<PropKind::Double> {
  using type = double;
};
template <>
struct PropFieldTypeOf<PropKind::Character> {
  using type = char;
};
template <>
struct PropFieldTypeOf<PropKind::Text> {
  using type = std::string;
};
template <>
struct PropFieldTypeOf<PropKind::None> {
  using type = NoField;
};
template <PropKind K>
using PropFieldType = typename PropFieldTypeOf<K>::type;

template <PropKind K>
constexpr PropFieldType<K> propFieldDefault(double value) {
  if constexpr (K == PropKind::Integer || K == PropKind::Boolean)
    return static_cast<std::int32_t>(value);
  else if constexpr (K == PropKind::Double)
    return value;
  else
    return PropFieldType<K>{};
}

inline constexpr std::int32_t kTrueFlag = -1;  // boolean fields: all bits set
inline constexpr std::int32_t kFalseFlag = 0;

// The built-in properties whose value the client test gave (one bit per id from kFirstBuiltinId).
class ClientTestMarks {
 public:
  void mark(std::int32_t id) {
    if (id >= kFirstBuiltinId && id <= kLastBuiltinId) bits_.set(static_cast<std::size_t>(id - kFirstBuiltinId));
  }
  bool marked(std::int32_t id) const {
    return id >= kFirstBuiltinId && id <= kLastBuiltinId && bits_.test(static_cast<std::size_t>(id - kFirstBuiltinId));
  }
  bool any() const { return bits_.any(); }
  friend bool operator==(const ClientTestMarks&, const ClientTestMarks&) = default;

 private:
  std::bitset<kBuiltinPropertyCount> bits_;
};

// All values of one browser: a template's, a cache entry's or an object's. Copying a record copies every
// field and shares DynamicProps (CopyBrowserRecord).
//
// A built-in property's field is its current value, and every reader (the getters, access by name,
// Translate, the client test and the statistics hit) reads the field and nothing else. The writers keep
// one precedence by the order in which they run and by one rule:
//   default (construction) < template (the data-file reader writes every property it reads into the
//   field, also those whose value the file format keeps in DynamicProps) < the user-agent filters and the
//   derivations of Initialize, in their step order < the request filters < the client test's results.
// The request pass may run before or after the client test's post-back is read, so a filter leaves a
// property alone once ClientTested marks it (SetPropertyFromText).
struct CPropvalues {
  CDynamicPropMap DynamicProps;
  ClientTestMarks ClientTested;
  std::string InternalName;  // the name of the browser template the values came from
  std::string NoCookiesURL;
  std::int32_t CookieCheckType = 3;

#define QM_PROPVALUES_FIELD(id, name, kind, def, ...) \
  [[no_unique_address]] PropFieldType<PropKind::kind> name = propFieldDefault<PropKind::kind>(def);
  QM_BUILTIN_PROPERTIES(QM_PROPVALUES_FIELD)
#undef QM_PROPVALUES_FIELD
};

// Makes `destination` equal to `source`: every field by value, DynamicProps by sharing its members. The
// members `destination` held before are released.
void CopyBrowserRecord(CPropvalues& destination, const CPropvalues& source);

// Calls f(field) with the field of a built-in id (int32_t&, double&, char& or std::string&); the kind of
// the field is findBuiltinProperty(id)->kind. Returns false, without calling f, for an id without a field.
template <class Record, class F>
bool visitPropertyField(Record& record, std::int32_t id, F&& f) {
  switch (id) {
#define QM_VISIT_FIELD(pid, name, kind, ...)          \
  case pid:                                           \
    if constexpr (PropKind::kind != PropKind::None) { \
      f(record.name);                                 \
      return true;                                    \
    } else {                                          \
      return false;                                   \
    }
    QM_BUILTIN_PROPERTIES(QM_VISIT_FIELD)
#undef QM_VISIT_FIELD
    default:
      return false;
  }
}

}  // namespace qm::component::core

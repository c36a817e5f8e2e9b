// The property blocks, the derived values block, the parameter block and the folder blocks of a
// type's text body (see type_persist.h). Reading merges: a folder is brought into line with the
// text, so that a type can be reloaded from text in place. A text is checked whole (heads, names,
// types, the End line of every block) before the folder changes.
#include "objdb/engine/internal/persist/folder_stream.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/persist/value_text.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/ascii.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <algorithm>
#include <string>
#include <vector>

namespace qm::objdb::engine {

namespace {

constexpr DWORD kFolderMark = 0x80000000;
// The block that numbers the members when a text read would number them otherwise (a member was
// deleted, or a link was added after an own property): each member's number and key, and the key
// the next member takes.
constexpr const char* kNumbersHead = "Begin Member Numbers";
constexpr const char* kNumbersEnd = "End Member Numbers";
// As many members as an instance stream lists.
constexpr DWORD kMaxMemberNumber = 0xFFFF;

// ---- Lines --------------------------------------------------------------------------------------

HRESULT Write(IStream* stream, const std::string& line) {
  return ovobj::ovWriteLine(stream, line.c_str());
}

// Reads blank-separated words off the front of a line (views into it: no copies).
struct Cursor {
  std::string_view text;
  std::size_t at = 0;
  void SkipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  }
  std::string_view Word() {
    SkipBlanks();
    const std::size_t from = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    return text.substr(from, at - from);
  }
  bool Literal(const char* word) { return Word() == word; }
  // One blank, when there is one.
  void OneBlank() {
    if (at < text.size() && text[at] == ' ') ++at;
  }
  std::string_view UpToBlank() {
    const std::size_t from = at;
    while (at < text.size() && text[at] != ' ') ++at;
    return text.substr(from, at - from);
  }
  std::string_view Rest() { return at < text.size() ? text.substr(at) : std::string_view(); }
};

// "Begin Property N of type T F D": the flag text up to the next blank, the description to the end
// of the line.
struct PropertyHead {
  std::string name, typeName, flagText, description;
};

bool ParseHead(const std::string& line, PropertyHead* head) {
  Cursor c{line};
  if (!c.Literal("Begin") || !c.Literal("Property")) return false;
  head->name = c.Word();
  if (head->name.empty() || !c.Literal("of") || !c.Literal("type")) return false;
  head->typeName = c.Word();
  if (head->typeName.empty()) return false;
  c.OneBlank();
  head->flagText = c.UpToBlank();
  c.OneBlank();
  head->description = c.Rest();
  return true;
}

bool ParseFolderHead(const std::string& line, std::string* name, std::string* flagText) {
  return ParseFolderHeadLine(line, name, flagText);
}

bool ParseMember(const std::string& line, std::string* name) {
  return ParseMemberLine(line, name);
}

IFTypePalette* PaletteOf(FTypeBase* owner, com::ComPtr<IFTypePalette>* holder) {
  com::ComPtr<IUnknown> collection;
  if (FAILED(owner->GetCollection(1, &collection, 0, 0)) || !collection) owner->GetCollection(1, &collection, 0, 1);
  if (collection) collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(holder->GetAddressOf()));
  return holder->Get();
}

// The type a head line names: with Indirect a property of the folder (or one named earlier in the
// text), else a type of the palette, and for a TypeProperty also a hidden type.
com::ComPtr<IFPropertyDesc> FindHeadType(PropertyFolder* folder, IFTypePalette* palette, const PropertyHead& head,
                                         DWORD flags) {
  com::ComPtr<IFPropertyDesc> type;
  if (flags & OvPropFlags::Indirect) {
    const INT index = folder->FindByName(head.typeName.c_str());
    if (index >= 0) type = folder->GetAt(index);
    return type;
  }
  if (!palette || head.typeName.size() > kMaxNameLength) return type;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(palette->FindType(head.typeName.c_str(), &record)) || !record) {
    record.Reset();
    if (flags & OvPropFlags::TypeProperty)
      if (FTypePalette* engine = AsTypePalette(palette)) engine->FindPrivateType(head.typeName.c_str(), &record);
  }
  if (record) type = record.Get();
  return type;
}

// ---- Failure reports ----------------------------------------------------------------------------

struct TextFailure {
  std::string line;
  std::string message;
};

void Report(FTypeBase* owner, const std::string& head, const TextFailure& f) {
  const std::string buffer = "Current buffer: " + f.line + "\n";
  const char* texts[] = {head.c_str(), buffer.c_str(), f.message.c_str()};
  FormatMessageList(owner, 3, texts);
}

// The pattern with its one "%s" replaced by the text, cut to the length of an engine message.
std::string Format(const char* pattern, const std::string& a) {
  std::string text = pattern;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, a);
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  return text;
}

// ---- Checking a text before anything changes ----------------------------------------------------

// A head line as the checker parsed it, for the merge to take instead of parsing it again: where
// the line ends in the text (a line is known by its end), the parsed words, the flags of the flag
// text, and for a head that is not Indirect its type (the palette does not change between the
// check and the merge; an Indirect type depends on what the merge has added, so the merge looks it
// up itself).
struct CheckedHead {
  ULONGLONG end = 0;
  PropertyHead head;
  DWORD flags = 0;
  com::ComPtr<IFPropertyDesc> type;
};

class Checker {
 public:
  Checker(PropertyFolder* folder, IFTypePalette* palette, IStream* stream)
      : folder_(folder), palette_(palette), stream_(stream) {}

  bool Run() {
    Plan();
    std::string line = NextTextLine(stream_);
    while (StartsWithKeyword(line, "Begin Property", false)) {
      if (!Property(line, TextPosition(stream_))) return false;
      ReadTextLine(stream_, &line);
    }
    if (StartsWithKeyword(line, kNumbersHead, false)) {
      if (!Numbers(line)) return false;
      line = NextTextLine(stream_);
    }
    if (StartsWithKeyword(line, "Begin Derived", true)) {
      if (!TypePropertyValuesServed()) {
        const std::string next = NextTextLine(stream_);
        if (!StartsWithKeyword(next, "End Derived", true))
          return Fail(next.empty() ? line : next, "Expected \"End Derived Property Values\"\n");
      } else if (!Through(line, "End Derived", true, "Expected \"End Derived Property Values\"\n")) {
        return false;
      }
      line = NextTextLine(stream_);
    }
    // The root folder: its member lines, then the folder blocks.
    std::string member;
    while (ParseMember(line, &member)) line = NextTextLine(stream_);
    while (StartsWithKeyword(line, "Begin Folder", false)) {
      if (!Folder(line, 0)) return false;
      line = NextTextLine(stream_);
    }
    return true;
  }

  TextFailure failure;
  std::vector<CheckedHead> heads;
  PropertyPersistence::MemberNumbers numbers;
  ULONGLONG numbersEnd = 0;  // where the text goes on after the numbers block

 private:
  bool Fail(const std::string& line, std::string message) {
    failure = {line, std::move(message)};
    return false;
  }

  // The merge of one head line, played on the plan: the folder's descriptors as the merge will
  // find them, with the additions, replacements and use counts of the lines before.
  bool Property(const std::string& line, ULONGLONG end) {
    CheckedHead& checked = heads.emplace_back();
    checked.end = end;
    PropertyHead& head = checked.head;
    if (!ParseHead(line, &head)) return Fail(line, Format("Parsing error in: %s\n", line));
    // Runs of heads share their flag text: it is parsed once per run.
    if (!haveFlags_ || head.flagText != lastFlagText_) {
      lastFlagText_ = head.flagText;
      lastFlags_ = 0;
      ovobj::ovStringToPropFlags(head.flagText.c_str(), &lastFlags_);
      haveFlags_ = true;
    }
    DWORD flags = lastFlags_;
    checked.flags = flags;
    if (!IsValidName(head.name.c_str())) return Fail(line, Format("IsNameValid(%s) failed\n", head.name));
    const bool indirect = (flags & OvPropFlags::Indirect) != 0;
    Planned* typeProperty = nullptr;
    com::ComPtr<IFPropertyDesc> record;
    PropertyTypeView view{};
    const void* typeId = nullptr;
    DWORD typeFlags = 0;
    if (indirect) {
      typeProperty = Find(head.typeName);
      if (!typeProperty) return Fail(line, Format("FindType of %s failed\n", head.typeName));
      view = {typeProperty->flags, typeProperty->valueType, typeProperty->live};
      typeId = typeProperty;
      typeFlags = typeProperty->valueType ? typeProperty->valueType->GetFlags() : 0;
    } else {
      // The palette does not change during the check: a run of heads of one type looks it up once.
      const bool ofTypeProperty = (flags & OvPropFlags::TypeProperty) != 0;
      if (lastType_ && lastTypeProperty_ == ofTypeProperty && lastTypeName_ == head.typeName) {
        record = lastType_;
      } else {
        record = FindHeadType(folder_, palette_, head, flags);
        if (record) {
          lastType_ = record;
          lastTypeName_ = head.typeName;
          lastTypeProperty_ = ofTypeProperty;
        }
      }
      if (!record) return Fail(line, Format("FindType of %s failed\n", head.typeName));
      view = {record->GetFlags(), record->GetType(), record.Get()};
      typeId = record.Get();
      typeFlags = view.flags;
    }
    checked.type = record;
    const bool locked = (flags & OvPropFlags::Locked) != 0;
    flags &= ~(OvPropFlags::Locked | OvPropFlags::Deleted);
    const std::string key = Lower(head.name);
    Planned* current = FindKey(key);
    if (current && current->link) return Fail(line, Format("%s is already used\n", head.name));
    if (current) {
      const DWORD present = current->flags & ~(OvPropFlags::Deleted | OvPropFlags::Locked);
      current->flags = present;
      if (current->typeId != typeId || present != flags) {
        FTypeBase* owner = folder_->OwnerType();
        const bool deletable = owner && IsTypeWritable(owner) && !(present & OvPropFlags::System) && current->uses <= 0;
        if (deletable) {
          if (current->typeProperty) --current->typeProperty->uses;
          byName_.erase(key);
          current = nullptr;
        }
      }
    }
    if (!current) {
      DWORD stored = flags;
      const AddRefusal refusal = folder_->CheckAdd(head.name.c_str(), view, &stored);
      if (FAILED(refusal.code)) return Fail(line, Format("AddProperty of %s failed\n", head.name));
      planned_.push_back(Planned{nullptr, false, FPropertyDesc::WithTypeFlags(typeFlags, stored | OvPropFlags::Flagged),
                                 view.valueType, typeId, typeProperty, 0});
      current = &planned_.back();
      if (typeProperty) ++typeProperty->uses;
      byName_[key] = current;
    }
    if (locked) current->flags |= OvPropFlags::Locked;
    if (!TypePropertyValuesServed()) return BareBlock(line);
    // The value reader takes a Begin of any letter case as a block and skips it to its End, also of
    // any letter case: the block ends where the reader's does.
    return Through(line, "End Property", false, "Expected \"End Property\"\n", true);
  }

  // Reads to the line that closes the block opened by `line`: nested Begin/End pairs skipped, and
  // at the block's own level the first line whose first word is End must start with `end`. With
  // `nestAnyCase`, nested blocks open and close with Begin and End words of any letter case.
  bool Through(const std::string& line, const char* end, bool ignoreCase, const char* message,
               bool nestAnyCase = false) {
    std::size_t depth = 0;
    BlockLines lines(stream_, true);
    for (;;) {
      const std::string_view next = lines.NextView();
      if (next.empty()) return Fail(line, message);
      const std::string_view word = FirstWordView(next);
      if (word == "Begin" || (ignoreCase && StartsWithKeyword(next, "Begin", true)) ||
          (nestAnyCase && qm::text::equalsNoCase(word, "Begin"))) {
        ++depth;
      } else if (word == "End" || (ignoreCase && StartsWithKeyword(next, "End", true)) ||
                 (nestAnyCase && qm::text::equalsNoCase(word, "End"))) {
        if (depth == 0) return StartsWithKeyword(next, end, ignoreCase) ? true : Fail(std::string(next), message);
        --depth;
      }
    }
  }

  // The numbers block: "Next Key = K", then "N = number key" per member, then its End line. The
  // numbers, keys and names are each given once; the next key lies above every key.
  bool Numbers(const std::string& head) {
    std::unordered_map<std::string, bool> names;
    std::unordered_map<DWORD, bool> numbersUsed, keysUsed;
    bool haveNext = false;
    for (;;) {
      const std::string line = NextTextLine(stream_);
      if (line.empty()) return Fail(head, "Expected \"End Member Numbers\"\n");
      if (StartsWithKeyword(line, kNumbersEnd, false)) break;
      Cursor c{line};
      const std::string name(c.Word());
      if (name == "Next" && c.Literal("Key") && c.Literal("=") && !haveNext) {
        if (!ParseNumber(c.Word(), &numbers.nextKey) || !c.Rest().empty()) return Fail(line, "Invalid next key\n");
        haveNext = true;
        continue;
      }
      Cursor entry{line};
      entry.Word();
      PropertyPersistence::MemberNumbers::Member member{name, 0, 0};
      if (!IsValidName(name.c_str()) || !entry.Literal("=") || !ParseNumber(entry.Word(), &member.number) ||
          !ParseNumber(entry.Word(), &member.key) || !entry.Rest().empty() || member.number == 0 ||
          member.number > kMaxMemberNumber)
        return Fail(line, "Invalid member number\n");
      if (!names.emplace(Lower(name), true).second || !numbersUsed.emplace(member.number, true).second ||
          !keysUsed.emplace(member.key, true).second)
        return Fail(line, Format("Member %s is numbered twice\n", name));
      numbers.members.push_back(std::move(member));
    }
    if (!haveNext) return Fail(head, "Expected \"Next Key\"\n");
    for (const auto& member : numbers.members)
      if (member.key >= numbers.nextKey)
        return Fail(head, Format("The key of %s is not below the next key\n", member.name));
    numbers.given = true;
    numbersEnd = TextPosition(stream_);
    return true;
  }

  static bool ParseNumber(std::string_view text, DWORD* out) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long value = 0;
    for (char ch : text) {
      if (ch < '0' || ch > '9') return false;
      value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (value > 0xFFFFFFFFull) return false;
    *out = static_cast<DWORD>(value);
    return true;
  }

  // A property block without value lines: an optional parameter block, then End Property.
  bool BareBlock(const std::string& line) {
    std::string next = NextTextLine(stream_);
    if (StartsWithKeyword(next, "Begin parameters", false)) {
      if (!Through(next, "End parameters", false, "Expected \"End parameters\"\n")) return false;
      next = NextTextLine(stream_);
    }
    if (StartsWithKeyword(next, "End Property", false)) return true;
    return Fail(next.empty() ? line : next, "Expected \"End Property\"\n");
  }

  bool Folder(const std::string& line, int depth) {
    std::string name, flagText;
    if (!ParseFolderHead(line, &name, &flagText))
      return Fail(line, "sscanf(buf, \"Begin Folder %s %[^'\n]\", FolderName, FlagStr) failed\n");
    if (!IsValidName(name.c_str())) return Fail(line, Format("IsNameValid(%s) failed\n", name));
    if (depth >= kMaxFolderDepth) return Fail(line, "Folders are nested too deep\n");
    // As the reader takes them: member lines, then subfolders, then the End line.
    std::string next = NextTextLine(stream_);
    std::string member;
    while (ParseMember(next, &member)) next = NextTextLine(stream_);
    while (StartsWithKeyword(next, "Begin Folder", false)) {
      if (!Folder(next, depth + 1)) return false;
      next = NextTextLine(stream_);
    }
    if (StartsWithKeyword(next, "End Folder", false)) return true;
    return Fail(next.empty() ? line : next, Format("Expected \"End Folder %s\"\n", name));
  }

  static std::string Lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  // One descriptor of the folder as the merge will see it.
  struct Planned {
    FPropertyDesc* live;  // the folder's own descriptor, null for one the text adds
    bool link;
    DWORD flags;            // what its GetFlags answers
    IFType* valueType;      // what its GetType answers
    const void* typeId;     // its type: a palette record, or the Planned of a property of the folder
    Planned* typeProperty;  // that property, for an Indirect one
    LONG uses;              // descriptors that name it as their type
  };

  void Plan() {
    std::map<FPropertyDesc*, Planned*> ofLive;
    for (std::size_t i = 0; i < folder_->SlotCount(); ++i) {
      FPropertyDesc* p = folder_->Slot(i);
      if (!p) continue;
      planned_.push_back(Planned{p, p->IsLink(), p->GetFlags(), p->GetType(), nullptr, nullptr, p->UseCount()});
      ofLive[p] = &planned_.back();
      byName_[Lower(p->GetName())] = &planned_.back();
    }
    for (Planned& planned : planned_) {
      IFPropertyDesc* type = planned.live->TypeRef();
      auto it = ofLive.find(dynamic_cast<FPropertyDesc*>(type));
      if (type && it != ofLive.end()) {
        planned.typeProperty = it->second;
        planned.typeId = it->second;
      } else {
        planned.typeId = type;
      }
    }
  }

  Planned* Find(const std::string& name) { return FindKey(Lower(name)); }

  Planned* FindKey(const std::string& lowerName) {
    auto it = byName_.find(lowerName);
    return it == byName_.end() ? nullptr : it->second;
  }

  PropertyFolder* folder_;
  IFTypePalette* palette_;
  IStream* stream_;
  bool haveFlags_ = false;
  std::string lastFlagText_;
  DWORD lastFlags_ = 0;
  com::ComPtr<IFPropertyDesc> lastType_;
  std::string lastTypeName_;
  bool lastTypeProperty_ = false;
  std::deque<Planned> planned_;
  std::unordered_map<std::string, Planned*> byName_;  // lower-case names
};

// ---- The merge's journal ------------------------------------------------------------------------

// What a text merge changed in a folder, so that it can be taken back whole.
class MergeJournal {
 public:
  explicit MergeJournal(PropertyFolder* folder)
      : folder_(folder), slotCount_(folder->SlotCount()), nextKey_(folder->NextKey()) {}
  MergeJournal(const MergeJournal&) = delete;
  MergeJournal& operator=(const MergeJournal&) = delete;
  ~MergeJournal() {
    if (!done_) Rollback();
  }

  // A descriptor that was there before: its flags now.
  void Keep(FPropertyDesc* p) { flags_.emplace_back(p, p->GetFlags()); }
  void Added(FPropertyDesc* p) { added_.push_back(p); }
  void Describe(FPropertyDesc* p) {
    if (std::find(added_.begin(), added_.end(), p) != added_.end()) return;
    const char* text = p->GetDescription();
    descriptions_.emplace_back(p, text ? std::optional<std::string>(text) : std::nullopt);
  }
  // Whether deleting the descriptor would be taken, counting the replaced descriptors that still
  // name it as their type as gone already.
  bool CanDelete(FPropertyDesc* p) const {
    FTypeBase* owner = folder_->OwnerType();
    if (!owner || !IsTypeWritable(owner) || p->IsLink() || (p->GetFlags() & OvPropFlags::System)) return false;
    LONG uses = p->UseCount();
    for (FPropertyDesc* gone : dropped_)
      if (gone->TypeRef() == static_cast<IFPropertyDesc*>(p)) --uses;
    return uses <= 0;
  }
  // The descriptor makes room for one of the same name; it goes when the merge is taken.
  void Replace(FPropertyDesc* p) {
    folder_->Hide(p, true);
    dropped_.push_back(p);
  }
  // The own descriptors the text did not name: those that can be deleted go with the merge, the
  // others lose their mark.
  void DropUnnamed() {
    for (std::size_t i = 0; i < folder_->SlotCount(); ++i) {
      FPropertyDesc* p = folder_->Slot(i);
      if (!p || p->IsLink() || folder_->IsHidden(p) || !(p->GetFlags() & OvPropFlags::Deleted)) continue;
      if (CanDelete(p)) {
        Replace(p);
      } else {
        p->SetFlagsRaw(p->GetFlags() & ~OvPropFlags::Deleted);
      }
    }
  }

  // The value of a descriptor that was there before, in the owner type's default value, as the
  // value lines that follow in `stream` are about to read over it: its status byte and its value
  // (an Inline value's bytes, a Pointer, or a copy of a value held by word, an object value with
  // its body, which takes the place of what the merge stored when the merge is taken back).
  // Without a value line only the status can change. The value of an Internal property is its
  // owner's: it is read and put back through the owner, as any caller would.
  void KeepValue(FPropertyDesc* p, IStream* stream) {
    if (std::find(added_.begin(), added_.end(), p) != added_.end()) return;
    const DWORD flags = p->GetFlags();
    if (flags & OvPropFlags::Internal) {
      KeepInternal(p);
      return;
    }
    DefaultStack stack(folder_->OwnerType());
    ValueLocation at;
    if (!stack.get() || FAILED(LocateValue(p, stack.get(), &at))) return;
    KeptValue kept{p, (flags & OvPropFlags::Flagged) ? *at.status : BYTE{0}, {}, 0, false, at.docId};
    const ULONGLONG position = TextPosition(stream);
    std::string buffer;
    const bool lines = !StartsWithKeyword(NextTextLineView(stream, &buffer), "End", true);
    SetTextPosition(stream, position);
    if (lines) {
      if (flags & OvPropFlags::Inline) {
        kept.bytes.assign(at.value, at.value + p->valueSize);
      } else if (flags & OvPropFlags::Pointer) {
        kept.word = ReadWord(p, at.docId, at.value);
        kept.hasWord = true;
      } else if (const OvValue old = ReadWord(p, at.docId, at.value); !old) {
        kept.hasWord = true;
      } else if (IFType* type = p->GetType()) {
        kept.word = CopyOf(p, type, stack.get(), old, at.docId);
        kept.hasWord = kept.word != 0;
      }
    }
    values_.push_back(std::move(kept));
  }

  // The bindings of a Parameter-kind property's parameters (its local block), before a parameter
  // block in the text binds them anew: a copy of the block takes the place of the one the merge
  // changed when the merge is taken back.
  void KeepParameters(FPropertyDesc* p) {
    if (std::find(added_.begin(), added_.end(), p) != added_.end()) return;
    IFType* type = p->GetType();
    DWORD block = 0;
    if (!type || FAILED(p->GetLocalBlockNo(&block)) || !block) return;
    DWORD docId = 0;
    folder_->OwnerType()->GetDocId(&docId);
    OvStackItem source{p, 0, -1, 0, docId};
    OvStackItem target{p, 0, -1, 0, docId};
    if (type->CopyParamValue(nullptr, &source, nullptr, &target, TRUE) != S_OK || !target.valueNo) return;
    parameters_.push_back(KeptBlock{p, target.valueNo, target.docId});
  }

  void Commit() {
    done_ = true;
    for (KeptValue& kept : values_) FreeCopy(kept);
    for (KeptBlock& kept : parameters_) FreeBlock(kept.property, kept.block, kept.docId);
    for (FPropertyDesc* p : dropped_) {
      folder_->Hide(p, false);
      const INT index = IndexOf(p);
      if (index >= 0 && FAILED(folder_->DeleteProperty(index)) && folder_->Slot(static_cast<std::size_t>(index)) == p)
        p->SetFlagsRaw(p->GetFlags() & ~OvPropFlags::Deleted);
    }
  }

  void Rollback() {
    if (done_) return;
    done_ = true;
    for (auto it = added_.rbegin(); it != added_.rend(); ++it) {
      const INT index = IndexOf(*it);
      if (index >= 0) static_cast<void>(folder_->RemoveProperty(*it, index, false));  // refuses only a wrong slot
    }
    folder_->TrimSlots(slotCount_, nextKey_);
    for (FPropertyDesc* p : dropped_) folder_->Hide(p, false);
    for (auto& [p, flags] : flags_) p->SetFlagsRaw(flags);
    for (auto& [p, text] : descriptions_) PropertyPersistence::RestoreDescription(p, text);
    // Last, with the layout as it was: a property kept twice gets its first value back.
    for (auto it = values_.rbegin(); it != values_.rend(); ++it) RestoreValue(*it);
    for (auto it = parameters_.rbegin(); it != parameters_.rend(); ++it) {
      DWORD current = 0;
      if (SUCCEEDED(it->property->GetLocalBlockNo(&current)) && current) FreeBlock(it->property, current, it->docId);
      it->property->SetLocalBlockNo(it->block);
    }
  }

 private:
  struct KeptValue {
    FPropertyDesc* property;
    BYTE status;
    std::vector<BYTE> bytes;  // an Inline value
    OvValue word;             // a Pointer value, or a copy of a value held by word
    bool hasWord;
    DWORD docId;
    bool internal = false;  // put back through the owner
  };
  struct KeptBlock {
    FPropertyDesc* property;
    DWORD block;  // a copy of the property's local parameter block
    DWORD docId;
  };

  // A copy of a value held by word, object values with their own values and status bytes as they
  // are (a plain copy would read every value as inherited).
  static OvValue CopyOf(FPropertyDesc* p, IFType* type, OvStack* stack, OvValue value, DWORD docId) {
    OvStackItem source{p, value, -1, 0, docId};
    OvStackItem target{p, 0, -1, 0, docId};
    const DWORD_PTR was = stack->reserved2;
    stack->reserved2 |= 1;
    const HRESULT hr = type->CopyValue(stack, &source, stack, &target, TRUE);
    stack->reserved2 = was;
    return SUCCEEDED(hr) ? target.data : 0;
  }

  void KeepInternal(FPropertyDesc* p) {
    IFType* type = p->GetType();
    DefaultStack stack(folder_->OwnerType());
    OvValue value = 0;
    if (!type || !stack.get() || FAILED(p->GetValue(stack.get(), &value, -1, 0))) return;
    DWORD docId = 0;
    folder_->OwnerType()->GetDocId(&docId);
    KeptValue kept{p, 0, {}, 0, false, docId, true};
    const DWORD flags = p->GetFlags();
    if (flags & OvPropFlags::Inline) {
      if (value)
        kept.bytes.assign(reinterpret_cast<const BYTE*>(value), reinterpret_cast<const BYTE*>(value) + p->valueSize);
    } else if (flags & OvPropFlags::Pointer) {
      kept.word = value;
      kept.hasWord = true;
    } else if (value) {
      kept.word = CopyOf(p, type, stack.get(), value, docId);
      kept.hasWord = kept.word != 0;
    }
    p->ReleaseValue(stack.get(), value);
    if (!kept.bytes.empty() || kept.hasWord) values_.push_back(std::move(kept));
  }

  void FreeBlock(FPropertyDesc* p, DWORD block, DWORD docId) {
    if (IFType* type = p->GetType()) {
      OvStackItem item{p, 0, -1, block, docId};
      type->FreeParamValue(nullptr, &item);
    }
  }

  // A copy the merge did not need goes back to its type.
  void FreeCopy(KeptValue& kept) {
    FPropertyDesc* p = kept.property;
    if (!kept.word || (p->GetFlags() & OvPropFlags::Pointer)) return;
    if (IFType* type = p->GetType()) {
      DefaultStack stack(folder_->OwnerType());
      OvStackItem item{p, kept.word, -1, 0, kept.docId};
      type->FreeValue(stack.get(), &item);
    }
    kept.word = 0;
  }

  // Puts a kept value back without telling anyone (an Internal one through its owner); what the
  // merge stored there goes.
  void RestoreValue(KeptValue& kept) {
    FPropertyDesc* p = kept.property;
    DefaultStack stack(folder_->OwnerType());
    if (kept.internal) {
      if (!stack.get()) {
        FreeCopy(kept);
        return;
      }
      const DWORD flags = p->GetFlags();
      if (!kept.bytes.empty() && kept.bytes.size() == p->valueSize) {
        p->SetValue(stack.get(), reinterpret_cast<OvValue>(kept.bytes.data()), -1, 0, TRUE);
      } else if (kept.hasWord) {
        // A copy is handed over; a Pointer is the same one as before.
        if (FAILED(p->SetValue(stack.get(), kept.word, -1, 0, (flags & OvPropFlags::Pointer) ? TRUE : FALSE)))
          FreeCopy(kept);
        kept.word = 0;
      }
      return;
    }
    ValueLocation at;
    if (!stack.get() || FAILED(LocateValue(p, stack.get(), &at))) {
      FreeCopy(kept);
      return;
    }
    const DWORD flags = p->GetFlags();
    if (!kept.bytes.empty() && kept.bytes.size() == p->valueSize) {
      std::memcpy(at.value, kept.bytes.data(), kept.bytes.size());
    } else if (kept.hasWord) {
      if (!(flags & OvPropFlags::Pointer)) FreeSlotValue(at.block, p, at.docId, stack.get());
      WriteWord(p, at.docId, at.value, kept.word);
      kept.word = 0;
    }
    if (flags & OvPropFlags::Flagged) *at.status = kept.status;
  }

  INT IndexOf(FPropertyDesc* p) const {
    for (std::size_t i = 0; i < folder_->SlotCount(); ++i)
      if (folder_->Slot(i) == p) return static_cast<INT>(i);
    return -1;
  }

  PropertyFolder* folder_;
  std::size_t slotCount_;
  DWORD nextKey_;
  bool done_ = false;
  std::vector<std::pair<FPropertyDesc*, DWORD>> flags_;
  std::vector<std::pair<FPropertyDesc*, std::optional<std::string>>> descriptions_;
  std::vector<FPropertyDesc*> added_;
  std::vector<FPropertyDesc*> dropped_;
  std::vector<KeptValue> values_;
  std::vector<KeptBlock> parameters_;
};

// ---- Writing ------------------------------------------------------------------------------------

HRESULT SaveParametersAsText(FPropertyDesc* property, IStream* stream) {
  IFType* type = property->GetType();
  FTypeBase* engineType = AsTypeBase(type);
  if (!engineType || !engineType->Folder()) return S_OK;
  HRESULT hr = Write(stream, "Begin parameters\n");
  FTypeBase* owner = property->OwnerType();
  OvStack stack{};
  OvValue ownerDefault = 0;
  bool haveStack = owner && SUCCEEDED(owner->GetDefaultValue(&ownerDefault)) &&
                   SUCCEEDED(ovobj::ovInitStack(&stack, owner, 1, ownerDefault));
  PropertyFolder* parameters = engineType->Folder();
  for (INT i = 0; SUCCEEDED(hr) && i < parameters->GetCount(); ++i) {
    IFPropertyDesc* parameter = parameters->GetAt(i);
    if (!parameter || !(parameter->GetFlags() & OvPropFlags::Parameter)) continue;
    BOOL constant = FALSE;
    OvValue value = 0;
    IFPropertyDesc* target = nullptr;
    const HRESULT got = parameter->GetParameter(haveStack ? &stack : nullptr, property, &constant, &value, &target);
    if (target) {
      hr = Write(stream, std::string(parameter->GetName()) + " Indirect = " + target->GetName() + "\n");
      target->Release();
    } else if (got == S_OK) {
      std::string text;
      IFType* parameterType = parameter->GetType();
      OvStackItem item{parameter, value, -1, 0, 0};
      if (parameterType &&
          SUCCEEDED(
              parameterType->ValueToString(haveStack ? &stack : nullptr, &item, &text, ValueTextFlag(parameterType))) &&
          text.find_first_of("\r\n") == std::string::npos)
        hr = Write(stream, std::string(parameter->GetName()) + " = " + text + "\n");
    }
    // An Inline constant comes as a copy: it goes back whether it was written or not.
    if (SUCCEEDED(got) && value) parameter->ReleaseValue(haveStack ? &stack : nullptr, value);
  }
  if (haveStack) ovobj::ovClearStack(&stack);
  if (owner && (owner->GetFlags() & OvTypeFlags::Inline) && ownerDefault) {
    OvStackItem item{nullptr, ownerDefault, -1, 0, 0};
    owner->FreeValue(nullptr, &item);
  }
  return SUCCEEDED(hr) ? Write(stream, "End parameters\n") : hr;
}

HRESULT SaveFolderAsText(FFolderBase* folder, PropertyFolder* properties, IStream* stream) {
  return WriteFolderBlock(folder, " ", stream, [properties](DWORD id) {
    com::ComPtr<IFPropertyDesc> member;
    if (FAILED(properties->GetByNumber(&member, id)) || !member) return std::string();
    return std::string(member->GetName());
  });
}

// ---- Reading the folder tree --------------------------------------------------------------------

// The folders as the checker passed them; a folder it would refuse (a name that is no name, nesting
// too deep) fails here too, so that what is read is what the text form can write and read again.
HRESULT LoadFolderAsText(FFolderBase* folder, PropertyFolder* properties, IStream* stream, FTypeBase* owner,
                         int depth = 0) {
  for (FFolderBase* sub : folder->Subfolders()) sub->SetFlags(sub->GetFlags() | kFolderMark);
  std::vector<DWORD> members;
  ULONGLONG position = TextPosition(stream);
  std::string line = NextTextLine(stream);
  std::string name;
  while (ParseMember(line, &name)) {
    const INT index = properties->FindByName(name.c_str());
    if (index >= 0) {
      const DWORD id = static_cast<DWORD>(index) + 1;
      if (std::find(members.begin(), members.end(), id) == members.end()) members.push_back(id);
    }
    position = TextPosition(stream);
    line = NextTextLine(stream);
  }
  auto fail = [&](const std::string& why) {
    const std::string buffer = "Current Buffer: " + line + "\n";
    const char* texts[] = {"PropertyFolder :: LoadAsText failed", buffer.c_str(), why.c_str()};
    FormatMessageList(owner, 3, texts);
    return E_FAIL;
  };
  while (StartsWithKeyword(line, "Begin Folder", false)) {
    std::string flagText;
    if (!ParseFolderHead(line, &name, &flagText))
      return fail("sscanf(buf, \"Begin Folder %s %[^'\n]\", FolderName, FlagStr) failed\n");
    if (depth >= kMaxFolderDepth) return fail("Folders are nested too deep\n");
    if (!IsValidName(name.c_str())) return fail(Format("IsNameValid(%s) failed\n", name));
    DWORD flags = 0;
    ovobj::ovStringToFolderFlags(flagText.c_str(), &flags);
    FFolderBase* sub = folder->Subfolder(name.c_str());
    if (sub) {
      sub->SetFlags((sub->GetFlags() | flags) & ~kFolderMark);
    } else {
      com::ComPtr<IFFolder> added;
      if (FAILED(folder->AddFolder(name.c_str(), flags, &added))) return E_FAIL;
      sub = folder->Subfolder(name.c_str());
    }
    if (!sub) return E_FAIL;
    HRESULT hr = LoadFolderAsText(sub, properties, stream, owner, depth + 1);
    if (FAILED(hr)) return hr;
    position = TextPosition(stream);
    line = NextTextLine(stream);
  }
  // Members in the order of their lines; the root folder lists every property itself.
  std::vector<DWORD> old = folder->MemberIds();
  for (DWORD id : old) {
    com::ComPtr<IFPropertyDesc> member;
    if (SUCCEEDED(properties->GetByNumber(&member, id)) && member) folder->RemoveItem(member.Get());
  }
  for (DWORD id : members) {
    com::ComPtr<IFPropertyDesc> member;
    if (SUCCEEDED(properties->GetByNumber(&member, id)) && member) folder->AddItem(member.Get());
  }
  std::vector<FFolderBase*> marked;
  for (FFolderBase* sub : folder->Subfolders())
    if (sub->GetFlags() & kFolderMark) marked.push_back(sub);
  for (FFolderBase* sub : marked) folder->RemoveFolder(sub);
  if (!StartsWithKeyword(line, "End Folder", false)) SetTextPosition(stream, position);
  return S_OK;
}

}  // namespace

namespace {

// Whether a read of the text without the numbers block would number the members otherwise than the
// folder does: a read makes the links first (with the derived type), then the own properties in
// the order of their blocks, in slots one after another, the keys drawn one after another from the
// first.
bool NeedsMemberNumbers(PropertyFolder* folder) {
  DWORD key = kFirstPropertyKey;
  bool own = false;
  for (std::size_t i = 0; i < folder->SlotCount(); ++i) {
    FPropertyDesc* p = folder->Slot(i);
    if (!p || p->GetKey() != key++) return true;
    if (p->IsLink() && own) return true;
    own = own || !p->IsLink();
  }
  return folder->NextKey() != key;
}

// Whether the block the writer would write is one the reader takes: names valid and given once
// (without regard to case), numbers and keys given once, every key below the next. A folder that
// breaks these (one read from a damaged file) is written without the block, as before it existed.
bool MemberNumbersReadable(PropertyFolder* folder) {
  std::unordered_map<std::string, bool> names;
  std::unordered_map<DWORD, bool> keys;
  if (folder->SlotCount() > kMaxMemberNumber) return false;
  for (std::size_t i = 0; i < folder->SlotCount(); ++i) {
    FPropertyDesc* p = folder->Slot(i);
    if (!p) continue;
    const std::string name(p->GetName());
    if (!IsValidName(name.c_str()) || name.find_first_of(" \t=") != std::string::npos ||
        !names.emplace(qm::text::asciiLowered(name), true).second || !keys.emplace(p->GetKey(), true).second ||
        p->GetKey() >= folder->NextKey())
      return false;
  }
  return true;
}

HRESULT WriteMemberNumbers(PropertyFolder* folder, IStream* stream) {
  HRESULT hr = Write(stream, std::string(kNumbersHead) + "\n");
  if (SUCCEEDED(hr)) hr = Write(stream, "Next Key = " + std::to_string(folder->NextKey()) + "\n");
  for (std::size_t i = 0; SUCCEEDED(hr) && i < folder->SlotCount(); ++i)
    if (FPropertyDesc* p = folder->Slot(i))
      hr = Write(stream,
                 std::string(p->GetName()) + " = " + std::to_string(i + 1) + " " + std::to_string(p->GetKey()) + "\n");
  if (SUCCEEDED(hr)) hr = Write(stream, std::string(kNumbersEnd) + "\n");
  return SUCCEEDED(hr) ? Write(stream, "\n") : hr;
}

}  // namespace

HRESULT PropertyPersistence::SaveAsText(PropertyFolder* folder, IStream* stream) {
  if (!folder || !stream) return E_INVALIDARG;
  HRESULT hr = S_OK;
  bool links = false;
  for (FPropertyDesc* p : folder->slots_) {
    if (!p) continue;
    if (p->IsLink()) {
      links = true;
      continue;
    }
    std::string flagText;
    ovobj::ovPropFlagsToString(p->GetFlags(), &flagText);
    const char* typeName = p->TypeRef() ? p->TypeRef()->GetName() : "";
    const char* description = p->GetDescription();
    const std::string name = p->GetName();
    hr = Write(stream, "Begin Property " + name + " of type " + typeName + " " + flagText + " " +
                           (description ? description : "") + "\n");
    if (SUCCEEDED(hr)) {
      IFType* type = p->GetType();
      if (type && (type->GetFlags() & OvTypeFlags::Parameter)) hr = SaveParametersAsText(p, stream);
    }
    if (SUCCEEDED(hr)) hr = SaveTypePropertyValue(p, stream);
    if (SUCCEEDED(hr)) hr = Write(stream, "End Property " + name + "\n");
    if (SUCCEEDED(hr)) hr = Write(stream, "\n");
    if (FAILED(hr)) return hr;
  }
  if (NeedsMemberNumbers(folder) && MemberNumbersReadable(folder)) {
    hr = WriteMemberNumbers(folder, stream);
    if (FAILED(hr)) return hr;
  }
  if (links) {
    hr = Write(stream, "Begin Derived Property Values\n");
    for (FPropertyDesc* p : folder->slots_)
      if (SUCCEEDED(hr) && p && p->IsLink()) hr = SaveTypePropertyValue(p, stream);
    if (SUCCEEDED(hr)) hr = Write(stream, "End Derived Property Values\n");
    if (SUCCEEDED(hr)) hr = Write(stream, "\n");
    if (FAILED(hr)) return hr;
  }
  if (FFolderBase* root = folder->RootFolder())
    for (FFolderBase* sub : root->Subfolders()) {
      hr = SaveFolderAsText(sub, folder, stream);
      if (FAILED(hr)) return hr;
    }
  return S_OK;
}

// Flags of a type's own property that do not change how its value is kept.
constexpr DWORD kFlagsTakenInPlace =
    OvPropFlags::System | OvPropFlags::Hidden | OvPropFlags::Public | OvPropFlags::Protected;

HRESULT PropertyPersistence::LoadAsText(PropertyFolder* folder, IStream* stream) {
  if (!folder || !stream) return E_INVALIDARG;
  FTypeBase* owner = folder->owner_;
  if (!owner) return E_FAIL;
  char head[kMaxMessageLength + 1];
  std::snprintf(head, sizeof head, "Failed loading Property Descriptors as Text in Type: %s\n", owner->GetTypeName());
  com::ComPtr<IFTypePalette> paletteHolder;
  IFTypePalette* palette = PaletteOf(owner, &paletteHolder);
  const ULONGLONG start = TextPosition(stream);

  // The whole text first: nothing changes when it is malformed.
  std::vector<CheckedHead> checked;
  MemberNumbers numbers;
  ULONGLONG numbersEnd = 0;
  {
    Checker checker(folder, palette, stream);
    const bool ok = checker.Run();
    SetTextPosition(stream, start);
    if (!ok) {
      Report(owner, head, checker.failure);
      return E_FAIL;
    }
    checked = std::move(checker.heads);
    numbers = std::move(checker.numbers);
    numbersEnd = checker.numbersEnd;
  }

  // The merge is taken whole or not at all: descriptors it replaces or deletes are hidden (not
  // found by name) and go only once everything has been read; a failure takes back what was added
  // and gives the others their flags and descriptions again.
  MergeJournal journal(folder);
  for (FPropertyDesc* p : folder->slots_)
    if (p && !p->IsLink()) {
      journal.Keep(p);
      p->SetFlagsRaw(p->GetFlags() | OvPropFlags::Deleted);
    }
  auto fail = [&](const std::string& line, const std::string& message) {
    Report(owner, head, TextFailure{line, message});
    journal.Rollback();
    return E_FAIL;
  };

  ULONGLONG position = TextPosition(stream);
  std::string line = NextTextLine(stream);
  std::string end;
  std::vector<FPropertyDesc*> textOrder;  // the properties in the order of their lines
  for (std::size_t headNo = 0; StartsWithKeyword(line, "Begin Property", false); ++headNo) {
    PropertyHead parsed;
    DWORD flags = 0;
    com::ComPtr<IFPropertyDesc> type;
    if (headNo < checked.size() && checked[headNo].end == TextPosition(stream)) {
      CheckedHead& known = checked[headNo];
      parsed = std::move(known.head);
      flags = known.flags;
      type = (flags & OvPropFlags::Indirect) ? FindHeadType(folder, palette, parsed, flags) : std::move(known.type);
    } else {
      ParseHead(line, &parsed);
      ovobj::ovStringToPropFlags(parsed.flagText.c_str(), &flags);
      type = FindHeadType(folder, palette, parsed, flags);
    }
    if (!type) return fail(line, Format("FindType of %s failed\n", parsed.typeName));
    // Locked is given back when the line says it (a locked type does not lock its own property).
    const bool locked = (flags & OvPropFlags::Locked) != 0;
    // A type's own property carries its record's flags, which the flag text has no words for.
    if (flags & OvPropFlags::TypeProperty)
      if (FTypeDescRecord* record = AsTypeDescRecord(type.Get())) flags |= record->RawFlags() & ~kRecordPrivate;
    flags &= ~(OvPropFlags::Locked | OvPropFlags::Deleted);
    FPropertyDesc* property = nullptr;
    bool isNew = false;
    const INT index = folder->FindByName(parsed.name.c_str());
    if (index >= 0 && folder->slots_[static_cast<std::size_t>(index)]->IsLink())
      return fail(line, Format("%s is already used\n", parsed.name));
    if (index >= 0) {
      property = folder->slots_[static_cast<std::size_t>(index)];
      const DWORD present = property->flags_ & ~(OvPropFlags::Deleted | OvPropFlags::Locked);
      property->SetFlagsRaw(present);
      if (property->TypeRef() == type.Get() && (present & flags & OvPropFlags::TypeProperty) &&
          ((present ^ flags) & ~kFlagsTakenInPlace) == 0) {
        // A type's own property whose type got these bits from its text after the property was
        // made: deleting and adding it again would move it to the end of the folder and give it a
        // new value, so that every load of a document reordered and changed it. A type that could
        // make no values when its property was opened (an array before its element type) gets its
        // value now, which the text then fills.
        property->SetFlagsRaw(flags);
        if (HRESULT hr = ValueSlots::FillEmpty(owner, property); FAILED(hr))
          return fail(line, Format("AddProperty of %s failed\n", parsed.name));
      } else if ((property->TypeRef() != type.Get() || present != flags) && journal.CanDelete(property)) {
        journal.Replace(property);
        property = nullptr;
      }
    }
    if (!property) {
      IFPropertyDesc* added = nullptr;
      if (FAILED(folder->AddProperty(&added, parsed.name.c_str(), type.Get(), flags, 0)) || !added)
        return fail(line, Format("AddProperty of %s failed\n", parsed.name));
      property = static_cast<FPropertyDesc*>(added);
      added->Release();  // the folder holds it
      journal.Added(property);
      isNew = true;
    }
    if (!parsed.description.empty()) {
      journal.Describe(property);
      property->SetDescription(parsed.description.c_str());
    }
    IFType* valueType = property->GetType();
    if (valueType && (valueType->GetFlags() & OvTypeFlags::Parameter)) {
      journal.KeepParameters(property);
      HRESULT hr = LoadParametersAsText(property, stream);
      if (FAILED(hr)) {
        journal.Rollback();
        return hr;
      }
    }
    // A descriptor the merge added has no value of before to keep.
    if (!isNew) journal.KeepValue(property, stream);
    HRESULT hr = LoadTypePropertyValue(property, stream, false);
    if (FAILED(hr)) {
      journal.Rollback();
      return hr;
    }
    if (locked) property->SetFlagsRaw(property->flags_ | OvPropFlags::Locked);
    textOrder.push_back(property);
    ReadTextLine(stream, &end);
    if (!StartsWithKeyword(end, "End Property", false)) return fail(end, "Expected \"End Property\"\n");
    position = TextPosition(stream);
    ReadTextLine(stream, &line);
  }
  SetTextPosition(stream, position);
  journal.DropUnnamed();
  // The numbers block, which the check has read; taken once the merge is.
  if (numbers.given) {
    line = NextTextLine(stream);
    if (StartsWithKeyword(line, kNumbersHead, false))
      SetTextPosition(stream, numbersEnd);
    else
      SetTextPosition(stream, position);
  }

  // Derived values: one value per link named in the block; other names are skipped.
  position = TextPosition(stream);
  line = NextTextLine(stream);
  if (StartsWithKeyword(line, "Begin Derived", true)) {
    for (;;) {
      const ULONGLONG lineStart = TextPosition(stream);
      line = NextTextLine(stream);
      if (line.empty() || StartsWithKeyword(line, "End Derived", true)) break;
      const bool block = StartsWithKeyword(line, "Begin", true);
      Cursor c{line};
      if (block) c.Word();
      std::string name(c.Word());
      if (!block) name = name.substr(0, name.find('='));
      const INT index = folder->FindByName(name.c_str());
      FPropertyDesc* link = index >= 0 ? folder->slots_[static_cast<std::size_t>(index)] : nullptr;
      if (link && link->IsLink()) {
        SetTextPosition(stream, lineStart);
        journal.KeepValue(link, stream);
        HRESULT hr = LoadTypePropertyValue(link, stream, true);
        if (FAILED(hr)) {
          journal.Rollback();
          return hr;
        }
        if (TextPosition(stream) != lineStart) continue;
        NextTextLine(stream);  // not taken: step over it
      }
      if (block) SkipBlock(stream);
    }
  } else {
    SetTextPosition(stream, position);
  }

  com::ComPtr<IFFolder> face;
  if (FAILED(folder->QueryInterface(IID_IFFolder, reinterpret_cast<void**>(face.GetAddressOf()))) || !face) {
    Report(owner, head, TextFailure{"", "QueryInterface for IID_IFFolder failed\n"});
    journal.Rollback();
    return E_FAIL;
  }
  const HRESULT hr = LoadFolderAsText(folder->RootFolder(), folder, stream, owner);
  if (FAILED(hr)) {
    journal.Rollback();
    return hr;
  }
  journal.Commit();
  FollowTextOrder(folder, textOrder);
  if (numbers.given) TakeMemberNumbers(folder, numbers);
  return S_OK;
}

void PropertyPersistence::TakeMemberNumbers(PropertyFolder* folder, const MemberNumbers& numbers) {
  // A type with derived types keeps its numbers, as for the text's order.
  FTypeBase* owner = folder->owner_;
  if (!owner || (owner->Dependents() && !owner->Dependents()->Members().empty())) return;
  std::unordered_map<std::string, const MemberNumbers::Member*> byName;
  DWORD count = 0;
  for (const MemberNumbers::Member& member : numbers.members) {
    byName.emplace(qm::text::asciiLowered(member.name), &member);
    count = std::max(count, member.number);
  }
  std::size_t live = 0;
  for (FPropertyDesc* p : folder->slots_)
    if (p && (++live, !byName.count(qm::text::asciiLowered(p->GetName())))) return;
  if (live != numbers.members.size()) return;
  // Every member is named once: each takes its number and key, and the folders their new numbers.
  std::vector<FPropertyDesc*> slots(count, nullptr);
  std::unordered_map<DWORD, DWORD> renumbered;
  for (std::size_t i = 0; i < folder->slots_.size(); ++i)
    if (FPropertyDesc* p = folder->slots_[i]) {
      const MemberNumbers::Member* member = byName[qm::text::asciiLowered(p->GetName())];
      slots[member->number - 1] = p;
      p->SetKey(member->key);
      renumbered[static_cast<DWORD>(i) + 1] = member->number;
    }
  std::vector<FFolderBase*> pending;
  if (FFolderBase* root = folder->RootFolder()) pending.push_back(root);
  while (!pending.empty()) {
    FFolderBase* sub = pending.back();
    pending.pop_back();
    std::vector<DWORD> ids;
    for (DWORD id : sub->MemberIds())
      if (auto it = renumbered.find(id); it != renumbered.end()) ids.push_back(it->second);
    FolderPersistence::SetMembers(sub, std::move(ids));
    for (FFolderBase* child : sub->Subfolders()) pending.push_back(child);
  }
  folder->slots_ = std::move(slots);
  folder->nextKey_ = numbers.nextKey;
  folder->DropSortedIndex();
}

void PropertyPersistence::FollowTextOrder(PropertyFolder* folder, const std::vector<FPropertyDesc*>& order) {
  // A property made before its line was read (a type's own property, made with its type while the
  // palette was read) stood before those the text names ahead of it: the text's properties take the
  // places they hold among themselves in the text's order, each place keeping its number, so that
  // the member ids are those of the document that was saved. A type with derived types keeps its
  // order (their links follow it).
  FTypeBase* owner = folder->owner_;
  if (order.size() < 2 || !owner || (owner->Dependents() && !owner->Dependents()->Members().empty())) return;
  std::unordered_map<FPropertyDesc*, std::size_t> placeOf;
  for (std::size_t i = 0; i < folder->slots_.size(); ++i)
    if (folder->slots_[i]) placeOf.emplace(folder->slots_[i], i);
  std::vector<std::size_t> places;
  places.reserve(order.size());
  bool inOrder = true;
  for (FPropertyDesc* property : order) {
    const auto found = placeOf.find(property);
    if (found == placeOf.end()) return;
    inOrder = inOrder && (places.empty() || places.back() < found->second);
    places.push_back(found->second);
  }
  if (inOrder) return;
  std::sort(places.begin(), places.end());
  if (std::adjacent_find(places.begin(), places.end()) != places.end()) return;  // a property named twice
  std::vector<DWORD> keys;
  keys.reserve(places.size());
  for (std::size_t place : places) keys.push_back(folder->slots_[place]->GetKey());
  for (std::size_t i = 0; i < order.size(); ++i) {
    folder->slots_[places[i]] = order[i];
    order[i]->SetKey(keys[i]);
  }
  folder->DropSortedIndex();
}

bool ParseFolderHeadLine(const std::string& line, std::string* name, std::string* rest) {
  Cursor c{line};
  if (!c.Literal("Begin") || !c.Literal("Folder")) return false;
  *name = c.Word();
  c.SkipBlanks();
  *rest = c.Rest();
  return !name->empty() && !rest->empty();
}

bool ParseMemberLine(const std::string& line, std::string* name) {
  std::size_t i = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0 || i >= line.size() || line[i] != '.') return false;
  Cursor c{line, i + 1};
  *name = c.Word();
  return true;
}

HRESULT WriteFolderBlock(FFolderBase* folder, const char* separator, IStream* stream,
                         const std::function<std::string(DWORD)>& nameOf) {
  std::string flagText;
  ovobj::ovFolderFlagsToString(folder->GetFlags(), &flagText);
  HRESULT hr = Write(stream, "Begin Folder " + std::string(folder->GetName()) + separator + flagText + "\n");
  int position = 0;
  for (DWORD id : folder->MemberIds()) {
    if (FAILED(hr)) return hr;
    const std::string name = nameOf(id);
    if (!name.empty()) hr = Write(stream, std::to_string(++position) + ". " + name + "\n");
  }
  for (FFolderBase* sub : folder->Subfolders()) {
    if (FAILED(hr)) return hr;
    hr = WriteFolderBlock(sub, separator, stream, nameOf);
  }
  if (SUCCEEDED(hr)) hr = Write(stream, "End Folder " + std::string(folder->GetName()) + "\n");
  if (SUCCEEDED(hr)) hr = Write(stream, "\n");
  return hr;
}

void PropertyPersistence::RestoreDescription(FPropertyDesc* property, const std::optional<std::string>& text) {
  property->description_ = text ? std::make_unique<std::string>(*text) : nullptr;
}

HRESULT PropertyPersistence::LoadParametersAsText(FPropertyDesc* property, IStream* stream) {
  const ULONGLONG start = TextPosition(stream);
  std::string line = NextTextLine(stream);
  if (!StartsWithKeyword(line, "Begin parameters", false)) {
    SetTextPosition(stream, start);
    return 1;
  }
  FTypeBase* owner = property->OwnerType();
  FTypeBase* type = AsTypeBase(property->GetType());
  PropertyFolder* parameters = type ? type->Folder() : nullptr;
  PropertyFolder* ownerFolder = owner ? owner->Folder() : nullptr;
  auto report = [&](const std::string& at, const std::string& message) {
    const std::string buffer = "Current buffer: " + at + "\n";
    const char* texts[] = {"FPropertyDesc :: LoadParametersAsText failed\n", buffer.c_str(), message.c_str()};
    FormatMessageList(owner, 3, texts);
  };
  OvStack stack{};
  OvValue ownerDefault = 0;
  bool haveStack = owner && SUCCEEDED(owner->GetDefaultValue(&ownerDefault)) &&
                   SUCCEEDED(ovobj::ovInitStack(&stack, owner, 1, ownerDefault));
  // The property's item on top: its parameters' values are read from its local block.
  if (haveStack) {
    OvStackItem item{property, 0, -1, 0, stack.rootDocId};
    if (FAILED(ovobj::ovPushStackEx(&stack, &item, FALSE))) {
      ovobj::ovClearStack(&stack);
      haveStack = false;
    }
  }
  HRESULT result = S_OK;
  for (;;) {
    line = NextTextLine(stream);
    if (line.empty()) {
      report(line, "Expected \"End parameters\"\n");
      result = E_FAIL;
      break;
    }
    if (StartsWithKeyword(line, "End parameters", false)) break;
    Cursor c{line};
    if (StartsWithKeyword(line, "Begin", true)) {
      // Object values of parameters are read by the value storage.
      SkipBlock(stream);
      continue;
    }
    const std::string name(c.Word());
    const std::string_view second = c.Word();
    const INT index = parameters ? parameters->FindByName(name.c_str()) : -1;
    IFPropertyDesc* parameter = index >= 0 ? parameters->GetAt(index) : nullptr;
    if (!parameter) continue;
    if (second == "Indirect" && c.Literal("=")) {
      const std::string target(c.Word());
      const INT targetIndex = ownerFolder ? ownerFolder->FindByName(target.c_str()) : -1;
      if (targetIndex >= 0)
        parameter->SetParameter(haveStack ? &stack : nullptr, property, FALSE, 0, ownerFolder->GetAt(targetIndex));
      continue;
    }
    if (second != "=") continue;
    c.OneBlank();
    const std::string text(c.Rest());
    OvValue value = 0;
    IFType* parameterType = parameter->GetType();
    if (!parameterType || FAILED(parameter->GetValue(haveStack ? &stack : nullptr, &value, -1, 0))) continue;
    OvStackItem item{parameter, value, -1, 0, 0};
    if (FAILED(parameterType->StringToValue(haveStack ? &stack : nullptr, &item, text.c_str(), FALSE,
                                            ValueTextFlag(parameterType)))) {
      ReportMessage(owner, "Invalid string \"%s\" for property %s\n", text.c_str(), name.c_str());
      ReportMessage(owner, "StringToValue of %s failed\n", name.c_str());
    } else {
      parameter->SetParameter(haveStack ? &stack : nullptr, property, TRUE, item.data, nullptr);
    }
    parameter->ReleaseValue(haveStack ? &stack : nullptr, item.data);
  }
  if (haveStack) ovobj::ovClearStack(&stack);
  if (owner && (owner->GetFlags() & OvTypeFlags::Inline) && ownerDefault) {
    OvStackItem item{nullptr, ownerDefault, -1, 0, 0};
    owner->FreeValue(nullptr, &item);
  }
  return result;
}

}  // namespace qm::objdb::engine

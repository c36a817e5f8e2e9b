// The text form of a type palette: one "Begin Type" block per live type, in an order in which every
// type follows the types it derives from or holds, then the blocks of the type folders. Reading
// merges into the palette: types the text names are made or kept, the others deleted. The heads,
// bases and block ends of the whole text are checked before anything changes.
#include "objdb/engine/internal/persist/folder_stream.h"
#include "objdb/engine/internal/persist/palette_persist.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qm::objdb::engine {

namespace {

constexpr DWORD kAspectTypes = 0x1000;
constexpr DWORD kAspectDeclarations = 0x2000;
constexpr DWORD kFolderMark = 0x80000000;
constexpr DWORD kKindBits = OvTypeFlags::Container | OvTypeFlags::OLE | OvTypeFlags::Simple | OvTypeFlags::Object |
                            OvTypeFlags::Function | OvTypeFlags::Array | OvTypeFlags::PPP | OvTypeFlags::Parameter |
                            OvTypeFlags::Inline;
constexpr const char* kPaletteHead = "FTypePalette :: SetData Failed\n";
constexpr const char* kFolderHead = "FTypeFolder :: LoadAsText failed";

HRESULT Write(IStream* stream, const std::string& line) {
  return ovobj::ovWriteLine(stream, line.c_str());
}

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Blank-separated words off the front of a line; Rest() gives what follows the last word taken.
struct Words {
  const std::string& text;
  std::size_t at = 0;
  std::string Next() {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t from = at;
    while (at < text.size() && text[at] != ' ') ++at;
    return text.substr(from, at - from);
  }
  std::string Rest() {
    while (at < text.size() && text[at] == ' ') ++at;
    return text.substr(at);
  }
};

// "Begin Type N derived from B" or "Begin Type N using C F" (F to the end of the line).
struct TypeHead {
  std::string name, base, classText, flagText;
  bool derived = false;
};

bool ParseTypeHead(const std::string& line, TypeHead* head) {
  Words w{line};
  if (w.Next() != "Begin" || w.Next() != "Type") return false;
  head->name = w.Next();
  const std::string form = w.Next();
  if (head->name.empty()) return false;
  if (form == "derived") {
    if (w.Next() != "from") return false;
    head->base = w.Next();
    head->derived = true;
    return !head->base.empty() && w.Rest().empty();
  }
  if (form != "using") return false;
  head->classText = w.Next();
  head->flagText = w.Rest();
  return !head->classText.empty();
}

bool ParseFolderHead(const std::string& line, std::string* name, std::string* rest) {
  return ParseFolderHeadLine(line, name, rest);
}

bool ParseMember(const std::string& line, std::string* name) {
  return ParseMemberLine(line, name);
}

// The class text of a head line: the ProgID registered for the class, else the braced class id.
std::string ClassText(REFCLSID clsid) {
  LPOLESTR progId = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
    std::string text = com::Utf16ToUtf8(progId);
    CoTaskMemFree(progId);
    if (!text.empty()) return text;
  }
  OLECHAR braced[40] = {};
  StringFromGUID2(clsid, braced, 40);
  return com::Utf16ToUtf8(braced);
}

bool ClassOfText(const std::string& text, CLSID* clsid) {
  if (SUCCEEDED(com::CLSIDFromProgIDUtf8(text, clsid))) return true;
  if (text.size() > 64) return false;
  const std::u16string wide = com::Utf8ToUtf16(text);
  return SUCCEEDED(CLSIDFromString(wide.c_str(), clsid));
}

// The class texts of one read, each looked up in the registry once: a palette names a few classes
// for many types, and the checker and the merge both ask.
class ClassTexts {
 public:
  bool Find(const std::string& text, CLSID* clsid) {
    auto it = known_.find(text);
    if (it == known_.end()) {
      CLSID found{};
      const bool ok = ClassOfText(text, &found);
      it = known_.emplace(text, std::make_pair(ok, found)).first;
    }
    *clsid = it->second.second;
    return it->second.first;
  }

 private:
  std::unordered_map<std::string, std::pair<bool, CLSID>> known_;
};

HRESULT CheckFormat(FORMATETC* format, STGMEDIUM* medium, bool exactTymed) {
  if (!format || !medium) return E_INVALIDARG;
  if (format->cfFormat != CF_TEXT) return DV_E_FORMATETC;
  if (format->lindex != -1) return DV_E_LINDEX;
  if (exactTymed ? format->tymed != TYMED_ISTREAM : !(format->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
  if (medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  return S_OK;
}

// ---- Order --------------------------------------------------------------------------------------

// The entries whose types a type cannot do without, exactly the pairs CanContain refuses: its base
// types, the types it holds by value and everything those cannot do without, and for an object type
// what the types it nests cannot do without. Types that have no entry here are followed through;
// an entry reached by value is not, as its own needs come after it in the ordering below.
class EntryNeeds {
 public:
  explicit EntryNeeds(const std::vector<FTypeDescRecord*>& list) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (IFType* type = list[i]->GetType()) entries_[type].push_back(i);
  }

  std::vector<std::size_t> Of(IFType* type) {
    found_.clear();
    walked_.clear();
    if (FTypeBase* base = AsTypeBase(type)) Walk(base);
    std::vector<std::size_t> needs;
    for (IFType* other : found_)
      if (other != type)
        if (auto it = entries_.find(other); it != entries_.end())
          needs.insert(needs.end(), it->second.begin(), it->second.end());
    std::sort(needs.begin(), needs.end());
    needs.erase(std::unique(needs.begin(), needs.end()), needs.end());
    return needs;
  }

 private:
  bool HasEntry(IFType* type) const { return entries_.count(type) != 0; }

  void Walk(FTypeBase* type) {
    if (!walked_.insert(type).second) return;
    // The nearest base with an entry stands for the bases beyond it: its own needs hold them.
    for (FTypeBase* base = type->BaseTypeObject(); base; base = base->BaseTypeObject()) {
      found_.insert(static_cast<IFType*>(base));
      if (HasEntry(static_cast<IFType*>(base))) break;
    }
    if (PropertyFolder* folder = type->Folder()) {
      for (INT i = 0; i < folder->GetCount(); ++i) {
        IFPropertyDesc* property = folder->GetAt(i);
        if (!property || (property->GetFlags() & OvPropFlags::Pointer)) continue;
        IFType* held = property->GetType();
        if (!held) continue;
        found_.insert(held);
        if (!HasEntry(held))
          if (FTypeBase* inner = AsTypeBase(held)) Walk(inner);
      }
    }
    if (auto* object = dynamic_cast<FObjectType*>(type))
      if (FTypePalette* own = AsTypePalette(object->OwnPalette()))
        for (std::size_t i = 0; i < own->SlotCount(); ++i)
          if (FTypeDescRecord* record = own->Slot(i))
            if (IFType* nested = static_cast<IFTypeDescRecord*>(record)->GetType())
              if (nested != static_cast<IFType*>(type))
                if (FTypeBase* inner = AsTypeBase(nested)) Walk(inner);
  }

  std::map<IFType*, std::vector<std::size_t>> entries_;
  std::set<IFType*> found_;
  std::set<FTypeBase*> walked_;
};

// The live entries so that each comes after those its type cannot do without, depth first: an
// entry's needs, in palette order, go just before it, and entries that need nothing of each other
// keep their palette order. A cycle is reported and broken where it closes.
std::vector<FTypeDescRecord*> DependencyOrder(FTypePalette* palette) {
  std::vector<FTypeDescRecord*> list;
  for (std::size_t i = 0; i < palette->SlotCount(); ++i)
    if (FTypeDescRecord* record = palette->Slot(i); record && !record->IsDeletedMark()) list.push_back(record);
  EntryNeeds needs(list);
  std::vector<std::vector<std::size_t>> edges(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    if (IFType* type = list[i]->GetType()) edges[i] = needs.Of(type);

  enum class Mark : unsigned char { New, Open, Done };
  std::vector<Mark> marks(list.size(), Mark::New);
  std::vector<FTypeDescRecord*> ordered;
  ordered.reserve(list.size());
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // entry, next need to visit
  for (std::size_t root = 0; root < list.size(); ++root) {
    if (marks[root] != Mark::New) continue;
    marks[root] = Mark::Open;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      const std::size_t entry = stack.back().first;
      const std::size_t next = stack.back().second;
      if (next < edges[entry].size()) {
        ++stack.back().second;
        const std::size_t need = edges[entry][next];
        if (marks[need] == Mark::New) {
          marks[need] = Mark::Open;
          stack.emplace_back(need, 0);
        } else if (marks[need] == Mark::Open) {
          ReportText(palette->OwnerType(), "circular dependency detected\n");
        }
        continue;
      }
      marks[entry] = Mark::Done;
      ordered.push_back(list[entry]);
      stack.pop_back();
    }
  }
  return ordered;
}

// ---- Writing ------------------------------------------------------------------------------------

HRESULT WriteFolder(FTypePalette* palette, FFolderBase* folder, IStream* stream) {
  return WriteFolderBlock(folder, " ; ", stream, [palette](DWORD id) {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(palette->IdToDesc(&record, id)) || !record) return std::string();
    return std::string(record->GetName());
  });
}

HRESULT WriteType(FTypeDescRecord* record, FORMATETC* format, IStream* stream) {
  IFType* type = record->GetType();
  if (!type) return S_OK;
  const std::string name = record->GetName();
  std::string head;
  if (IFTypeDescRecord* base = type->GetBaseType()) {
    head = "Begin Type " + name + " derived from " + base->GetName() + "\n";
  } else {
    CLSID clsid{};
    record->GetClassID(&clsid);
    std::string flagText;
    ovobj::ovTypeFlagsToString(record->GetFlags() & ~kRecordDeleted, &flagText);
    head = "Begin Type " + name + " using " + ClassText(clsid) + " " + flagText + "\n";
  }
  HRESULT hr = Write(stream, head);
  if (FAILED(hr)) return hr;
  com::ComPtr<IDataObject> data;
  if (SUCCEEDED(type->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf()))) && data) {
    FORMATETC body = *format;
    body.dwAspect = DVASPECT_CONTENT;
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream;
    hr = data->GetDataHere(&body, &medium);
    if (FAILED(hr)) return hr;
  }
  hr = Write(stream, "End Type " + name + "\n");
  return SUCCEEDED(hr) ? Write(stream, "\n") : hr;
}

// ---- Checking a text before anything changes ----------------------------------------------------

// The ends of the type blocks that the check of one text has walked past, by the place right after
// each block's head line. A nested palette is checked when its owner's body is read, and its check
// goes past the blocks an outer check has seen at once instead of walking them again: a text of
// types nested N deep is walked once, not once for each level.
struct CheckedBlocks {
  IStream* stream = nullptr;
  std::unordered_map<ULONGLONG, ULONGLONG> ends;
};

thread_local CheckedBlocks* tCheckedBlocks = nullptr;

// The checked blocks of the text being read on this thread: those of an outer read of the same
// stream, else a new set for as long as the scope lasts.
class CheckedBlocksScope {
 public:
  explicit CheckedBlocksScope(IStream* stream) : saved_(tCheckedBlocks) {
    if (!saved_ || saved_->stream != stream) {
      own_.stream = stream;
      tCheckedBlocks = &own_;
    }
  }
  ~CheckedBlocksScope() { tCheckedBlocks = saved_; }
  CheckedBlocksScope(const CheckedBlocksScope&) = delete;
  CheckedBlocksScope& operator=(const CheckedBlocksScope&) = delete;

  CheckedBlocks* Blocks() const { return tCheckedBlocks; }

 private:
  CheckedBlocks* saved_;
  CheckedBlocks own_;
};

// The texts of one report: the reader's head, then what the reader says, in its order.
struct TextFailure {
  std::vector<std::string> texts;
};

class PaletteChecker {
 public:
  PaletteChecker(FTypePalette* palette, IStream* stream, ClassTexts& classes, CheckedBlocks* checked)
      : palette_(palette), stream_(stream), classes_(classes), checked_(checked) {
    for (std::size_t i = 0; i < palette->SlotCount(); ++i) {
      FTypeDescRecord* record = palette->Slot(i);
      if (!record) continue;
      IFType* type = record->IsTypeUnloaded() ? nullptr : record->GetType();
      IFTypeDescRecord* base = type ? type->GetBaseType() : nullptr;
      SetBase(Lower(record->GetName()), base ? Lower(base->GetName()) : std::string());
    }
  }

  bool Run() {
    std::string line = NextTextLine(stream_);
    while (StartsWithKeyword(line, "Begin Type", false)) {
      if (!Type(line)) return false;
      line = NextTextLine(stream_);
    }
    while (StartsWithKeyword(line, "Begin Folder", false)) {
      if (!Folder(line, 0)) return false;
      line = NextTextLine(stream_);
    }
    return true;
  }

  TextFailure failure;

 private:
  bool Fail(std::vector<std::string> texts) {
    failure.texts = std::move(texts);
    return false;
  }

  // The base of a type (lower-case names, "" for none), with the count of the types each name is
  // the base of.
  void SetBase(const std::string& key, const std::string& base) {
    auto [it, made] = bases_.try_emplace(key);
    if (!made && !it->second.empty())
      if (auto used = usedAsBase_.find(it->second); used != usedAsBase_.end() && --used->second == 0)
        usedAsBase_.erase(used);
    it->second = base;
    if (!base.empty()) ++usedAsBase_[base];
  }

  bool Known(const std::string& name) {
    if (bases_.count(Lower(name))) return true;
    com::ComPtr<IFTypeDescRecord> record;
    return name.size() <= kMaxNameLength && SUCCEEDED(palette_->FindType(name.c_str(), &record)) && record;
  }

  bool Type(const std::string& line) {
    TypeHead head;
    if (!ParseTypeHead(line, &head)) return Fail({kPaletteHead, "sscanf of \"" + line + "\" failed\n"});
    if (!IsValidName(head.name.c_str()))
      return Fail(
          {kPaletteHead, "Type name " + head.name + " is not a valid name\n", "current buffer: " + line + "\n"});
    const std::string key = Lower(head.name);
    if (head.derived) {
      if (!Known(head.base) || (Lower(head.base) == key && !bases_.count(key)))
        return Fail({kPaletteHead, "Could not find base type " + head.base + "\n", "current buffer: " + line + "\n"});
      // The base must not lead back to the type, with the bases the text gave so far. A name that
      // is no type's nor any type's base yet (a text read into a new palette) ends no walk: a chain
      // of derived types is not walked once per link.
      if (bases_.count(key) || usedAsBase_.count(key)) {
        std::string up = Lower(head.base);
        for (std::size_t guard = 0; guard <= bases_.size() + 1 && !up.empty(); ++guard) {
          if (up == key) return Fail({kPaletteHead, "could not inherit " + head.name + " from " + head.base + "\n"});
          auto it = bases_.find(up);
          up = it == bases_.end() ? std::string() : it->second;
        }
      }
      SetBase(key, Lower(head.base));
    } else {
      CLSID clsid{};
      if (!classes_.Find(head.classText, &clsid))
        return Fail({kPaletteHead, "ovCoCreateInstance of " + head.classText + " failed\n"});
      SetBase(key, std::string());
    }
    // The body, to the End line of its own level: at once when an outer check has walked it.
    if (auto it = checked_->ends.find(TextPosition(stream_)); it != checked_->ends.end()) {
      SetTextPosition(stream_, it->second);
      return true;
    }
    // The blocks open at each level of the walk: the place after the head, and whether it is a
    // type's head.
    struct Open {
      ULONGLONG body;
      bool type;
    };
    std::vector<Open> open;
    BlockLines lines(stream_, true);
    for (;;) {
      const std::string_view next = lines.NextView();
      if (next.empty()) return Fail({kPaletteHead, "strncmp of End Type and  failed\n"});
      const std::string_view word = FirstWordView(next);
      if (word == "Begin") {
        open.push_back({TextPosition(stream_), StartsWithKeyword(next, "Begin Type", false)});
      } else if (word == "End") {
        if (open.empty()) {
          if (StartsWithKeyword(next, "End Type", false)) return true;
          return Fail({kPaletteHead, "strncmp of End Type and " + std::string(next) + " failed\n"});
        }
        if (open.back().type && StartsWithKeyword(next, "End Type", false))
          checked_->ends.emplace(open.back().body, TextPosition(stream_));
        open.pop_back();
      }
    }
  }

  bool Folder(const std::string& line, int depth) {
    std::string name, rest;
    if (!ParseFolderHead(line, &name, &rest))
      return Fail({kFolderHead, "Current Buffer: " + line + "\n",
                   "sscanf(buf, \"Begin Folder %s %[^'\n]\", FolderName, FlagStr) failed\n"});
    if (!IsValidName(name.c_str()))
      return Fail({kFolderHead, "Current Buffer: " + line + "\n", "Folder name " + name + " is not a valid name\n"});
    if (depth >= kMaxFolderDepth)
      return Fail({kFolderHead, "Current Buffer: " + line + "\n", "Folders are nested too deep\n"});
    std::string next = NextTextLine(stream_);
    std::string member;
    while (ParseMember(next, &member)) next = NextTextLine(stream_);
    while (StartsWithKeyword(next, "Begin Folder", false)) {
      if (!Folder(next, depth + 1)) return false;
      next = NextTextLine(stream_);
    }
    if (StartsWithKeyword(next, "End Folder", false)) return true;
    return Fail({kFolderHead, "Current Buffer: " + next + "\n", "strncmp(buf, \"End Folder\", 10) failed\n"});
  }

  FTypePalette* palette_;
  IStream* stream_;
  ClassTexts& classes_;
  CheckedBlocks* checked_;
  std::map<std::string, std::string> bases_;  // lower-case name -> lower-case base name ("" none)
  std::unordered_map<std::string, std::size_t> usedAsBase_;
};

void Report(IFType* owner, const TextFailure& f) {
  std::vector<const char*> pointers;
  for (const std::string& t : f.texts) pointers.push_back(t.c_str());
  ovobj::ovReportErrorToEventLog(0, static_cast<WORD>(pointers.size()), pointers.data());
  FormatMessageList(owner, static_cast<WORD>(pointers.size()), pointers.data());
}

// ---- Reading the folder blocks ------------------------------------------------------------------

HRESULT LoadFolders(FTypePalette* palette, FFolderBase* folder, IStream* stream) {
  for (FFolderBase* sub : folder->Subfolders()) sub->SetFlags(sub->GetFlags() | kFolderMark);
  ULONGLONG position = TextPosition(stream);
  std::string line = NextTextLine(stream);
  while (StartsWithKeyword(line, "Begin Folder", false)) {
    std::string name, rest;
    ParseFolderHead(line, &name, &rest);
    DWORD flags = 0;
    ovobj::ovStringToFolderFlags(rest.c_str(), &flags);
    FFolderBase* sub = folder->Subfolder(name.c_str());
    if (sub) {
      sub->SetFlags((sub->GetFlags() | flags) & ~kFolderMark);
    } else {
      com::ComPtr<IFFolder> added;
      if (FAILED(folder->AddFolder(name.c_str(), flags, &added))) return E_FAIL;
      sub = folder->Subfolder(name.c_str());
      if (!sub) return E_FAIL;
    }
    std::vector<DWORD> members;
    ULONGLONG afterMembers = TextPosition(stream);
    std::string next = NextTextLine(stream);
    std::string member;
    while (ParseMember(next, &member)) {
      com::ComPtr<IFTypeDescRecord> record;
      DWORD id = 0;
      if (member.size() <= kMaxNameLength && SUCCEEDED(palette->FindType(member.c_str(), &record)) && record &&
          SUCCEEDED(palette->DescToId(record.Get(), &id)) &&
          std::find(members.begin(), members.end(), id) == members.end())
        members.push_back(id);
      afterMembers = TextPosition(stream);
      next = NextTextLine(stream);
    }
    FolderPersistence::SetMembers(sub, std::move(members));
    SetTextPosition(stream, afterMembers);
    HRESULT hr = LoadFolders(palette, sub, stream);
    if (FAILED(hr)) return hr;
    NextTextLine(stream);  // its End Folder, which the check has seen
    position = TextPosition(stream);
    line = NextTextLine(stream);
  }
  SetTextPosition(stream, position);
  std::vector<FFolderBase*> marked;
  for (FFolderBase* sub : folder->Subfolders())
    if (sub->GetFlags() & kFolderMark) marked.push_back(sub);
  for (FFolderBase* sub : marked) folder->RemoveFolder(sub);
  return S_OK;
}

// ---- Reading the type blocks --------------------------------------------------------------------

class PaletteMerge {
 public:
  PaletteMerge(FTypePalette* palette, IStream* stream, ClassTexts& classes)
      : palette_(palette), stream_(stream), classes_(classes) {}

  // One "Begin Type" block; the head was read.
  HRESULT Type(const std::string& line) {
    TypeHead head;
    ParseTypeHead(line, &head);
    com::ComPtr<IFTypeDescRecord> entry;
    palette_->FindTypeDesc(head.name.c_str(), &entry);
    IFType* type = nullptr;
    if (!head.derived) {
      DWORD flags = 0;
      ovobj::ovStringToTypeFlags(head.flagText.c_str(), &flags);
      if (!entry) {
        CLSID clsid{};
        com::ComPtr<IFType> made;
        if (!classes_.Find(head.classText, &clsid) || FAILED(MakeTypeOfClass(clsid, &made)) || !made)
          return Fail({"ovCoCreateInstance of " + head.classText + " failed\n"}, E_FAIL);
        HRESULT hr = palette_->AddType(made.Get(), head.name.c_str(), &entry);
        if (FAILED(hr) || !entry)
          return Fail({"Unable to add type " + head.name + "\n", "current buffer: " + line + "\n"}, E_FAIL);
      } else {
        Unmark(entry.Get());
        if (IFType* live = entry->GetType(); live && live->GetBaseType()) live->SetBaseType(nullptr);
      }
      type = entry->GetType();
      // The kind's own bits stay the type's: how it keeps its values depends on them.
      if (FTypeBase* engine = AsTypeBase(type)) {
        flags = (flags & ~kKindBits) | (engine->GetFlags() & kKindBits);
        engine->SetRawFlags(flags);
      }
      if (FTypeDescRecord* record = AsTypeDescRecord(entry.Get()))
        record->SetRecordFlags((record->RawFlags() & (kRecordDeleted | kRecordPrivate)) | flags);
    } else {
      com::ComPtr<IFTypeDescRecord> base;
      if (FAILED(palette_->FindType(head.base.c_str(), &base)) || !base || !base->GetType())
        return Fail({"Could not find base type " + head.base + "\n", "current buffer: " + line + "\n"}, E_FAIL);
      if (!entry) {
        com::ComPtr<IFType> derived;
        base->GetType()->CreateDerivedType(head.name.c_str(), 0, palette_, &derived);
        palette_->FindTypeDesc(head.name.c_str(), &entry);
        if (!entry) {
          ReportMessage(palette_->OwnerType(), "Failed to create derived type %s\n", head.name.c_str());
          return Fail({"could not inherit " + head.name + " from " + head.base + "\n"}, E_FAIL);
        }
      } else {
        Unmark(entry.Get());
        IFType* live = entry->GetType();
        if (live && live->GetBaseType() != base.Get()) {
          live->SetBaseType(nullptr);
          if (FAILED(live->SetBaseType(base.Get()))) {
            ReportMessage(palette_->OwnerType(), "Unable to set new base type %s\n", head.base.c_str());
            return Fail({"could not inherit " + head.name + " from " + head.base + "\n"}, E_FAIL);
          }
        }
      }
      type = entry->GetType();
    }
    com::ComPtr<IDataObject> data;
    if (!type || FAILED(type->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf()))))
      return Fail(
          {"QueryInterface for IID_IDataObject on type " + head.name + " faile\n", "Current Buffer: " + line + "\n"},
          E_NOINTERFACE);
    // The flags that keep a finished type from change (Locked, System) wait until its body is read.
    const DWORD held = type->GetFlags() & (OvTypeFlags::Locked | OvTypeFlags::System);
    FTypeBase* engine = AsTypeBase(type);
    if (held && engine) engine->SetRawFlags(type->GetFlags() & ~held);
    FORMATETC body{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream_;
    const HRESULT hr = data->SetData(&body, &medium, FALSE);
    if (held && engine) engine->SetRawFlags(engine->GetFlags() | held);
    if (FAILED(hr)) return hr;
    const std::string end = NextTextLine(stream_);
    if (!StartsWithKeyword(end, "End Type", false))
      return Fail({"strncmp of End Type and " + end + " failed\n"}, E_FAIL);
    return S_OK;
  }

 private:
  static void Unmark(IFTypeDescRecord* entry) {
    if (FTypeDescRecord* record = AsTypeDescRecord(entry)) record->MarkDeleted(false);
  }
  HRESULT Fail(std::vector<std::string> texts, HRESULT hr) {
    texts.insert(texts.begin(), kPaletteHead);
    Report(palette_->OwnerType(), TextFailure{std::move(texts)});
    return hr;
  }

  FTypePalette* palette_;
  IStream* stream_;
  ClassTexts& classes_;
};

}  // namespace

HRESULT PalettePersistence::GetTextHere(FTypePalette* palette, FORMATETC* format, STGMEDIUM* medium) {
  HRESULT hr = CheckFormat(format, medium, false);
  if (FAILED(hr)) return hr;
  if (format->dwAspect != kAspectTypes) return S_OK;
  IStream* stream = medium->pstm;
  for (FTypeDescRecord* record : DependencyOrder(palette)) {
    hr = WriteType(record, format, stream);
    if (FAILED(hr)) return hr;
  }
  if (FFolderBase* root = palette->RootFolder())
    for (FFolderBase* sub : root->Subfolders()) {
      hr = WriteFolder(palette, sub, stream);
      if (FAILED(hr)) return hr;
    }
  return S_OK;
}

HRESULT PalettePersistence::SetData(FTypePalette* palette, FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  HRESULT hr = CheckFormat(format, medium, true);
  if (FAILED(hr)) return hr;
  if (format->dwAspect != kAspectTypes) {
    if (format->dwAspect == kAspectDeclarations && release) ReleaseStgMedium(medium);
    return S_OK;
  }
  IStream* stream = medium->pstm;
  const ULONGLONG start = TextPosition(stream);
  ClassTexts classes;
  const CheckedBlocksScope checked(stream);
  {
    PaletteChecker checker(palette, stream, classes, checked.Blocks());
    const bool ok = checker.Run();
    SetTextPosition(stream, start);
    if (!ok) {
      Report(palette->OwnerType(), checker.failure);
      return E_FAIL;
    }
  }
  for (FTypeDescRecord* record : palette->slots_)
    if (record) record->MarkDeleted(true);
  auto clearMarks = [&] {
    for (FTypeDescRecord* record : palette->slots_)
      if (record) record->MarkDeleted(false);
  };
  PaletteMerge merge(palette, stream, classes);
  ULONGLONG position = TextPosition(stream);
  std::string line = NextTextLine(stream);
  while (StartsWithKeyword(line, "Begin Type", false)) {
    hr = merge.Type(line);
    if (FAILED(hr)) {
      // What was read stays; nothing the text lacks is deleted after a failure.
      clearMarks();
      return hr;
    }
    position = TextPosition(stream);
    line = NextTextLine(stream);
  }
  SetTextPosition(stream, position);
  // What the text lacks goes, each deletion under its own checks.
  std::vector<com::ComPtr<IFTypeDescRecord>> lacking;
  for (FTypeDescRecord* record : palette->slots_)
    if (record && record->IsDeletedMark()) lacking.emplace_back(record);
  clearMarks();
  // A type stays while another uses it or derives from it; once that one has gone, it may go too.
  for (bool progress = true; progress;) {
    progress = false;
    for (auto it = lacking.begin(); it != lacking.end();)
      if (SUCCEEDED(palette->DeleteType(it->Get()))) {
        it = lacking.erase(it);
        progress = true;
      } else {
        ++it;
      }
  }
  if (!palette->rootFolder_) {
    Report(palette->OwnerType(), TextFailure{{kPaletteHead, "QueryInterface for IID_IFFolder failed\n"}});
    return E_NOINTERFACE;
  }
  hr = LoadFolders(palette, palette->rootFolder_, stream);
  if (FAILED(hr)) return hr;
  if (release) ReleaseStgMedium(medium);
  return S_OK;
}

}  // namespace qm::objdb::engine

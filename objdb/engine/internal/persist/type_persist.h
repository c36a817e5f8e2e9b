// The persistence bodies of every type: the binary type descriptor (version, value layouts, flags,
// base type, default value), the property folder's binary form with its descriptors and folder
// tree, the type's text body through IDataObject, and the property text blocks. FTypeBase and the
// type levels forward their persistence slots here.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/runtime/persist.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::objdb::engine {

class FFolderBase;
class FTypeBase;
class PropertyFolder;
class FPropertyDesc;
class StreamReader;

struct TypePersistence {
  // The descriptor record. Loading reads and checks the whole record before it changes the type:
  // a short stream, a default past the end, an unknown base or a base that leads back to the type
  // fail with a message and leave the type as it was.
  [[nodiscard]] static HRESULT SaveDescriptor(FTypeBase* type, IStream* stream);
  [[nodiscard]] static HRESULT LoadDescriptor(FTypeBase* type, IStream* stream);

  // The type's text body through its data-object face (one format: text on a stream).
  [[nodiscard]] static HRESULT GetData(FTypeBase* type, FORMATETC* format, STGMEDIUM* medium);
  [[nodiscard]] static HRESULT GetDataHere(FTypeBase* type, FORMATETC* format, STGMEDIUM* medium);
  [[nodiscard]] static HRESULT QueryGetData(FORMATETC* format);
  [[nodiscard]] static HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out);
  [[nodiscard]] static HRESULT SetData(FTypeBase* type, FORMATETC* format, STGMEDIUM* medium, BOOL release);
  [[nodiscard]] static HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out);
  // The body without the format checks; object types write and read their nested palette too.
  [[nodiscard]] static HRESULT WriteBody(FTypeBase* type, FORMATETC* format, IStream* stream);
  [[nodiscard]] static HRESULT ReadBody(FTypeBase* type, FORMATETC* format, IStream* stream);
};

struct PropertyPersistence {
  // The folder's binary form: next key, static block, slots with their descriptors, folder tree.
  // Loading reads and checks all of it before the folder changes.
  [[nodiscard]] static HRESULT SaveFolder(PropertyFolder* folder, IStream* stream);
  [[nodiscard]] static HRESULT LoadFolder(PropertyFolder* folder, IStream* stream);
  // The property blocks, the derived values block and the folder blocks of a type's text body.
  [[nodiscard]] static HRESULT SaveAsText(PropertyFolder* folder, IStream* stream);
  [[nodiscard]] static HRESULT LoadAsText(PropertyFolder* folder, IStream* stream);
  // Gives the properties of `order` (as the text named them) the folder's places they hold among
  // themselves, in that order.
  static void FollowTextOrder(PropertyFolder* folder, const std::vector<FPropertyDesc*>& order);
  // The numbers and keys the text gave every member, when it gave them (see property_text.cpp).
  struct MemberNumbers {
    struct Member {
      std::string name;
      DWORD number;
      DWORD key;
    };
    bool given = false;
    DWORD nextKey = 0;
    std::vector<Member> members;
  };
  // Gives the members the numbers and keys of `numbers` when it names every member of the folder
  // once; else the folder stays as it is.
  static void TakeMemberNumbers(PropertyFolder* folder, const MemberNumbers& numbers);
  // The parameter block of a property whose type takes parameters: 1 when the next line does not
  // open one (the stream is where it was).
  [[nodiscard]] static HRESULT LoadParametersAsText(FPropertyDesc* property, IStream* stream);
  // Gives a descriptor its former description back without telling anyone (a merge taken back).
  static void RestoreDescription(FPropertyDesc* property, const std::optional<std::string>& text);
};

// Skips a text block whose head line was read: to the line whose first word is "End" (any letter
// case) that matches it, nested "Begin" blocks skipped alike, or to the end of the text.
void SkipBlock(IStream* stream);

// A long text's body (long strings, scripts): a terminator line "Terminator = {GUID}", the text's
// own lines as they are, and the same terminator line again. A body line is never equal to its
// terminator, so the body is found by the terminator alone, whatever its lines look like.
// The line as a terminator is compared: without its indentation and its line end.
std::string_view TrimmedTextLine(std::string_view line);
// Whether the line is a terminator line as a long text's writer makes one.
bool IsLongTextTerminator(std::string_view line);
// Whether two lines are the same terminator (letter case aside).
bool SameTerminator(std::string_view line, std::string_view terminator);
// Steps over the body whose terminator line `terminator` was just read: past the closing line.
// False, with the stream where it was, when the text ends first.
bool SkipLongText(IStream* stream, std::string_view terminator);

// The significant lines of a block, as the checks and the skips walk it: a long text's body that
// comes right after a "Begin" line is passed over whole (its terminator line is answered for it),
// so that its lines are never taken for the block's own.
class BlockLines {
 public:
  explicit BlockLines(IStream* stream, bool afterBegin = false) : stream_(stream), afterBegin_(afterBegin) {}
  std::string Next() { return std::string(NextView()); }
  // The same line without a copy: valid until the next call (see NextTextLineView).
  std::string_view NextView();

 private:
  IStream* stream_;
  bool afterBegin_;
  std::string buffer_;
};

// The place of a text stream, and going back to one.
ULONGLONG TextPosition(IStream* stream);
void SetTextPosition(IStream* stream, ULONGLONG position);
// The next significant line (ovReadLineNoBlanks); empty at the end of the stream.
std::string NextTextLine(IStream* stream);
// The same line as a view: into the text itself when the stream is a memory stream (no copy),
// else into `buffer`. Valid until the stream is written or `buffer` changes.
std::string_view NextTextLineView(IStream* stream, std::string* buffer);
// The next significant line into `line`, whose storage is used again (no allocation per line).
void ReadTextLine(IStream* stream, std::string* line);

// "Begin Folder N REST": the name and the rest of the line, both required.
bool ParseFolderHeadLine(const std::string& line, std::string* name, std::string* rest);
// "N. name": a number, a full stop, then the name.
bool ParseMemberLine(const std::string& line, std::string* name);
// One folder block: "Begin Folder N", the separator and the flag text; a "k. name" line per member
// id that `nameOf` names (an empty name is skipped); the subfolders' blocks; "End Folder N" and an
// empty line.
[[nodiscard]] HRESULT WriteFolderBlock(FFolderBase* folder, const char* separator, IStream* stream,
                                       const std::function<std::string(DWORD)>& nameOf);

// The first blank-separated word of a line.
std::string FirstWord(const std::string& line);
std::string_view FirstWordView(std::string_view line);
// Whether the line's first word is `word` or begins with it followed by nothing else that belongs
// to the word (a blank or the line's end): "End Property x" has the keyword "End", "EndTime" not.
bool StartsWithKeyword(std::string_view line, const char* keyword, bool ignoreCase);

}  // namespace qm::objdb::engine

// The keywords of the property, type and folder flag words in .dtx text: the one place where the
// words and their bits are defined. Not here: the bit values the libraries test (objdb/flags.h).
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"

#include <string_view>

namespace qm::ovobj {

using objdb::OvPropFlags;
using objdb::OvTypeFlags;

namespace {

// One row serves both directions: FlagsToText tests writtenFor and TextToFlags ORs in readAs. The
// masks are separate because a word may imply more bits than the one it is written for, so flags
// turned to text and read back can come out with bits they did not have.
struct Keyword {
  std::string_view word;
  DWORD writtenFor;  // written when this bit is set
  DWORD readAs;      // bits set when the word is read
};

// In writing order.
constexpr Keyword kPropKeywords[] = {
    {"Public", OvPropFlags::Public, OvPropFlags::Public},
    {"Protected", OvPropFlags::Protected, OvPropFlags::Protected},
    {"Hidden", OvPropFlags::Hidden, OvPropFlags::Hidden},
    {"Locked", OvPropFlags::Locked, OvPropFlags::Locked},
    {"Inline", OvPropFlags::Inline, OvPropFlags::Inline},
    {"System", OvPropFlags::System, OvPropFlags::System},
    {"Deleted", OvPropFlags::Deleted, OvPropFlags::Deleted},
    {"Array", OvPropFlags::Array, OvPropFlags::Array},
    {"Unique", OvPropFlags::Unique, OvPropFlags::Unique},
    {"NotifyOnSet", OvPropFlags::NotifyOnSet, OvPropFlags::NotifyOnSet},
    {"NotifyParent", OvPropFlags::NotifyParent, OvPropFlags::NotifyParent},
    {"Pointer", OvPropFlags::Pointer, OvPropFlags::Pointer},
    {"Parent", OvPropFlags::Parent, OvPropFlags::Parent},
    {"Flagged", OvPropFlags::Flagged, OvPropFlags::Flagged},
    {"Static", OvPropFlags::Static, OvPropFlags::Static},
    {"Virtual", OvPropFlags::Virtual, OvPropFlags::Virtual},
    {"Indirect", OvPropFlags::Indirect, OvPropFlags::Indirect},
    {"LocalStatic", OvPropFlags::LocalStatic, OvPropFlags::LocalStatic},
    {"Parameter", OvPropFlags::Parameter, OvPropFlags::Parameter},
    {"Internal", OvPropFlags::Internal, OvPropFlags::Internal},
    {"PPP", OvPropFlags::PPP, OvPropFlags::PPP},
    {"TypeProperty", OvPropFlags::TypeProperty, OvPropFlags::TypeProperty},
};

// Array and PPP add the container bit on reading; types of those kinds carry it already.
constexpr Keyword kTypeKeywords[] = {
    {"Integer", OvTypeFlags::Simple, OvTypeFlags::Simple},
    {"Float", OvTypeFlags::Simple, OvTypeFlags::Simple},
    {"Double", OvTypeFlags::Simple, OvTypeFlags::Simple},
    {"Object", OvTypeFlags::Object, OvTypeFlags::Object},
    {"Function", OvTypeFlags::Function, OvTypeFlags::Function},
    {"Array", OvTypeFlags::Array, OvTypeFlags::Array | OvTypeFlags::Container},
    {"PPP", OvTypeFlags::PPP, OvTypeFlags::PPP | OvTypeFlags::Container},
    {"Parameter", OvTypeFlags::Parameter, OvTypeFlags::Parameter},
    {"Unitialized", OvTypeFlags::Unitialized, OvTypeFlags::Unitialized},
    {"Public", OvTypeFlags::Public, OvTypeFlags::Public},
    {"Protected", OvTypeFlags::Protected, OvTypeFlags::Protected},
    {"Hidden", OvTypeFlags::Hidden, OvTypeFlags::Hidden},
    {"Locked", OvTypeFlags::Locked, OvTypeFlags::Locked},
    {"Inline", OvTypeFlags::Inline, OvTypeFlags::Inline},
    {"System", OvTypeFlags::System, OvTypeFlags::System},
    {"Deleted", OvTypeFlags::Deleted, OvTypeFlags::Deleted},
    {"Static", OvTypeFlags::Static, OvTypeFlags::Static},
    {"Virtual", OvTypeFlags::Virtual, OvTypeFlags::Virtual},
    {"OLE", OvTypeFlags::OLE, OvTypeFlags::OLE},
};

// N is deduced from the array, so both tables share this loop, and the order of the rows is the
// order of the words in the text.
template <std::size_t N>
void FlagsToText(const Keyword (&table)[N], DWORD flags, std::string* text) {
  // Old content is dropped first, so flags that match no row give an empty string, which
  // TextToFlags reads back as 0.
  text->clear();
  for (const Keyword& k : table) {
    // Each row is tested on its own, so one bit can write several words: a type with Simple set
    // yields "Integer,Float,Double". Bits that no row names leave no trace in the text.
    if (!(flags & k.writtenFor)) continue;
    // The separator depends on the output so far, not on the row number, because the leading rows
    // may have been skipped.
    if (!text->empty()) *text += ',';
    *text += k.word;
  }
}

// Splits at commas without touching the text; each piece must equal a keyword exactly.
template <std::size_t N>
DWORD TextToFlags(const Keyword (&table)[N], const char* text) {
  DWORD flags = 0;
  if (!text) return 0;
  // The null test has to come first, as a string_view cannot be built from a null pointer.
  std::string_view rest = text;
  // For "Public,Hidden" the comma is at 6, the first piece is "Public" and the rest becomes
  // "Hidden", whose search finds no comma and ends the loop. A trailing comma leaves an empty rest
  // and simply stops.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    // An unknown word, an empty piece or one with a space around it matches no row and adds
    // nothing; no error is reported. Repeated words are harmless because the bits are ORed.
    for (const Keyword& k : table)
      if (piece == k.word) flags |= k.readAs;
    // This exit is needed: npos + 1 wraps to 0, so remove_prefix would drop nothing and the loop
    // would never end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return flags;
}

}  // namespace

// The result is 0 in every case, even for a null text, so it says nothing about whether anything
// was written.
int ovPropFlagsToString(DWORD flags, std::string* text) {
  if (text) FlagsToText(kPropKeywords, flags, text);
  return 0;
}

// The target is overwritten, not merged; a null text sets it to 0.
void ovStringToPropFlags(const char* text, DWORD* flags) {
  if (flags) *flags = TextToFlags(kPropKeywords, text);
}

int ovTypeFlagsToString(DWORD flags, std::string* text) {
  if (text) FlagsToText(kTypeKeywords, flags, text);
  return 0;
}

// "Integer", "Float" and "Double" all read as the same bit, so the flags do not keep which of them
// stood in the text.
void ovStringToTypeFlags(const char* text, DWORD* flags) {
  if (flags) *flags = TextToFlags(kTypeKeywords, text);
}

// The flags are ignored: folders get the same constant text whatever they carry.
void ovFolderFlagsToString(DWORD, std::string* text) {
  if (text) *text = "0x0";
}

// The text is not parsed, so the flags read back are 0 for any input.
void ovStringToFolderFlags(const char*, DWORD* flags) {
  if (flags) *flags = 0;
}

}  // namespace qm::ovobj

// .dtx lines and flag keywords: indentation by nesting level per stream, what the readers drop and
// keep, and the keyword round trips of the property, type and folder flag words.
#include "objdb/helpers/ovobj.h"
#include "objdb/helpers/tests/stand_ins.h"

#include <gtest/gtest.h>

#include <thread>

namespace qm::objdb::testing {
namespace {

using namespace qm::ovobj;

// ovWriteLine lowers the level before it writes an "End" line and raises it after a "Begin" line,
// so both stand at the same indentation. Here the level goes 0, 1, 2 and back: "x" gets two tabs,
// the first "End" one, and the second none.
TEST(TextLines, NestingIndentsTheLinesBetweenBeginAndEndWithCrLfEnds) {
  MemoryStream s;
  // "Begin Beginning" raises the level once, because the test is a single prefix check per line.
  // The inputs end in a bare LF, which the writer replaces with CR LF.
  for (const char* line : {"Begin Type A\n", "Name\n", "Begin Beginning\n", "x\n", "End\n", "End\n", "After\n"})
    ASSERT_EQ(ovWriteLine(&s, line), S_OK);
  EXPECT_EQ(s.bytes,
            "Begin Type A\r\n\tName\r\n\tBegin Beginning\r\n\t\tx\r\n\tEnd\r\n"
            "End\r\nAfter\r\n");
}

// The two streams are written in turns, so one shared counter would give one of the "inner" lines
// two tabs. The level is looked up by the stream's address.
TEST(TextLines, DepthIsKeptPerStreamAndAnAbandonedTextShiftsNothingElse) {
  MemoryStream first, second;
  ASSERT_EQ(ovWriteLine(&first, "Begin A\n"), S_OK);
  ASSERT_EQ(ovWriteLine(&second, "Begin B\n"), S_OK);
  ASSERT_EQ(ovWriteLine(&second, "inner\n"), S_OK);
  ASSERT_EQ(ovWriteLine(&first, "inner\n"), S_OK);
  EXPECT_EQ(first.bytes, "Begin A\r\n\tinner\r\n");
  EXPECT_EQ(second.bytes, "Begin B\r\n\tinner\r\n");

  // first is abandoned halfway; a new text in another stream and a text started again at the
  // beginning of the same stream object both start at level 0.
  MemoryStream third;
  ASSERT_EQ(ovWriteLine(&third, "top\n"), S_OK);
  EXPECT_EQ(third.bytes, "top\r\n");
  first.bytes.clear();
  // Position 0 is what ovWriteLine takes as the start of a new text. It drops the level 1 left by
  // the unclosed "Begin A", so "top" comes out without a tab.
  first.position = 0;
  ASSERT_EQ(ovWriteLine(&first, "top\n"), S_OK);
  EXPECT_EQ(first.bytes, "top\r\n");
  // "Begin B" was never closed, so second still has an entry in the process-wide level table.
  // Streams back at level 0 have none.
  ovResetTextDepth(&second);
}

TEST(TextLines, PrefixTestsAreCaseSensitiveAndAFailedWriteIsReported) {
  MemoryStream s;
  ASSERT_EQ(ovWriteLine(&s, "begin lower\n"), S_OK);
  ASSERT_EQ(ovWriteLine(&s, "Ending\n"), S_OK);  // "End" prefix: the level drops below 0, no tabs
  // Written at level -1, this raises the level just to 0, which is why the "x" after it has no
  // tab. Starting from 0 it would have had one.
  ASSERT_EQ(ovWriteLine(&s, "Begin\n"), S_OK);
  ASSERT_EQ(ovWriteLine(&s, "x"), S_OK);
  EXPECT_EQ(s.bytes, "begin lower\r\nEnding\r\nBegin\r\nx") << "a line without a line end is written as given";
  // The level is 0 here, so no tab is written first and the failing write is the line's own, whose
  // result ovWriteLine hands back. A failed write of tabs would not be reported.
  s.failWrites = true;
  EXPECT_EQ(ovWriteLine(&s, "y\n"), STG_E_WRITEFAULT);
  ovResetTextDepth(&s);
}

// Collects the significant lines up to the end of the stream. ovReadLineNoBlanks passes over empty
// lines, so an empty result can serve as the end mark.
std::vector<std::string> ReadAllNoBlanks(std::string bytes) {
  MemoryStream s(std::move(bytes));
  std::vector<std::string> lines;
  for (std::string line;;) {
    ovReadLineNoBlanks(&s, &line);
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

TEST(TextLines, SignificantLinesLoseOnlyIndentationLeadingBlanksAndTheLineEnd) {
  // The reader takes 48 bytes first and then blocks of 128. After 48 + 23 * 128 = 2992 bytes, 8
  // letters remain, and the next block also holds the line end and "next", which must be given
  // back with a seek.
  const std::string longLine(3000, 'v');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF ends and tab indentation", "Begin T\r\n\t\tName=1\r\nEnd\r\n", {"Begin T", "Name=1", "End"}},
      {"LF ends (files of the original writer)", "Begin T\n\tName=1\nEnd\n", {"Begin T", "Name=1", "End"}},
      {"tabs and CRs inside a line stay", "\tText=a\tb\rc\r\n", {"Text=a\tb\rc"}},
      {"leading blanks go, inner and trailing ones stay", "   a b  \n \t x\n", {"a b  ", "x"}},
      {"empty and indentation-only lines are skipped", "\n\r\n\t\t\r\n  \nx\n\n", {"x"}},
      {"ASSERT lines are skipped by their first word",
       "ASSERT a==b\nASSERT\n\tASSERT\tx\nASSERTION\nASSERTx\n",
       {"ASSERTION", "ASSERTx"}},
      {"a last line without a line end", "a\nlast", {"a", "last"}},
      {"a long line is read whole", longLine + "\r\nnext\n", {longLine, "next"}},
      {"an empty stream", "", {}},
  };
  // ASSERT counts as a word when the line ends there or a blank or tab follows, so "ASSERTION" and
  // "ASSERTx" stay. Leading blanks and tabs go in any mixture, as in " \t x".
  for (const Case& c : cases) EXPECT_EQ(ReadAllNoBlanks(c.bytes), c.lines) << c.what;
}

TEST(TextLines, ReadLineKeepsBlanksAndGivesAnEmptyTextOnlyAtTheEnd) {
  MemoryStream s("\t\t  two blanks\r\n\r\nraw\ttab\nend");
  std::string line;
  std::vector<std::string> lines;
  // An empty line arrives as "\n", so it doesn't stop the loop. Indentation here means tabs alone:
  // the two blanks after the tabs stay, and CR LF is handed over as LF.
  for (ovReadLine(&s, &line); !line.empty(); ovReadLine(&s, &line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"  two blanks\n", "\n", "raw\ttab\n", "end"}));
}

TEST(TextLines, WrittenTextReadsBackLineForLine) {
  MemoryStream s;
  // The texts survive the round trip because none is empty, starts with a blank or tab, or has
  // ASSERT as its first word. The tab inside "Text=a\tb c" is kept, since dropping indentation
  // stops at the first other character.
  const std::vector<std::string> texts = {
      "Begin Type Folder", "Flags=Public,Inline", "Text=a\tb c", "Begin Property x", "Value=1", "End", "End"};
  for (const auto& t : texts) ASSERT_EQ(ovWriteLine(&s, (t + "\n").c_str()), S_OK);
  EXPECT_EQ(ReadAllNoBlanks(s.bytes), texts);
}

TEST(FlagKeywords, RoundTripsAndTheKeywordsWritten) {
  struct Case {
    const char* what;
    bool type;
    DWORD flags;
    const char* text;
    // Differs from flags where the text can't carry the bits: 0x10100 is written as "Public" and
    // returns as 0x10000, while 0x400 is written as "Array" and returns as 0x402.
    DWORD readBack;
  } cases[] = {
      {"property flags 0x610000", false, 0x610000, "Public,Inline,System", 0x610000},
      {"no property flags", false, 0, "", 0},
      {"property flags in table order", false, 0x80000000 | 0x20 | 0x10000, "Public,Deleted,LocalStatic", 0x80010020},
      {"unknown property bits are not written", false, 0x100 | 0x10000, "Public", 0x10000},
      {"an array type", true, 0x402, "Array", 0x402},
      {"a simple value type: three keywords", true, 0x8, "Integer,Float,Double", 0x8},
      {"Array alone reads back with the container bit", true, 0x400, "Array", 0x402},
      {"PPP with the container bit", true, 0x802, "PPP", 0x802},
      {"type flags in table order", true, 0x80 | 0x1 | 0x4 | 0x10000, "Object,Unitialized,Public,OLE", 0x10085},
  };
  for (const Case& c : cases) {
    // Both outputs start with leftovers, so a writer that appended to the text or a reader that
    // merely added bits to the old value would fail the comparison, even in the case with no
    // flags.
    std::string text = "old";
    DWORD back = 0xDEAD;
    if (c.type) {
      EXPECT_EQ(ovTypeFlagsToString(c.flags, &text), 0);
      ovStringToTypeFlags(text.c_str(), &back);
    } else {
      EXPECT_EQ(ovPropFlagsToString(c.flags, &text), 0);
      ovStringToPropFlags(text.c_str(), &back);
    }
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(back, c.readBack) << c.what;
  }
}

TEST(FlagKeywords, EveryPropertyKeywordReadsBackItsBit) {
  // One bit for each of the 22 keywords below. The written order is not numeric: "Deleted"
  // (0x80000000) comes before "Array" (0x400).
  const DWORD all = 0x10000 | 0x20000 | 0x40000 | 0x100000 | 0x200000 | 0x400000 | 0x80000000 | 0x400 | 0x2000000 |
                    0x4000000 | 0x4000 | 0x8000000 | 0x1000 | 0x10000000 | 0x20000000 | 0x40000000 | 0x1000000 | 0x20 |
                    0x800000 | 0x80000 | 0x800 | 0x10;
  std::string text;
  ovPropFlagsToString(all, &text);
  EXPECT_EQ(text,
            "Public,Protected,Hidden,Locked,Inline,System,Deleted,Array,Unique,NotifyOnSet,NotifyParent,Pointer,"
            "Parent,Flagged,Static,Virtual,Indirect,LocalStatic,Parameter,Internal,PPP,TypeProperty");
  DWORD back = 0;
  ovStringToPropFlags(text.c_str(), &back);
  EXPECT_EQ(back, all);
}

// Pieces are cut at commas and compared as they stand. "Public, Hidden" gives "Public" and "
// Hidden", and the second matches no keyword because of its blank, leaving 0x10000.
TEST(FlagKeywords, UnknownPiecesNumericWordsAndOtherCasesAreIgnored) {
  struct Case {
    const char* text;
    DWORD prop;
  } cases[] = {
      {"Public, Hidden", 0x10000},   // a blank before the word
      {"public,HIDDEN", 0},          // case-sensitive
      {"0x10000,Locked", 0x100000},  // numeric words name no keyword
      {"Bogus,,Inline,", 0x200000},  // empty and unknown pieces
      {"Public Hidden", 0},          // not split at blanks
  };
  for (const Case& c : cases) {
    DWORD flags = 0xDEAD;
    ovStringToPropFlags(c.text, &flags);
    EXPECT_EQ(flags, c.prop) << c.text;
  }
  std::string folder;
  // Folder flags have no keywords to carry them: whatever the value, 0x1234 here, the text is
  // "0x0", and reading "0x7" yields 0. The 5 set beforehand shows that the reader does store a
  // result.
  ovFolderFlagsToString(0x1234, &folder);
  EXPECT_EQ(folder, "0x0");
  DWORD folderFlags = 5;
  ovStringToFolderFlags("0x7", &folderFlags);
  EXPECT_EQ(folderFlags, 0u);
}

TEST(FlagKeywords, ReadersKeepNoSharedStateBetweenCallers) {
  // Each thread gets its own result flag, which is cleared on a mismatch and never set again, so
  // one bad read in 2000 is enough to fail. A splitter with static state, such as strtok, could
  // mix the two texts.
  auto work = [](const char* text, DWORD expected, bool* ok) {
    for (int i = 0; i < 2000; ++i) {
      DWORD flags = 0;
      ovStringToTypeFlags(text, &flags);
      if (flags != expected) *ok = false;
    }
  };
  bool ok1 = true, ok2 = true;
  std::thread t1(work, "Object,Public,Locked", 0x110080u, &ok1);
  // The expected value includes 0x2, which the reader adds for "Array": 0x402 + 0x40000 +
  // 0x20000000 + 0x40000000.
  std::thread t2(work, "Array,Hidden,Static,Virtual", 0x60040402u, &ok2);
  t1.join();
  t2.join();
  // Read after both joins, so the threads' writes to the flags are complete.
  EXPECT_TRUE(ok1 && ok2);
}

}  // namespace
}  // namespace qm::objdb::testing

// The simple kinds: their text rules (tables of texts and their values, refused texts keeping the old
// value), the shortest round-tripping real texts, dates and currency in the fixed forms, Compare with
// NaN, the codes each kind answers, the long string's terminator blocks and string blocks in streams.

#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/tests/kinds/kinds_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

// ---- Text to value --------------------------------------------------------------------------------

TEST_F(SimpleKinds, IntegerTextsFollowTheSignAndDigitsRule) {
  auto type = Make<FIntType>();
  Held held(type.Get());
  struct Case {
    const char* text;
    HRESULT hr;
    LONG value;
  };
  const Case cases[] = {
      {"  -42", S_OK, -42},
      {"4 2", E_INVALIDARG, 7},
      {"1.5", E_INVALIDARG, 7},
      {"", S_OK, 0},
      {"+", S_OK, 0},
      {"-", S_OK, 0},
      {"+17", S_OK, 17},
      {"\t5", E_INVALIDARG, 7},
      {"5 ", E_INVALIDARG, 7},
      {"2147483647", S_OK, 2147483647},
      {"-2147483648", S_OK, -2147483647 - 1},
      {"2147483648", E_INVALIDARG, 7},
      {"99999999999999999999", E_INVALIDARG, 7},
      {"--1", E_INVALIDARG, 7},
      {"0x10", E_INVALIDARG, 7},
  };
  for (const Case& c : cases) {
    held.Put<LONG>(7);
    EXPECT_EQ(held.Set(c.text), c.hr) << '"' << c.text << '"';
    EXPECT_EQ(held.As<LONG>(), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(type->StringToValue(nullptr, &held.item, nullptr, FALSE, 0), E_INVALIDARG);
}

TEST_F(SimpleKinds, RealTextsTakeDAndLongExponentsAndRefuseTheRest) {
  auto single = Make<FFloatType>();
  auto dbl = Make<FDoubleType>();
  Held s(single.Get()), d(dbl.Get());
  struct Case {
    const char* text;
    HRESULT hr;
    double value;  // the value kept (old value 7 on a refusal)
  };
  const Case singles[] = {
      {"1e3", S_OK, 1000},       {"1d3", S_OK, 1000},        {"1D3", S_OK, 1000},
      {"1,5", E_INVALIDARG, 7},  {"  -2.5", S_OK, -2.5},     {"", S_OK, 0},
      {"1e39", E_INVALIDARG, 7}, {"1.2.3", E_INVALIDARG, 7}, {"abc", E_INVALIDARG, 7},
      {"nan", E_INVALIDARG, 7},  {"+-1", E_INVALIDARG, 7},
  };
  for (const Case& c : singles) {
    s.Put<float>(7);
    EXPECT_EQ(s.Set(c.text), c.hr) << c.text;
    EXPECT_EQ(s.As<float>(), static_cast<float>(c.value)) << c.text;
  }
  const Case doubles[] = {
      {"1.5D+300", S_OK, 1.5e300}, {"2.5e-310", S_OK, 2.5e-310}, {"1E+100", S_OK, 1e100},    {"-1d-5", S_OK, -1e-5},
      {"1e400", E_INVALIDARG, 7},  {"1,5", E_INVALIDARG, 7},     {"3.14159", S_OK, 3.14159}, {".5", S_OK, 0.5},
      {"e", E_INVALIDARG, 7},
  };
  for (const Case& c : doubles) {
    d.Put<double>(7);
    EXPECT_EQ(d.Set(c.text), c.hr) << c.text;
    EXPECT_EQ(d.As<double>(), c.value) << c.text;
  }
}

TEST_F(SimpleKinds, BooleanTextsLookForTrueAndFalseThenTheIntegerRule) {
  auto type = Make<FBoolType>();
  Held held(type.Get());
  struct Case {
    const char* text;
    HRESULT hr;
    LONG value;
    const char* written;
  };
  const Case cases[] = {
      {"TRUE", S_OK, 1, "True"}, {"untrue", S_OK, 1, "True"}, {"False", S_OK, 0, "False"},
      {"1", S_OK, 1, "True"},    {"2", S_OK, 2, "True"},      {"yes", E_INVALIDARG, 7, "True"},
      {"0", S_OK, 0, "False"},   {"  -1", S_OK, -1, "True"},
  };
  for (const Case& c : cases) {
    held.Put<LONG>(7);
    EXPECT_EQ(held.Set(c.text), c.hr) << c.text;
    EXPECT_EQ(held.As<LONG>(), c.value) << c.text;
    EXPECT_EQ(held.Text(), c.written) << c.text;
  }
}

// ---- Value to text --------------------------------------------------------------------------------

TEST_F(SimpleKinds, RealsWriteTheShortestTextThatReadsBack) {
  auto dbl = Make<FDoubleType>();
  auto single = Make<FFloatType>();
  Held d(dbl.Get()), s(single.Get());
  d.Put(3.14159);
  EXPECT_EQ(d.Text(), "3.14159");
  d.Put(3.5);
  EXPECT_EQ(d.Text(), "3.5");
  d.Put(0.1);
  EXPECT_EQ(d.Text(), "0.1");
  s.Put(3.5f);
  EXPECT_EQ(s.Text(), "3.5");
  s.Put(0.1f);
  EXPECT_EQ(s.Text(), "0.1");
  const double doubles[] = {1e21, 5e-324, std::numeric_limits<double>::max(), -123456.789, 1.0 / 3, 2.5e-310, 0.0};
  for (double value : doubles) {
    d.Put(value);
    const std::string text = d.Text();
    d.Put(7.0);
    ASSERT_EQ(d.Set(text.c_str()), S_OK) << text;
    EXPECT_EQ(d.As<double>(), value) << text;
  }
  const float singles[] = {3.14159f, std::numeric_limits<float>::max(), 1e-45f, -0.3f};
  for (float value : singles) {
    s.Put(value);
    const std::string text = s.Text();
    s.Put(7.0f);
    ASSERT_EQ(s.Set(text.c_str()), S_OK) << text;
    EXPECT_EQ(s.As<float>(), value) << text;
  }
}

TEST_F(SimpleKinds, DatesUseTheFixedFormAndRefuseWhatIsNoDate) {
  auto type = Make<FDateTimeType>();
  Held held(type.Get());
  held.Put<double>(0);
  EXPECT_EQ(held.Text(), "");
  held.Put<double>(5);
  EXPECT_EQ(held.Set(""), S_OK);
  EXPECT_EQ(held.As<double>(), 0);
  // 14 December 2026 is day 46370 after 30 December 1899.
  ASSERT_EQ(held.Set("12/14/2026"), S_OK);
  EXPECT_EQ(held.As<double>(), 46370);
  EXPECT_EQ(held.Text(), "12/14/2026");
  ASSERT_EQ(held.Set("2026-12-14 14:30"), S_OK);
  EXPECT_DOUBLE_EQ(held.As<double>(), 46370 + 14.5 / 24);
  EXPECT_EQ(held.Text(), "12/14/2026 2:30:00 PM");
  const std::string written = held.Text();
  ASSERT_EQ(held.Set(written.c_str()), S_OK);
  EXPECT_DOUBLE_EQ(held.As<double>(), 46370 + 14.5 / 24);
  for (const char* bad : {"not a date", "13/45/2026", "12/14/2026 99:00"}) {
    held.Put<double>(46370);
    EXPECT_EQ(held.Set(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(held.As<double>(), 46370) << bad;
  }
}

TEST_F(SimpleKinds, CurrencyUsesTheInvariantFormAndRefusesWhatIsNoNumber) {
  auto type = Make<FCurrencyType>();
  Held held(type.Get());
  ASSERT_EQ(held.Set("12.5"), S_OK);
  EXPECT_EQ(held.As<CY>().int64, 125000);
  EXPECT_EQ(held.Text(), "12.5");
  ASSERT_EQ(held.Set("-1,234.5678"), S_OK);
  EXPECT_EQ(held.As<CY>().int64, -12345678);
  const std::string written = held.Text();
  ASSERT_EQ(held.Set(written.c_str()), S_OK);
  EXPECT_EQ(held.As<CY>().int64, -12345678);
  EXPECT_EQ(held.Set(""), S_OK);
  EXPECT_EQ(held.As<CY>().int64, 0);
  held.Put(CY{50000});
  EXPECT_EQ(held.Set("five"), E_INVALIDARG);
  EXPECT_EQ(held.As<CY>().int64, 50000);
}

TEST_F(SimpleKinds, MissingValueGivesAnEmptyTextAndFailure) {
  auto type = Make<FIntType>();
  OvStackItem none{nullptr, 0, -1, 0, 0};
  std::string text = "old";
  EXPECT_EQ(type->ValueToString(nullptr, &none, &text, 0), E_FAIL);
  EXPECT_EQ(text, "");
  EXPECT_EQ(type->ValueToString(nullptr, &none, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(type->StringToValue(nullptr, &none, "5", FALSE, 0), E_FAIL);
}

// ---- Compare and codes ----------------------------------------------------------------------------

TEST_F(SimpleKinds, CompareOrdersDoublesAndPutsNaNBelow) {
  auto dbl = Make<FDoubleType>();
  auto date = Make<FDateTimeType>();
  auto integer = Make<FIntType>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    int expected;
  };
  const Case cases[] = {{1, 1, 0}, {2, 1, 1}, {1, 2, -1}, {nan, 1, -1}, {1, nan, -1}, {nan, nan, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(dbl->Compare(&c.a, &c.b), c.expected) << c.a << " " << c.b;
    EXPECT_EQ(date->Compare(&c.a, &c.b), c.expected) << c.a << " " << c.b;
  }
  const LONG one = 1, two = 2;
  EXPECT_EQ(integer->Compare(&one, &two), 0);
}

TEST_F(SimpleKinds, EachKindAnswersItsCodesSizeFlagsAndClass) {
  struct Case {
    com::ComPtr<FSimpleValueType> type;
    int kind;
    VARTYPE varType;
    LONG odbc;
    DWORD size, flags;
  };
  const Case cases[] = {
      {Make<FIntType>(), 1, 2, 4, 4, 0x600008},       {Make<FFloatType>(), 2, 4, 7, 4, 0x600008},
      {Make<FDoubleType>(), 3, 5, 8, 8, 0x600008},    {Make<FDateTimeType>(), 27, 7, 9, 8, 0x600008},
      {Make<FCurrencyType>(), 28, 6, 0, 8, 0x600000}, {Make<FBoolType>(), 20, 11, -7, 4, 0x600000},
  };
  for (const Case& c : cases) {
    VARTYPE vt = 0;
    DWORD odbc = 99;
    CLSID clsid{};
    EXPECT_EQ(c.type->GetVarType(&vt), S_OK);
    EXPECT_EQ(vt, c.varType) << c.kind;
    EXPECT_EQ(c.type->GetReserved(&odbc), S_OK);
    EXPECT_EQ(static_cast<LONG>(odbc), c.odbc) << c.kind;
    EXPECT_EQ(c.type->GetValueSize(1), c.size) << c.kind;
    EXPECT_EQ(c.type->GetFlags(), c.flags) << c.kind;
    EXPECT_EQ(c.type->GetClassID(&clsid), S_OK);
    EXPECT_EQ(OvKindOf(clsid), c.kind);
  }
}

TEST_F(SimpleKinds, EditInstanceChoosesTheEditorByKindAndFlags) {
  HeadlessViewServices services;
  ViewServices* before = SetViewServices(&services);
  auto integer = Make<FIntType>();
  auto date = Make<FDateTimeType>();
  auto currency = Make<FCurrencyType>();
  OvStackItem item{nullptr, 0, -1, 0, 0};
  integer->EditInstance(nullptr, &item, 0, 0, 4, 0, nullptr);
  integer->EditInstance(nullptr, &item, 0, 0, 0, 0, nullptr);
  date->EditInstance(nullptr, &item, 0, 0, 0, 0, nullptr);
  currency->EditInstance(nullptr, &item, 0, 0, 4, 0, nullptr);
  SetViewServices(before);
  std::vector<ViewService> seen;
  for (const ViewCall& call : services.Calls()) seen.push_back(call.service);
  EXPECT_EQ(seen, (std::vector<ViewService>{ViewService::InPlaceEditValue, ViewService::EditProperty,
                                            ViewService::InPlaceEditValue}))
      << "the date editor without a property records nothing";
}

// ---- Long string blocks -----------------------------------------------------------------------------

std::string Saved(const std::string& text) {
  com::ComPtr<IStream> stream = StreamOf(Bytes{});
  EXPECT_EQ(SaveLongStringText(stream.Get(), text), S_OK);
  ovobj::ovResetTextDepth(stream.Get());
  return TextOf(stream.Get());
}

TEST(LongStringText, LinesThatLookLikeATerminatorAndBlankLinesComeBack) {
  const std::string text =
      "first line\n\n  \n\tTerminator = {00000000-0000-0000-0000-000000000000}\nTerminator = \n"
      "\n\nlast line\n\n";
  const std::string saved = Saved(text);
  auto stream = StreamOf(saved + "after\n");
  std::string back = "old";
  ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
  EXPECT_EQ(back, text);
  std::string next;
  ovobj::ovReadLineNoBlanks(stream.Get(), &next);
  EXPECT_EQ(next, "after");
}

TEST(LongStringText, EverySaveHasANewTerminatorAndBothLoad) {
  const std::string first = Saved("same text\n"), second = Saved("same text\n");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("Terminator = {", 0), 0u) << first;
  for (const std::string& saved : {first, second}) {
    auto stream = StreamOf(saved);
    std::string back;
    ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
    EXPECT_EQ(back, "same text\n");
  }
}

// A text comes back byte for byte, a missing final line end and an empty text included; the
// terminator of such a text carries a mark, which a reader that does not know it takes as part of
// the terminator.
TEST(LongStringText, ATextWithoutAFinalLineEndComesBackWithout) {
  for (const std::string& text : {std::string("no end"), std::string(), std::string("cr end\r"),
                                  std::string("two\nlines"), std::string("\n"), std::string("crlf\r\n")}) {
    const std::string saved = Saved(text);
    auto stream = StreamOf(saved);
    std::string back = "old";
    ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK) << saved;
    EXPECT_EQ(back, text) << saved;
    const bool marked = saved.substr(0, saved.find('\r')).ends_with(" NoFinalLineEnd");
    EXPECT_EQ(marked, text.empty() || text.back() != '\n') << saved;
  }
  // A file written before the mark existed reads as it always did.
  const std::string older =
      "Terminator = {5A1B2C3D-0000-0000-0000-000000000001}\r\nno end\r\n\tTerminator = "
      "{5A1B2C3D-0000-0000-0000-000000000001}\r\n";
  auto stream = StreamOf(older);
  std::string back;
  ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
  EXPECT_EQ(back, "no end\n");
}

// The writer never ends a text early: a text holding a line equal to the terminator it would take
// gets another terminator.
TEST(LongStringText, ALineEqualToTheNextTerminatorMakesTheWriterTakeAnother) {
  const GuidSource before = SetGuidSource(CountingGuidSource(7));
  const std::string next = "Terminator = " + com::GuidToString(CountingGuidSource(7)());
  const std::string text = "above\n  " + next + "\r\n" + next + " NoFinalLineEnd\nbelow\n";
  const std::string saved = Saved(text);
  SetGuidSource(before);
  EXPECT_EQ(saved.rfind(next + "\r\n", 0), std::string::npos) << saved;
  auto stream = StreamOf(saved + "after\n");
  std::string back;
  ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
  EXPECT_EQ(back, text);
  std::string after;
  ovobj::ovReadLineNoBlanks(stream.Get(), &after);
  EXPECT_EQ(after, "after");
}

// Lone LF, CR LF and a lone CR each come back as they were, from the block as written and from the
// block as a text-mode file holds it.
TEST(LongStringText, LineBreaksOfEveryKindComeBackApart) {
  const std::string text = "unix\nwindows\r\nold mac\rblank\r\n\r\n\nend\r\n";
  const std::string saved = Saved(text);
  EXPECT_EQ(saved.find("unix\r\nwindows\r\r\nold mac\rblank\r\r\n\r\r\n\r\nend\r\r\n"), saved.find('\n') + 1) << saved;
  auto stream = StreamOf(saved);
  std::string back;
  ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
  EXPECT_EQ(back, text);
}

TEST(LongStringText, AMissingTerminatorFailsAndKeepsTheOldText) {
  const std::string saved = Saved("body\n");
  const std::string cases[] = {
      "",                                            // nothing at all
      saved.substr(0, saved.find("body") + 5),       // the closing line is missing
      saved.substr(0, saved.find("body") + 2),       // cut inside the text
      "Terminator = {1}\nbody\nTerminator = {2}\n",  // another terminator closes nothing
  };
  for (const std::string& text : cases) {
    auto stream = StreamOf(text);
    std::string back = "old", error;
    EXPECT_EQ(LoadLongStringText(stream.Get(), &back, &error), E_FAIL) << text;
    EXPECT_EQ(back, "old");
    EXPECT_EQ(error, "Long String does not have a Terminator at the end of string\n");
  }
}

// ---- String values in binary streams ------------------------------------------------------------------

TEST_F(SimpleKinds, StringBlocksKeepEveryByteAndRefuseShortStreams) {
  com::ComPtr<FStringType> type(new FStringType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(type.Get(), "String", &record), S_OK);
  std::string text(3000, 'q');
  text[1500] = '\0';
  std::string block = text, back;
  auto stream = StreamOf(Bytes{});
  type->SaveValueBlock(stream.Get(), &block);
  const Bytes bytes = AllOf(stream.Get());
  ASSERT_EQ(bytes.size(), 4 + text.size());
  EXPECT_EQ(bytes[0] | (bytes[1] << 8), 3000);
  auto in = StreamOf(bytes);
  type->LoadValueBlock(in.Get(), &back);
  EXPECT_EQ(back, text);
  std::string copied;
  type->BlockToString(nullptr, nullptr, &block, &copied, 0);
  EXPECT_EQ(copied.size(), 3000u) << "no 1023-character cut";

  // A count far beyond the stream, and a stream that ends inside the count.
  const Bytes hostile[] = {{0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'}, {0x05, 0x00}, {}};
  for (const Bytes& h : hostile) {
    std::string value = "old";
    auto bad = StreamOf(h);
    type->LoadValueBlock(bad.Get(), &value);
    EXPECT_EQ(value, "");
    const auto said = Messages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("String value: the stream ends"), std::string::npos) << said[0];
  }
}

TEST_F(SimpleKinds, EveryBuiltInKindAnswersItsOwnClass) {
  int made = 0;
  for (const OvKind& k : kOvKinds) {
    com::ComPtr<FTypeBase> type;
    type.Attach(NewBuiltInType(k.kind, root.Get()));
    if (!type) continue;
    ++made;
    ASSERT_EQ(type->Init(), S_OK) << k.kind;
    CLSID clsid{};
    ASSERT_EQ(type->GetClassID(&clsid), S_OK) << k.kind;
    EXPECT_TRUE(IsEqualCLSID(clsid, k.clsid)) << k.kind;
    type->Close();
  }
  EXPECT_EQ(made, 32) << "the 25 value kinds, the object type, the three method kinds, Method and the two members";
  com::ComPtr<FTypeBase> object;
  object.Attach(NewBuiltInType(6, root.Get()));
  ASSERT_TRUE(object);
  EXPECT_NE(object->GetFlags() & OvTypeFlags::Object, 0u);
}

}  // namespace
}  // namespace qm::objdb::engine::testing

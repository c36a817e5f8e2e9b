// Path texts: the identifier scanner and the parameter-list parser over a table of texts, and the
// type's path walk on a stand-in root (what fails, where the end is left, what is reported).
#include "objdb/engine/internal/types/type_paths.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/helpers/ovobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qm::objdb::engine::testing {
namespace {

using Kind = PathParam::Kind;

struct ScanCase {
  const char* text;
  const char* name;  // null: no name (null answer)
  const char* rest;  // the text at the position answered
};

TEST(ScanIdentifierTest, ReadsOneNameOrRefuses) {
  const std::string name31(31, 'a');
  const std::string name32 = "b" + std::string(31, 'c');
  const std::string name33 = std::string(33, 'd');
  const std::string text32 = name32 + ".next";
  const ScanCase cases[] = {
      {"Width", "Width", ""},
      {"  Width", "Width", ""},
      {".Width", "Width", ""},
      {" .Width(1)", "Width", "(1)"},
      {"Width.Height", "Width", ".Height"},
      {"Width[2]", "Width", "[2]"},
      {"Width rest", "Width", " rest"},
      {"w_1_2", "w_1_2", ""},
      {"..Width", nullptr, nullptr},  // only one "." is skipped
      {"1Width", nullptr, nullptr},   // a digit first
      {"_Width", nullptr, nullptr},
      {"Wid-th", nullptr, nullptr},  // a character no name has
      {"Width=", nullptr, nullptr},
      {"", nullptr, nullptr},
      {name31.c_str(), name31.c_str(), ""},
      {text32.c_str(), name32.c_str(), ".next"},  // the name buffer holds 32 characters
      {name33.c_str(), nullptr, nullptr},         // one more is refused, never copied
  };
  for (const ScanCase& c : cases) {
    std::string name = "stale";
    const char* at = ScanIdentifier(c.text, &name);
    if (!c.name) {
      EXPECT_EQ(at, nullptr) << c.text;
      EXPECT_TRUE(name.empty()) << c.text;
    } else {
      ASSERT_NE(at, nullptr) << c.text;
      EXPECT_EQ(name, c.name) << c.text;
      EXPECT_STREQ(at, c.rest) << c.text;
    }
  }
}

// One parsed item, written as kind letter, optional name and text: "N:1", "D:it's", "S:x", "P:a.b",
// "_" (skip), "L(...)" for a nested list.
std::string Describe(const std::vector<PathParam>& items) {
  std::string out;
  for (const PathParam& item : items) {
    if (!out.empty()) out += ' ';
    if (!item.name.empty()) out += item.name + "=";
    switch (item.kind) {
      case Kind::Skip:
        out += "_";
        break;
      case Kind::Number:
        out += "N:" + item.text;
        break;
      case Kind::DoubleQuoted:
        out += "D:" + item.text;
        break;
      case Kind::SingleQuoted:
        out += "S:" + item.text;
        break;
      case Kind::Path:
        out += "P:" + item.text;
        break;
      case Kind::List:
        out += "L(" + Describe(item.items) + ")";
        break;
    }
  }
  return out;
}

struct ListCase {
  const char* text;
  const char* items;  // null: malformed
  const char* rest;
};

TEST(ParseParamListTest, TableOfLists) {
  const std::string longName = "p" + std::string(32, 'x') + "=1)";
  const ListCase cases[] = {
      // positional
      {"(1)", "N:1", ""},
      {"[1]", "N:1", ""},
      {"(1, 22 ,333).Next", "N:1 N:22 N:333", ".Next"},
      {"(1.5e3)", "N:1.5e3", ""},
      {"()", "", ""},
      {"(,2)", "_ N:2", ""},
      {"(1,,3)", "N:1 _ N:3", ""},
      {"(1,)", "N:1", ""},
      {"(1]", "N:1", ""},  // either bracket closes
      // quoted
      {"(\"text\")", "D:text", ""},
      {"(\"it's here\")", "D:it's here", ""},
      {"('single', \"double\")", "S:single D:double", ""},
      {"('a \"quoted\" word')", "S:a \"quoted\" word", ""},
      {"(\"with, comma)\")x", "D:with, comma)", "x"},
      // named
      {"(count=3)", "count=N:3", ""},
      {"(count = 3, label = 'x')", "count=N:3 label=S:x", ""},
      {"(label=\"it's\")", "label=D:it's", ""},
      // path-valued
      {"(source=Root.Other)", "source=P:Root.Other", ""},
      {"(source = a(1, 2).b, n=1)", "source=P:a(1, 2).b n=N:1", ""},
      {"(source=a('x)'))", "source=P:a('x)')", ""},
      // nested
      {"((1,2),3)", "L(N:1 N:2) N:3", ""},
      {"([1,(2)],'x')", "L(N:1 L(N:2)) S:x", ""},
      // malformed
      {"(1", nullptr, nullptr},
      {"(1,", nullptr, nullptr},
      {"(\"open)", nullptr, nullptr},
      {"('open)", nullptr, nullptr},
      {"(abc)", nullptr, nullptr},  // a positional item must be a number, a text or a list
      {"(-1)", nullptr, nullptr},
      {"(name=)", nullptr, nullptr},
      {"(name=,1)", nullptr, nullptr},
      {"(1 2)", "N:1 2", ""},  // a number runs to the next separator; its type converts it
      {"('a' 'b')", nullptr, nullptr},
      {"((1)", nullptr, nullptr},
      {"(source=a(1)", nullptr, nullptr},
      {longName.c_str(), nullptr, nullptr},  // a parameter name longer than any name
      {"x(1)", nullptr, nullptr},            // not at a bracket
      {"", nullptr, nullptr},
  };
  for (const ListCase& c : cases) {
    std::vector<PathParam> items;
    const char* end = ParseParamList(c.text, &items);
    if (!c.items) {
      EXPECT_EQ(end, nullptr) << c.text;
      EXPECT_TRUE(items.empty()) << c.text;
    } else {
      ASSERT_NE(end, nullptr) << c.text;
      EXPECT_EQ(Describe(items), c.items) << c.text;
      EXPECT_STREQ(end, c.rest) << c.text;
    }
  }
}

TEST(ParseParamListTest, NestingIsBounded) {
  std::string deep(kMaxListDepth - 1, '(');
  deep += "1" + std::string(kMaxListDepth - 1, ')');
  std::vector<PathParam> items;
  EXPECT_NE(ParseParamList(deep.c_str(), &items), nullptr);
  std::string tooDeep(10000, '(');
  tooDeep += "1" + std::string(10000, ')');
  EXPECT_EQ(ParseParamList(tooDeep.c_str(), &items), nullptr);
}

// The walk on a type: a failure answers E_FAIL with the end at the first character of the step (or
// the list) that could not be resolved, and its message names that step.
class ResolvePathTest : public ModelTest {};

TEST_F(ResolvePathTest, FailuresAndTheirEnds) {
  com::ComPtr<IFTypeDescRecord> integer = AddInt("Integer");
  ASSERT_EQ(root->Folder()->AddProperty(nullptr, "Width", integer.Get(), 0, 0), S_OK);
  OvStack stack{};
  ASSERT_EQ(ovobj::ovInitStack(&stack, root.Get(), 1, 0), S_OK);
  Messages();
  struct Case {
    const char* text;
    HRESULT hr;
    std::size_t end;      // offset of the end position
    const char* message;  // null: none
  };
  const std::string longName(40, 'q');
  const Case cases[] = {
      {"", S_OK, 0, nullptr},
      {"   ", S_OK, 3, nullptr},
      {"  Missing.x", E_FAIL, 2, "Unable to resolve \"Missing\""},
      {"1abc", E_FAIL, 0, "Unable to resolve \"1abc\""},
      {longName.c_str(), E_FAIL, 0, nullptr},
      {" (1", E_FAIL, 1, nullptr},  // a malformed list: the end at the list
      {"(abc)x", E_FAIL, 0, nullptr},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(root->ResolvePath(&stack, c.text, &end, 0), c.hr) << c.text;
    EXPECT_EQ(end, c.text + c.end) << c.text;
    const auto heard = Messages();
    if (c.message) {
      ASSERT_EQ(heard.size(), 1u) << c.text;
      EXPECT_EQ(heard[0].rfind(c.message, 0), 0u) << heard[0];
    }
  }
  // A list on a path with no item to apply it to cannot be applied.
  const char* end = nullptr;
  EXPECT_EQ(root->ResolvePath(&stack, "(1)", &end, 0), E_FAIL);
  ovobj::ovClearStack(&stack);
}

// A step that names a type of the palette (no property of that name) stands on the type's value
// and resolves the rest from the type: the type's property is the path's end.
TEST_F(ResolvePathTest, AStepNamingATypeResolvesTheRestFromTheType) {
  com::ComPtr<IFTypeDescRecord> integer = AddInt("Integer");
  com::ComPtr<IFTypeDescRecord> shape = AddObject("Shape", TRUE);  // no property of its name
  ASSERT_EQ(AsTypeBase(shape->GetType())->Folder()->AddProperty(nullptr, "Depth", integer.Get(), 0, 0), S_OK);
  OvStack stack{};
  ASSERT_EQ(ovobj::ovInitStack(&stack, root.Get(), 1, 0), S_OK);
  Messages();
  const char* text = "Shape.Depth";
  const char* end = nullptr;
  EXPECT_EQ(root->ResolvePath(&stack, text, &end, 0), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(end, text + std::strlen(text));
  ASSERT_NE(stack.top, nullptr);
  ASSERT_NE(stack.top->object, nullptr);
  EXPECT_STREQ(stack.top->object->GetName(), "Depth");
  ovobj::ovClearStack(&stack);
  // A name that is neither a property nor a type still fails.
  ASSERT_EQ(ovobj::ovInitStack(&stack, root.Get(), 1, 0), S_OK);
  EXPECT_EQ(root->ResolvePath(&stack, "Shapes.Depth", &end, 0), E_FAIL);
  ovobj::ovClearStack(&stack);
}

TEST_F(ResolvePathTest, CanContainFollowsPropertyTypes) {
  com::ComPtr<IFTypeDescRecord> a = AddObject("A");
  com::ComPtr<IFTypeDescRecord> b = AddObject("B");
  com::ComPtr<IFTypeDescRecord> c = AddObject("C");
  IFType* ta = a->GetType();
  IFType* tb = b->GetType();
  EXPECT_TRUE(ta->CanContain(ta));
  ASSERT_EQ(AddProperty(a.Get(), "inner", b.Get()), S_OK);
  // A holds a B: a property of type A inside B would hold itself.
  EXPECT_FALSE(ta->CanContain(tb));
  EXPECT_TRUE(tb->CanContain(ta));
  // C holds an A only through a Pointer, D holds one: D cannot go into A, C can.
  com::ComPtr<IFTypeDescRecord> d = AddObject("D");
  ASSERT_EQ(AddProperty(c.Get(), "link", a.Get(), OvPropFlags::Pointer), S_OK);
  ASSERT_EQ(AddProperty(d.Get(), "held", a.Get()), S_OK);
  EXPECT_TRUE(c->GetType()->CanContain(ta));
  EXPECT_FALSE(d->GetType()->CanContain(ta));
}

}  // namespace
}  // namespace qm::objdb::engine::testing

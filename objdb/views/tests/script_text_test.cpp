// Line breaks of a method body made CR LF, byte for byte, and the task-allocated texts that carry it.
#include "objdb/views/models/script_text.h"
#include "platform/com/core/task_mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qm::objdb::views {
namespace {

TEST(ScriptText, LineBreaksBecomeCrLfAndEmptyLinesStay) {
  struct Case {
    std::string text;
    std::string normal;
  };
  const Case cases[] = {
      {"", ""},
      {"\r\r", "\r\n\r\n"},
      {"\r\r\r", "\r\n\r\n\r\n"},
      {"a = 1\r", "a = 1\r\n"},
      {"a = 1\n", "a = 1\r\n"},
      {"\r", "\r\n"},
      {"\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\n\nb", "a\r\n\r\nb"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\r\n\r\nb", "a\r\n\r\nb"},
      {"\n\r", "\r\n"},
      {"a\rb\nc", "a\r\nb\r\nc"},
      {"no breaks", "no breaks"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeLineBreaks(c.text), c.normal) << testing::PrintToString(c.text);
}

TEST(ScriptText, ATaskTextIsReplacedOnlyWhenItChanges) {
  EXPECT_EQ(NormalizeTaskText(nullptr), nullptr);
  // Exactly sized allocations: under ASan, reading past the end would be caught.
  for (const char* given : {"x\r", "x\n", "\r\r\r", "x\r\ny", ""}) {
    const std::size_t size = std::strlen(given);
    auto* text = static_cast<char*>(CoTaskMemAlloc(size + 1));
    std::memcpy(text, given, size + 1);
    char* normal = NormalizeTaskText(text);
    EXPECT_EQ(std::string(normal), NormalizeLineBreaks(given));
    if (NormalizeLineBreaks(given) == given) {
      EXPECT_EQ(normal, text) << "unchanged texts stay where they are";
    }
    CoTaskMemFree(normal);
  }
}

}  // namespace
}  // namespace qm::objdb::views

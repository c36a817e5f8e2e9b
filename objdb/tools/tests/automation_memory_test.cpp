// Automation calls that run out of memory: this test program's operator new fails every block of a
// size from a limit on, while a test asks it to, so that a call meets a failed allocation deep inside
// the engine. The call answers E_OUTOFMEMORY with a message, and the program goes on.
#include "objdb/engine/internal/documents/root.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/call_by_name.h"
#include "objdb/tools/tests/message_sink.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

namespace {

// 0: no limit. Blocks of this size or more are refused while it is set.
std::atomic<std::size_t> g_refuseFrom{0};

void* Allocate(std::size_t size) {
  const std::size_t limit = g_refuseFrom.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
// The nothrow forms as well: a block one form takes is given back by another (the engine's nothrow
// allocations are freed by the plain delete).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

namespace qm::objdb::engine {
namespace {

using testing::Sink;

class AutomationMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("automation_memory_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void TearDown() override { g_refuseFrom = 0; }

  qm::testing::TempFolder folder_{"automation_memory_test"};
  Sink sink_;
};

// A text document with one long value: reading it into a new document needs a block of the value's
// size, which is refused.
TEST_F(AutomationMemory, ACallThatRunsOutOfMemoryAnswersEOutOfMemoryWithAMessage) {
  com::ComPtr<IFType> type;
  ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
  com::ComPtr<FRootObjectType> doc(AsRoot(type.Get()));
  com::ComPtr<IDispatch> dispatch;
  ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.GetAddressOf())), S_OK);
  ASSERT_EQ(Call(dispatch.Get(), "Initialize", {com::Variant(1)}), S_OK);
  ASSERT_EQ(Call(dispatch.Get(), "addproperty", {com::Variant("Long"), com::Variant("LongString")}), S_OK);
  const std::string text(4u << 20, 'x');
  ASSERT_EQ(Call(dispatch.Get(), "Long", {com::Variant(text.c_str())}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  const std::string file = folder_.file("long.dtx");
  ASSERT_EQ(Call(dispatch.Get(), "save", {com::Variant(file.c_str())}), S_OK);
  doc->RevokeFromROT(1);
  doc->Close();
  dispatch = nullptr;
  doc = nullptr;
  type = nullptr;

  ASSERT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
  doc = com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
  ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.GetAddressOf())), S_OK);
  sink_.messages.clear();
  g_refuseFrom = 1u << 20;
  com::Variant result;
  const HRESULT hr = Call(dispatch.Get(), "InitializeFrom", {com::Variant(file.c_str())}, &result);
  g_refuseFrom = 0;
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  bool said = false;
  for (const std::string& message : sink_.messages) said = said || message.find("Out of memory") != std::string::npos;
  EXPECT_TRUE(said) << ::testing::PrintToString(sink_.messages);
  // The program goes on, and so does the engine: the same call with memory to spare reads the file.
  ASSERT_EQ(Call(dispatch.Get(), "InitializeFrom", {com::Variant(file.c_str())}), S_OK);
  com::Variant value;
  ASSERT_EQ(Call(dispatch.Get(), "Long", {}, &value, DISPATCH_PROPERTYGET), S_OK);
  std::string read;
  ASSERT_EQ(value.ToUtf8(&read), S_OK);
  EXPECT_EQ(read.size(), text.size());
  doc->Close();
}

}  // namespace
}  // namespace qm::objdb::engine

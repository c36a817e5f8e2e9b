// Advise holders: masks, cookies, pending marks, the process switch, closing, and sinks that
// change the lists while they are called.
#include "objdb/engine/advise_holder.h"

#include "objdb/helpers/ovobj.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine {
namespace {

// A direct sink that records what it hears.
struct RecordingSink final : ComObject<RecordingSink, IFAdviseSink> {
  struct Heard {
    DWORD code;
    DWORD param;
    DWORD cookie;
    DWORD infoSize;
  };
  std::vector<Heard> heard;
  HRESULT OnNotify(DWORD code, DWORD param, DWORD cookie, void*, DWORD infoSize) override {
    heard.push_back({code, param, cookie, infoSize});
    return S_OK;
  }
};

TEST(AdviseHolder, CookieOfARemovedSinkIsGivenAgain) {
  FAdviseHolder holder;
  auto sink = MakeComObject<RecordingSink>();
  DWORD cookies[3] = {};
  for (DWORD& cookie : cookies) ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &cookie), S_OK);
  EXPECT_EQ(cookies[0], 1u);
  EXPECT_EQ(cookies[1], 2u);
  EXPECT_EQ(cookies[2], 3u);
  ASSERT_EQ(holder.Unadvise(2), S_OK);
  DWORD again = 0;
  ASSERT_EQ(holder.Advise(0x10000001, 0, sink.Get(), &again), S_OK);
  EXPECT_EQ(again, 2u);
  holder.ReleaseAll();
}

}  // namespace
}  // namespace qm::objdb::engine

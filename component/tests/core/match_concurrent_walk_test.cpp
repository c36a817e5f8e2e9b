// One loaded template matcher serves every request thread at once: matching from several threads gives
// each thread the answers a single thread gets (run under TSan in the concurrent tree).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "component/core/template_match.h"

namespace qm::component::core {

namespace {

TEST(TemplateMatcherThreads, SharedMatcherAnswersEveryThreadAlike) {
  std::vector<std::string> templates;
  for (int v = 140; v >= 60; --v) {
    templates.push_back("mozilla/5.0 (windows nt 10.0*) applewebkit/* chrome/" + std::to_string(v) + ".* safari/*");
    templates.push_back("mozilla/5.0 (*; rv:*) gecko/* firefox/" + std::to_string(v) + ".*");
  }
  templates.push_back("*bot*");
  templates.push_back("*");
  const TemplateMatcher matcher(templates);

  std::vector<UserAgentTestCopy> agents(300);
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const int v = 55 + static_cast<int>(i % 90);
    const std::string agent =
        i % 3 == 0 ? "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
                         std::to_string(v) + ".0.0.0 Safari/537.36"
        : i % 3 == 1 ? "Mozilla/5.0 (X11; Linux x86_64; rv:" + std::to_string(v) + ".0) Gecko/20100101 Firefox/" +
                           std::to_string(v) + ".0"
                     : "Mozilla/5.0 (compatible; Examplebot/" + std::to_string(v) + ".0)";
    makeTestCopy(agent, agents[i]);
    expected.push_back(matcher.firstMatchNaive(agents[i]));
  }

  constexpr int kThreads = 4;
  std::vector<std::vector<std::size_t>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const UserAgentTestCopy& agent : agents) answers[t].push_back(matcher.firstMatch(agent));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(answers[t].size(), 20 * agents.size());
    for (std::size_t i = 0; i < answers[t].size(); ++i) {
      ASSERT_EQ(answers[t][i], expected[i % agents.size()])
          << "thread " << t << ", agent \"" << agents[i % agents.size()].view() << "\"";
    }
  }
}

}  // namespace

}  // namespace qm::component::core

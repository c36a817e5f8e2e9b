// The matching walk of Initialize: find the first browser template, in BrowserList order (longest
// match string first), whose match string matches the user agent's test copy. TemplateMatcher answers
// exactly what walking the list with WildcardMatch answers (firstMatchNaive does that walk), but rejects
// most templates without running the matcher: from each match string it precomputes the text length the
// pattern needs, the literal runs the text must hold (at the start, at the end, and in between in
// order), and a few character pairs that must occur. For most match strings those checks are the whole
// answer (literals and single stars, no run that could restart inside itself), and the matcher is not
// run at all. Templates are grouped by the rarest pairs they
// need, so one scan of the user agent's pairs names the few templates worth checking, still in order.
// It does not apply filters, parse versions or derive properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace qm::component::core {

inline constexpr std::size_t kUserAgentLimit = 999;
inline constexpr std::size_t kNoTemplateMatch = std::numeric_limits<std::size_t>::max();

// The user agent as the templates see it: its first 999 characters, A-Z lower-cased, "[" as "~" and "]"
// as the grave accent (so that a bracket meets an escaped bracket of a match string), zero-terminated.
// It also serves the user-agent filters and the substring tests of Initialize.
struct UserAgentTestCopy {
  char text[kUserAgentLimit + 1] = {};
  std::size_t length = 0;

  std::string_view view() const { return {text, length}; }
};

// Fills `copy` from the user agent as received. The copy ends at the first zero byte of the agent.
void makeTestCopy(std::string_view userAgent, UserAgentTestCopy& copy);

// The character pairs a test copy holds, scanned once and shared by the walks of every matcher that
// sees the same copy (the templates' and the filters').
class AgentPairs {
 public:
  static constexpr std::size_t kBits = 4096;  // pairs are hashed to 12 bits

  explicit AgentPairs(const UserAgentTestCopy& agent);

 private:
  friend class TemplateMatcher;
  std::uint64_t words_[kBits / 64] = {};
};

class TemplateMatcher {
 public:
  TemplateMatcher() = default;

  // Match strings in walk order (BrowserList order); the matcher keeps its own copies. For the loaded
  // definitions: TemplateMatcher(snapshot.BrowserList, &dbBrowsers::MatchString).
  template <std::ranges::input_range Range, class Projection = std::identity>
  explicit TemplateMatcher(const Range& templates, Projection projection = {}) {
    for (const auto& item : templates) add(std::string_view(std::invoke(projection, item)));
    finish();
  }

  // The index of the first template whose match string matches the test copy, or kNoTemplateMatch.
  // Allocates nothing.
  std::size_t firstMatch(const UserAgentTestCopy& agent) const;
  // The same, with the copy's pairs already scanned (`pairs` must be those of `agent`).
  std::size_t firstMatch(const UserAgentTestCopy& agent, const AgentPairs& pairs) const;
  // The same answer by calling WildcardMatch on every template in order, without the precomputed checks.
  std::size_t firstMatchNaive(const UserAgentTestCopy& agent) const;
  // Calls `found(index)` for every template that matches, in order (for filters, where each match counts).
  // Allocates nothing.
  template <class Found>
  void forEachMatch(const UserAgentTestCopy& agent, Found&& found) const {
    forEachMatch(agent, AgentPairs(agent), std::forward<Found>(found));
  }
  template <class Found>
  void forEachMatch(const UserAgentTestCopy& agent, const AgentPairs& pairs, Found&& found) const {
    walk(agent, pairs, [&](std::size_t index) {
      found(index);
      return false;
    });
  }

  std::size_t size() const { return entries_.size(); }
  std::string_view matchString(std::size_t index) const;

 private:
  // A literal run of a match string, kept in runText_. `anchor` says where the text must hold it.
  enum class Anchor : std::uint8_t { Start, End, Floating };
  struct Run {
    std::uint32_t textOffset;
    std::uint16_t length;
    std::uint16_t position;  // Start: offset from the text's start; End: offset back from its end
    Anchor anchor;
  };
  static constexpr std::size_t kPairsPerTemplate = 4;
  struct Entry {
    std::uint32_t patternOffset = 0;  // zero-terminated match string in patterns_
    std::uint32_t runsBegin = 0;      // runs_[runsBegin, runsEnd): start runs, end runs, floating in order
    std::uint32_t runsEnd = 0;
    std::uint16_t patternLength = 0;
    std::uint16_t minLength = 0;   // characters the pattern consumes at least
    std::uint16_t headLength = 0;  // characters before the first star (all of them when there is none)
    std::uint16_t tailLength = 0;  // characters after the last star (0 when the pattern ends in one)
    bool exactLength = false;      // no star: the text has exactly minLength characters
    bool decided = false;          // mayMatch's answer is WildcardMatch's (see add)
    bool loneRun = false;          // "*run*" with literals only: loneRunMatch answers as WildcardMatch does
    std::uint8_t pairCount = 0;
    std::uint16_t pairs[kPairsPerTemplate] = {};  // character pairs (pairKey) the text must hold
  };

  void add(std::string_view matchString);
  void finish();
  // Visits the templates that match in order until `visit(index)` answers true; that index, or
  // kNoTemplateMatch.
  template <class Visit>
  std::size_t walk(const UserAgentTestCopy& agent, const AgentPairs& pairs, Visit&& visit) const;
  std::size_t walkMatches(const UserAgentTestCopy& agent, const AgentPairs& pairs, bool (*visit)(void*, std::size_t),
                          void* context) const;
  bool mayMatch(const Entry& entry, const UserAgentTestCopy& agent, const std::uint64_t* agentPairs) const;
  bool loneRunMatch(const Entry& entry, const UserAgentTestCopy& agent) const;

  // Candidate sets, one bit per template. Layer k groups the templates by the k-th rarest pair they need;
  // a template is a candidate when, in every layer, it needs no such pair or the agent holds it.
  static constexpr std::size_t kLayers = 2;
  static constexpr std::uint16_t kNoGroup = 0xFFFF;
  struct Layer {
    std::vector<std::uint64_t> always;       // templates with fewer pairs than this layer's rank
    std::vector<std::uint64_t> groups;       // per group, words_ words: the templates in it
    std::vector<std::uint16_t> groupOfPair;  // pair key -> group, kNoGroup for none
  };
  std::size_t words_ = 0;  // words of one candidate set
  Layer layers_[kLayers];
  std::uint64_t groupedPairs_[AgentPairs::kBits / 64] = {};  // the pairs that have a group in some layer

  std::vector<char> patterns_;
  std::vector<char> runText_;
  std::vector<Run> runs_;
  std::vector<Entry> entries_;
  std::vector<std::vector<std::uint16_t>> candidatePairs_;  // per entry while building: every required pair
};

template <class Visit>
std::size_t TemplateMatcher::walk(const UserAgentTestCopy& agent, const AgentPairs& pairs, Visit&& visit) const {
  return walkMatches(
      agent, pairs, [](void* context, std::size_t index) { return (*static_cast<Visit*>(context))(index); }, &visit);
}

}  // namespace qm::component::core

// The matching walk over the loaded templates (see template_match.h). Every check in mayMatch is a
// condition that WildcardMatch itself needs for a match, so skipping a template never changes the
// answer; the reasoning for each is given where the check is derived.
#include "component/core/template_match.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "component/core/wildcard_match.h"

namespace qm::component::core {

namespace {

constexpr std::size_t kPairBits = 4096;
constexpr std::size_t kBlockWords = 4;  // candidate sets are handled 256 templates at a time

constexpr std::uint16_t pairKey(char first, char second) {
  const std::uint32_t mixed =
      static_cast<unsigned char>(first) * 0x9E3779B1u + static_cast<unsigned char>(second) * 0x85EBCA77u;
  return static_cast<std::uint16_t>(mixed >> 20);  // the top 12 bits
}

}  // namespace

static_assert(AgentPairs::kBits == kPairBits);

AgentPairs::AgentPairs(const UserAgentTestCopy& agent) {
  for (std::size_t i = 0; i + 1 < agent.length; ++i) {
    const std::uint16_t key = pairKey(agent.text[i], agent.text[i + 1]);
    words_[key >> 6] |= std::uint64_t{1} << (key & 63);
  }
}

void makeTestCopy(std::string_view userAgent, UserAgentTestCopy& copy) {
  const std::size_t limit = std::min(userAgent.size(), kUserAgentLimit);
  const void* zero = limit > 0 ? std::memchr(userAgent.data(), 0, limit) : nullptr;
  const std::size_t n =
      zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - userAgent.data()) : limit;
  // Selects rather than branches, so that the loop vectorises.
  for (std::size_t i = 0; i < n; ++i) {
    const char c = userAgent[i];
    char mapped = static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + ('a' - 'A')) : c;
    mapped = c == '[' ? '~' : mapped;
    mapped = c == ']' ? '`' : mapped;
    copy.text[i] = mapped;
  }
  copy.text[n] = 0;
  copy.length = n;
}

std::string_view TemplateMatcher::matchString(std::size_t index) const {
  const Entry& entry = entries_[index];
  return {patterns_.data() + entry.patternOffset, entry.patternLength};
}

// Why the derived conditions hold for every text that WildcardMatch accepts:
// - Elements before the first star are matched one text character each from the text's start, and any
//   failure there ends the match (no star to go back to): the text starts with them.
// - The matcher only ever goes back to the last star used, so on a match the elements after the last star
//   were passed in one stretch that ended with the text: the text ends with them (unless the pattern ends
//   in a star, which takes the rest).
// - Between two stars, a literal run is passed in one stretch of consecutive characters, and runs are
//   passed left to right: the text holds them in order, between the head and the tail.
// - Every element but a star consumes exactly one character, so the text is at least that long, and
//   exactly that long when there is no star at all.
// When those conditions are also enough, mayMatch decides alone (`decided`): the pattern holds only
// literal characters and stars, no two stars in a row, and no run after a star holds its own first
// character again. The matcher then searches each run after a star from where the previous element
// ended, and on a mismatch goes back to the star and tries the mismatching character as a new start:
// since a run's first character does not recur in it, no occurrence can begin inside a failed partial
// one, so the matcher takes each run at its leftmost occurrence, as the search in mayMatch does. A
// later failure only ever returns to the last star, so earlier runs stay where they were taken, and the
// run after the last star can only end the text where mayMatch compares it.
void TemplateMatcher::add(std::string_view matchString) {
  matchString = matchString.substr(0, matchString.find('\0'));
  Entry entry;
  entry.patternOffset = static_cast<std::uint32_t>(patterns_.size());
  entry.patternLength = static_cast<std::uint16_t>(std::min<std::size_t>(matchString.size(), UINT16_MAX));
  patterns_.insert(patterns_.end(), matchString.begin(), matchString.begin() + entry.patternLength);
  patterns_.push_back(0);
  const auto* pattern = reinterpret_cast<const signed char*>(patterns_.data() + entry.patternOffset);

  struct PendingRun {
    std::size_t patternStart;
    std::size_t length;
    std::size_t consumedBefore;  // characters consumed by the elements before the run
    bool beforeFirstStar;
  };
  std::vector<PendingRun> pending;
  std::size_t consumed = 0;
  bool sawStar = false;
  bool analysable = true;  // false after a malformed class: nothing after it is known
  bool endsInStar = false;
  std::size_t headLength = 0;
  std::size_t consumedAtLastStar = 0;
  bool inRun = false;
  bool decidable = true;  // literals and single stars only

  for (std::size_t i = 0; i < entry.patternLength;) {
    const signed char c = pattern[i];
    if (c == '*') {
      if (i > 0 && pattern[i - 1] == '*') decidable = false;
      if (!sawStar) headLength = consumed;
      sawStar = true;
      consumedAtLastStar = consumed;
      inRun = false;
      endsInStar = true;
      ++i;
      continue;
    }
    endsInStar = false;
    if (c == '?' || c == '#' || c == '[') {
      decidable = false;
      inRun = false;
      if (c == '[') {
        const signed char* end = wildcard_detail::stepClass(pattern + i + 1, 0, true, nullptr);
        if (end == nullptr) {
          analysable = false;
          break;
        }
        i = static_cast<std::size_t>(end - pattern);
      } else {
        ++i;
      }
      ++consumed;
      continue;
    }
    if (!inRun) pending.push_back({i, 0, consumed, !sawStar});
    inRun = true;
    ++pending.back().length;
    ++consumed;
    ++i;
  }
  if (!sawStar) headLength = consumed;

  entry.minLength = static_cast<std::uint16_t>(std::min<std::size_t>(consumed, UINT16_MAX));
  entry.exactLength = analysable && !sawStar;
  entry.headLength = static_cast<std::uint16_t>(std::min<std::size_t>(headLength, UINT16_MAX));
  const bool hasTail = analysable && sawStar && !endsInStar;
  entry.tailLength = hasTail ? static_cast<std::uint16_t>(consumed - consumedAtLastStar) : 0;

  std::vector<std::uint16_t> pairs;
  auto storeRun = [&](const PendingRun& run, Anchor anchor, std::size_t position) {
    runs_.push_back({static_cast<std::uint32_t>(runText_.size()), static_cast<std::uint16_t>(run.length),
                     static_cast<std::uint16_t>(position), anchor});
    const char* text = patterns_.data() + entry.patternOffset + run.patternStart;
    runText_.insert(runText_.end(), text, text + run.length);
    for (std::size_t k = 0; k + 1 < run.length; ++k) pairs.push_back(pairKey(text[k], text[k + 1]));
  };
  entry.runsBegin = static_cast<std::uint32_t>(runs_.size());
  for (const PendingRun& run : pending) {
    if (run.beforeFirstStar) {
      storeRun(run, Anchor::Start, run.consumedBefore);
      continue;
    }
    const char* text = patterns_.data() + entry.patternOffset + run.patternStart;
    if (std::string_view(text + 1, run.length - 1).find(text[0]) != std::string_view::npos) decidable = false;
  }
  entry.decided = analysable && decidable;
  // "*run*" whose run holds its first character again (else it is decided): the matcher's own search,
  // which retries a failed partial run from the character that failed, is short enough to repeat here.
  entry.loneRun = !entry.decided && analysable && pending.size() == 1 && entry.patternLength >= 3 &&
                  pattern[0] == '*' && pattern[entry.patternLength - 1] == '*' && pending[0].patternStart == 1 &&
                  pending[0].length + 2u == entry.patternLength;
  for (const PendingRun& run : pending) {
    if (hasTail && !run.beforeFirstStar && run.consumedBefore >= consumedAtLastStar) {
      storeRun(run, Anchor::End, consumed - run.consumedBefore);
    }
  }
  for (const PendingRun& run : pending) {
    const bool inTail = hasTail && run.consumedBefore >= consumedAtLastStar;
    if (!run.beforeFirstStar && !inTail) storeRun(run, Anchor::Floating, 0);
  }
  entry.runsEnd = static_cast<std::uint32_t>(runs_.size());

  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  candidatePairs_.push_back(std::move(pairs));
  entries_.push_back(entry);
}

// Picks for every template the pairs that fewest templates need: a pair common to all match strings
// (such as those of "mozilla/") rejects nothing, a rare one most agents. A template's k-th rarest pair
// puts it into that pair's group of layer k.
void TemplateMatcher::finish() {
  std::vector<std::uint32_t> templatesNeeding(kPairBits, 0);
  for (const auto& pairs : candidatePairs_) {
    for (std::uint16_t key : pairs) ++templatesNeeding[key];
  }
  words_ = (entries_.size() + kBlockWords * 64 - 1) / (kBlockWords * 64) * kBlockWords;
  std::size_t groupCount[kLayers] = {};
  std::fill(std::begin(groupedPairs_), std::end(groupedPairs_), 0);
  for (Layer& layer : layers_) {
    layer.always.assign(words_, 0);
    layer.groups.clear();
    layer.groupOfPair.assign(kPairBits, kNoGroup);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::vector<std::uint16_t>& pairs = candidatePairs_[i];
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](std::uint16_t a, std::uint16_t b) { return templatesNeeding[a] < templatesNeeding[b]; });
    Entry& entry = entries_[i];
    entry.pairCount = static_cast<std::uint8_t>(std::min(pairs.size(), kPairsPerTemplate));
    std::copy_n(pairs.begin(), entry.pairCount, entry.pairs);
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    for (std::size_t k = 0; k < kLayers; ++k) {
      Layer& layer = layers_[k];
      if (k >= entry.pairCount) {
        layer.always[i / 64] |= bit;
        continue;
      }
      std::uint16_t& group = layer.groupOfPair[entry.pairs[k]];
      groupedPairs_[entry.pairs[k] >> 6] |= std::uint64_t{1} << (entry.pairs[k] & 63);
      if (group == kNoGroup) {
        group = static_cast<std::uint16_t>(groupCount[k]++);
        layer.groups.resize(groupCount[k] * words_, 0);
      }
      layer.groups[group * words_ + i / 64] |= bit;
    }
  }
  candidatePairs_.clear();
  candidatePairs_.shrink_to_fit();
}

bool TemplateMatcher::mayMatch(const Entry& entry, const UserAgentTestCopy& agent,
                               const std::uint64_t* agentPairs) const {
  const std::size_t n = agent.length;
  if (entry.exactLength ? n != entry.minLength : n < entry.minLength) return false;
  for (std::uint8_t k = 0; k < entry.pairCount; ++k) {
    const std::uint16_t key = entry.pairs[k];
    if (((agentPairs[key >> 6] >> (key & 63)) & 1u) == 0) return false;
  }
  std::size_t searchFrom = entry.headLength;
  const std::size_t searchEnd = n - entry.tailLength;
  for (std::uint32_t r = entry.runsBegin; r < entry.runsEnd; ++r) {
    const Run& run = runs_[r];
    const char* runText = runText_.data() + run.textOffset;
    switch (run.anchor) {
      case Anchor::Start:
        if (std::memcmp(agent.text + run.position, runText, run.length) != 0) return false;
        break;
      case Anchor::End:
        if (std::memcmp(agent.text + n - run.position, runText, run.length) != 0) return false;
        break;
      case Anchor::Floating: {
        if (searchFrom > searchEnd) return false;
        const std::string_view window(agent.text + searchFrom, searchEnd - searchFrom);
        const std::size_t at = window.find(std::string_view(runText, run.length));
        if (at == std::string_view::npos) return false;
        searchFrom += at + run.length;
        break;
      }
    }
  }
  return true;
}

// WildcardMatch on "*run*": the star tries each character as the run's start; inside the run, a
// character that differs sends the matcher back to the star with that same character; a whole run
// reaches the final star, which takes the rest.
bool TemplateMatcher::loneRunMatch(const Entry& entry, const UserAgentTestCopy& agent) const {
  const char* run = patterns_.data() + entry.patternOffset + 1;
  const std::size_t length = entry.patternLength - 2u;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < agent.length; ++i) {
    const char c = agent.text[i];
    if (matched > 0 && c == run[matched]) {
      ++matched;
    } else {
      matched = c == run[0] ? 1 : 0;
    }
    if (matched == length) return true;
  }
  return false;
}

std::size_t TemplateMatcher::firstMatch(const UserAgentTestCopy& agent) const {
  return firstMatch(agent, AgentPairs(agent));
}

std::size_t TemplateMatcher::firstMatch(const UserAgentTestCopy& agent, const AgentPairs& pairs) const {
  return walk(agent, pairs, [](std::size_t) { return true; });
}

std::size_t TemplateMatcher::walkMatches(const UserAgentTestCopy& agent, const AgentPairs& pairs,
                                         bool (*visit)(void*, std::size_t), void* context) const {
  if (entries_.empty()) return kNoTemplateMatch;
  std::uint16_t presentGroups[kLayers][kUserAgentLimit];
  std::size_t presentCount[kLayers] = {};
  // Only the agent's pairs that some template is grouped by are looked up.
  for (std::size_t w = 0; w < AgentPairs::kBits / 64; ++w) {
    for (std::uint64_t bits = pairs.words_[w] & groupedPairs_[w]; bits != 0; bits &= bits - 1) {
      const std::size_t key = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      for (std::size_t k = 0; k < kLayers; ++k) {
        const std::uint16_t group = layers_[k].groupOfPair[key];
        if (group != kNoGroup) presentGroups[k][presentCount[k]++] = group;
      }
    }
  }

  // The candidates of a block of templates, in walk order. Sets are padded to whole blocks, so the
  // loops over a block have a fixed length and vectorise.
  for (std::size_t first = 0; first < words_; first += kBlockWords) {
    std::uint64_t candidates[kBlockWords];
    std::fill_n(candidates, kBlockWords, ~std::uint64_t{0});
    for (std::size_t k = 0; k < kLayers; ++k) {
      const Layer& layer = layers_[k];
      std::uint64_t inLayer[kBlockWords];
      std::copy_n(layer.always.data() + first, kBlockWords, inLayer);
      for (std::size_t g = 0; g < presentCount[k]; ++g) {
        const std::uint64_t* group = layer.groups.data() + presentGroups[k][g] * words_ + first;
        for (std::size_t w = 0; w < kBlockWords; ++w) inLayer[w] |= group[w];
      }
      for (std::size_t w = 0; w < kBlockWords; ++w) candidates[w] &= inLayer[w];
    }
    for (std::size_t w = 0; w < kBlockWords; ++w) {
      for (std::uint64_t bits = candidates[w]; bits != 0; bits &= bits - 1) {
        const std::size_t i = (first + w) * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        const Entry& entry = entries_[i];
        if (mayMatch(entry, agent, pairs.words_) &&
            (entry.decided ||
             (entry.loneRun ? loneRunMatch(entry, agent)
                            : WildcardMatch(agent.text, patterns_.data() + entry.patternOffset, 1, 0) == 1)) &&
            visit(context, i)) {
          return i;
        }
      }
    }
  }
  return kNoTemplateMatch;
}

std::size_t TemplateMatcher::firstMatchNaive(const UserAgentTestCopy& agent) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (WildcardMatch(agent.text, patterns_.data() + entries_[i].patternOffset, 1, 0) == 1) return i;
  }
  return kNoTemplateMatch;
}

}  // namespace qm::component::core

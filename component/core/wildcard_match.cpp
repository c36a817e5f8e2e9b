// The wildcard matcher (see wildcard_match.h): MatchElement and MatchClass over two zero-terminated
// texts, in place. Template matching in template_match.cpp relies on its exact answers.
#include "component/core/wildcard_match.h"

namespace qm::component::core {

namespace {

using SChar = signed char;

// Folds A-Z only, as wide-character lower-casing of the sign-extended byte does.
constexpr SChar foldCase(SChar c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<SChar>(c + ('a' - 'A')) : c;
}

constexpr bool isDigit(SChar c) {
  return c >= '0' && c <= '9';
}

constexpr bool isClassLiteralMark(SChar c) {
  return c == '#' || c == '*' || c == '?' || c == '[';
}

struct MatchState {
  bool exactCase;
  bool starUsed = false;
  const SChar* backtrack = nullptr;

  bool same(SChar a, SChar b) const { return a == b || (!exactCase && foldCase(a) == foldCase(b)); }

  // Matches one text character against the element at `p`: the position after the element, `p` itself
  // (a star keeps matching), or nullptr for failure.
  const SChar* matchElement(SChar ch, const SChar* p) {
    switch (*p) {
      case 0:
        return nullptr;  // text remains but the pattern has ended
      case '#':
        return isDigit(ch) ? p + 1 : nullptr;
      case '*': {
        if (p[1] == 0) return p;
        starUsed = true;
        backtrack = p;
        const SChar* after = matchElement(ch, p + 1);
        return after ? after : p;
      }
      case '[': {
        bool hit = false;
        const SChar* end = wildcard_detail::stepClass(p + 1, ch, exactCase, &hit);
        return (end && hit) ? end : nullptr;
      }
      case '?':
        return p + 1;
      default:
        return same(ch, *p) ? p + 1 : nullptr;
    }
  }
};

}  // namespace

namespace wildcard_detail {

const SChar* stepClass(const SChar* q, SChar ch, bool exactCase, bool* hit) {
  bool negated = false;
  if (*q == '!') {
    negated = true;
    ++q;
  }
  bool matched = false;
  bool havePrevious = false;
  SChar previous = 0;
  SChar c = 0;
  for (;;) {
    c = *q++;
    if (c == 0 || c == ']') break;
    // A range x-y: the lower bound is exclusive because x was already tested by itself. The dash then
    // goes on as an ordinary class character, so a range class also accepts "-". A dash right before
    // the end of the pattern forms no range (the bound would lie past the terminator).
    if (havePrevious && c == '-' && *q != ']' && *q != 0) {
      const SChar high = *q++;
      if (ch > previous && ch <= high) {
        matched = true;
      } else if (!exactCase) {
        const SChar low = foldCase(ch);
        if (low > foldCase(previous) && low <= foldCase(high)) matched = true;
      }
    }
    if (c == '(') {
      const SChar n = *q;
      if (n == 0) return nullptr;
      if (isClassLiteralMark(n)) {
        if (q[1] != ')') return nullptr;
        c = n;
        q += 2;
      }
    }
    if (c == ch || (!exactCase && foldCase(c) == foldCase(ch))) matched = true;
    previous = c;
    havePrevious = true;
  }
  if (c != ']') return nullptr;
  if (hit) *hit = matched != negated;
  return q;
}

}  // namespace wildcard_detail

int WildcardMatch(const char* text, const char* pattern, std::int32_t exactCase, std::int32_t emptyFails) {
  if (text == nullptr || pattern == nullptr) return 0;
  if (emptyFails == 1 && *text == 0) return 0;

  const auto* t = reinterpret_cast<const SChar*>(text);
  const auto* p = reinterpret_cast<const SChar*>(pattern);
  MatchState state{exactCase != 0};
  while (p != nullptr) {
    // A star that ends the pattern takes the rest of the text whatever it holds.
    if (p[0] == '*' && p[1] == 0) return 1;
    const SChar ch = *t++;
    if (ch == 0) break;
    p = state.matchElement(ch, p);
    if (p == nullptr && state.starUsed) {
      p = state.backtrack;
      --t;  // the same character is tried again against the star
    }
  }
  if (p == nullptr) return 0;
  return (*p == 0 || (p[0] == '*' && p[1] == 0)) ? 1 : 0;
}

}  // namespace qm::component::core

// JScript's conditional compilation: after @cc_on, the text of /*@ ... @*/ comments is code, and
// @if / @elif / @else / @end choose which text is compiled, with @set and the engine's own
// variables (@_jscript, @_jscript_version, @_jscript_build, @_win32, @_x86). The chosen text is
// kept where it stands and the rest becomes spaces, so lines and columns of the compiled text
// stay those of the page.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/jscript/jscript_internal.h"

namespace qm::script::detail {
namespace {

bool identChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The value of a conditional-compilation expression: numbers, true and false, @variables (already
// replaced by their values), !, unary minus, comparisons, && and ||, and parentheses.
class Expression {
 public:
  explicit Expression(std::string_view text) : s_(text) {}
  double value() { return orExpr(); }

 private:
  void space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool take(std::string_view op) {
    space();
    if (s_.substr(i_, op.size()) != op) return false;
    i_ += op.size();
    return true;
  }
  static bool truth(double v) { return v != 0 && !std::isnan(v); }
  double orExpr() {
    double v = andExpr();
    while (take("||")) v = truth(andExpr()) || truth(v) ? 1 : 0;
    return v;
  }
  double andExpr() {
    double v = compare();
    while (take("&&")) v = truth(compare()) && truth(v) ? 1 : 0;
    return v;
  }
  double compare() {
    double v = sum();
    for (;;) {
      if (take("===") || take("==")) {
        v = v == sum() ? 1 : 0;
      } else if (take("!==") || take("!=")) {
        v = v != sum() ? 1 : 0;
      } else if (take("<=")) {
        v = v <= sum() ? 1 : 0;
      } else if (take(">=")) {
        v = v >= sum() ? 1 : 0;
      } else if (take("<")) {
        v = v < sum() ? 1 : 0;
      } else if (take(">")) {
        v = v > sum() ? 1 : 0;
      } else {
        return v;
      }
    }
  }
  double sum() {
    double v = unary();
    for (;;) {
      if (take("+"))
        v += unary();
      else if (take("-"))
        v -= unary();
      else
        return v;
    }
  }
  double unary() {
    if (take("!")) return truth(unary()) ? 0 : 1;
    if (take("-")) return -unary();
    if (take("(")) {
      const double v = orExpr();
      take(")");
      return v;
    }
    space();
    if (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) {
      const std::string number(s_.substr(i_));
      char* end = nullptr;
      const double v = std::strtod(number.c_str(), &end);
      i_ += static_cast<std::size_t>(end - number.c_str());
      return v;
    }
    std::size_t start = i_;
    while (i_ < s_.size() && identChar(s_[i_])) ++i_;
    const std::string_view word = s_.substr(start, i_ - start);
    if (word == "true") return 1;
    if (word == "false") return 0;
    if (word.empty() && i_ < s_.size()) ++i_;  // a character the expression does not know
    return std::nan("");
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

class Conditional {
 public:
  explicit Conditional(std::string_view code) : in_(code), out_(code) {
    variables_["_jscript"] = "true";
    variables_["_jscript_version"] = "5.8";
    variables_["_jscript_build"] = "16384";
    variables_["_win32"] = "true";
    variables_["_x86"] = "true";
  }

  std::string run() {
    while (i_ < in_.size()) step();
    return out_;
  }

 private:
  bool active() const {
    for (const Branch& b : branches_)
      if (!b.active) return false;
    return true;
  }
  // Blanks [from, to) of the output, keeping its line ends.
  void blank(std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out_.size(); ++k)
      if (out_[k] != '\n' && out_[k] != '\r') out_[k] = ' ';
  }
  // Passes [from, to) through, or blanks it where the text is not chosen.
  void keep(std::size_t from, std::size_t to) {
    if (!active()) blank(from, to);
  }
  bool at(std::string_view what) const { return in_.substr(i_, what.size()) == what; }

  void step() {
    const char c = in_[i_];
    if (inComment_ && at("@*/")) {
      blank(i_, i_ + 3);
      i_ += 3;
      inComment_ = false;
      return;
    }
    if (!inComment_ && at("/*@") && (on_ || in_.substr(i_ + 3, 5) == "cc_on")) {
      // "/*@name" opens the comment with the directive or variable `name`; "/*@ " with code.
      blank(i_, i_ + 2);
      i_ += 2;
      inComment_ = true;
      if (!(i_ + 1 < in_.size() && identChar(in_[i_ + 1]))) {
        blank(i_, i_ + 1);
        ++i_;
      }
      return;
    }
    if (c == '@' && (on_ || in_.substr(i_ + 1, 5) == "cc_on") && i_ + 1 < in_.size() && identChar(in_[i_ + 1])) {
      directive();
      return;
    }
    const std::size_t start = i_;
    if (c == '"' || c == '\'') {
      for (++i_; i_ < in_.size() && in_[i_] != c && in_[i_] != '\n'; ++i_)
        if (in_[i_] == '\\') ++i_;
      if (i_ < in_.size() && in_[i_] == c) ++i_;
    } else if (at("//")) {
      while (i_ < in_.size() && in_[i_] != '\n') ++i_;
    } else if (at("/*")) {
      const std::size_t end = in_.find("*/", i_ + 2);
      i_ = end == std::string_view::npos ? in_.size() : end + 2;
    } else {
      ++i_;
    }
    keep(start, i_);
  }

  std::string word() {
    std::size_t start = i_;
    while (i_ < in_.size() && identChar(in_[i_])) ++i_;
    return std::string(in_.substr(start, i_ - start));
  }
  // The text of a parenthesised condition after @if or @elif, with @variables replaced.
  std::string condition() {
    while (i_ < in_.size() && (in_[i_] == ' ' || in_[i_] == '\t')) ++i_;
    if (i_ >= in_.size() || in_[i_] != '(') return "false";
    int depth = 0;
    std::string text;
    for (; i_ < in_.size(); ++i_) {
      const char c = in_[i_];
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) {
        ++i_;
        break;
      }
      if (c == '@') {
        ++i_;
        text += valueOf(word());
        --i_;
        continue;
      }
      text += c;
    }
    return text.size() > 1 ? text.substr(1) : "false";
  }
  std::string valueOf(const std::string& name) const {
    auto it = variables_.find(name);
    return it == variables_.end() ? "NaN" : it->second;
  }
  static std::string numberText(double v) {
    if (std::isnan(v)) return "NaN";
    std::string t = std::to_string(v);
    t.erase(t.find_last_not_of('0') + 1);
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
  }

  void directive() {
    const std::size_t start = i_;
    ++i_;
    const std::string name = word();
    if (name == "cc_on") {
      on_ = true;
    } else if (name == "if") {
      const bool parent = active();
      const bool chosen = parent && value(condition());
      branches_.push_back({chosen, chosen || !parent});
    } else if (name == "elif") {
      const std::string text = condition();
      if (!branches_.empty()) {
        Branch& b = branches_.back();
        b.active = !b.taken && value(text);
        b.taken = b.taken || b.active;
      }
    } else if (name == "else") {
      if (!branches_.empty()) {
        Branch& b = branches_.back();
        b.active = !b.taken;
        b.taken = true;
      }
    } else if (name == "end") {
      if (!branches_.empty()) branches_.pop_back();
    } else if (name == "set") {
      while (i_ < in_.size() && (in_[i_] == ' ' || in_[i_] == '\t')) ++i_;
      if (i_ < in_.size() && in_[i_] == '@') ++i_;
      const std::string target = word();
      std::string text;
      while (i_ < in_.size() && in_[i_] != '\n' && in_[i_] != '\r' && !at("@*/")) {
        if (in_[i_] == '@') {
          ++i_;
          text += valueOf(word());
          continue;
        }
        text += in_[i_++];
      }
      const std::size_t equals = text.find('=');
      if (active() && !target.empty()) variables_[target] = numberText(Expression(text.substr(equals + 1)).value());
    } else {
      // A variable: its value in place of its name (padded with spaces where it is shorter).
      blank(start, i_);
      if (active()) {
        const std::string v = valueOf(name);
        const std::size_t room = i_ - start;
        if (v.size() <= room)
          out_.replace(start, v.size(), v);
        else
          pending_.push_back({start, room, v});
      }
      return;
    }
    blank(start, i_);
  }
  static bool value(const std::string& text) {
    const double v = Expression(text).value();
    return v != 0 && !std::isnan(v);
  }

  struct Branch {
    bool active;  // this branch's text is compiled
    bool taken;   // a branch of this @if was chosen
  };
  struct Longer {
    std::size_t at, room;
    std::string value;
  };

 public:
  // Values longer than their names, put in last (from the end, so earlier places stay where they are).
  std::string finish(std::string text) const {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) text.replace(it->at, it->room, it->value);
    return text;
  }

 private:
  std::string_view in_;
  std::string out_;
  std::size_t i_ = 0;
  bool on_ = false;
  bool inComment_ = false;
  std::vector<Branch> branches_;
  std::map<std::string, std::string> variables_;
  std::vector<Longer> pending_;
};

}  // namespace

bool usesConditionalCompilation(std::string_view code) {
  return code.find("@cc_on") != std::string_view::npos;
}

std::string conditionalCompile(std::string_view code) {
  Conditional c(code);
  std::string text = c.run();
  return c.finish(std::move(text));
}

}  // namespace qm::script::detail

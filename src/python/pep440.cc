/*
 * Turns version and specifier texts into values, orders versions, and decides whether a specifier
 * admits a version. Text is trimmed and read left to right through a Cursor by one small function
 * per grammar group; a version is accepted only if the groups together reach the end of the text
 * and no number overflowed. Ordering goes by epoch, release, a six-number suffix key and then the
 * local label. Specifier::contains rests on that ordering: besides direct comparisons it builds
 * boundary versions, often ending in dev0, and tests which side the candidate falls on. The
 * operator "===" stays outside this and compares texts.
 */
#include "python/pep440.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zr::python::pep440 {
namespace {

// Numbers stay below 2^63 so that the "next" versions the operators build
// (dev + 1, post + 1, last release number + 1) never overflow.
constexpr uint64_t kMaxNumber = (uint64_t{1} << 63) - 1;

// These character tests cover ASCII only and do not depend on the locale, so a non-ASCII byte is
// never a space, digit or letter here.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alnum_ci(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z'); }
bool is_sep(char c) { return c == '.' || c == '-' || c == '_'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Cursor
//
// A position in the text being parsed; every group of the grammar saves the
// position and puts it back when the group does not match, so optional
// parts never consume anything on failure.
struct Cursor {
  // A view, so the text must outlive the cursor.
  std::string_view s;
  size_t pos = 0;
  // Sticky: putting `pos` back does not clear it. The number functions still return a value after
  // an overflow, so whoever accepts the parse must check this flag.
  bool overflow = false;

  bool at_end() const { return pos >= s.size(); }
  // Past the end this gives '\0', which the text itself may also contain; the take functions
  // therefore test at_end() as well.
  char peek(size_t ahead = 0) const { return pos + ahead < s.size() ? s[pos + ahead] : '\0'; }
  bool take(char c) {
    if (peek() != c || at_end()) return false;
    ++pos;
    return true;
  }
  bool take_sep() {
    if (at_end() || !is_sep(peek())) return false;
    ++pos;
    return true;
  }
  // Case-insensitive literal.
  bool take_word(std::string_view word) {
    // `pos` never exceeds the size, so the subtraction cannot wrap.
    if (s.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (lower(s[pos + i]) != word[i]) return false;
    pos += word.size();
    return true;
  }
  std::optional<uint64_t> take_number() {
    if (!is_digit(peek()) || at_end()) return std::nullopt;
    uint64_t n = 0;
    while (!at_end() && is_digit(peek())) {
      const uint64_t d = static_cast<uint64_t>(s[pos] - '0');
      // Tests before multiplying, so `n` itself never wraps. With n = 922337203685477580, the
      // digit 7 still fits, since (kMaxNumber - 7) / 10 equals n; the digit 8 makes the quotient
      // one smaller and sets the flag. The remaining digits are still consumed.
      if (n > (kMaxNumber - d) / 10) overflow = true;
      else n = n * 10 + d;
      ++pos;
    }
    return n;
  }
};

// The first matching spelling wins; the lists are ordered so that a longer
// spelling is tried before its prefix.
struct Spelling {
  std::string_view word;
  PreKind kind;
};
constexpr std::array<Spelling, 8> kPreSpellings = {{
    {"alpha", PreKind::Alpha}, {"a", PreKind::Alpha}, {"beta", PreKind::Beta}, {"b", PreKind::Beta},
    {"preview", PreKind::Rc}, {"pre", PreKind::Rc}, {"c", PreKind::Rc}, {"rc", PreKind::Rc},
}};
// "rev" must stand before "r", or "rev1" would match "r" and leave "ev1" unread.
constexpr std::array<std::string_view, 3> kPostSpellings = {"post", "rev", "r"};

std::optional<Version::Pre> parse_pre(Cursor& c) {
  const size_t start = c.pos;
  c.take_sep();
  for (const Spelling& sp : kPreSpellings) {
    if (c.take_word(sp.word)) {
      // The separator is consumed even if no number follows. In "1.0a.dev1" the number defaults to
      // 0, and parse_dev then matches "dev1" because its own leading separator is optional.
      c.take_sep();
      const auto n = c.take_number();
      return Version::Pre{sp.kind, n.value_or(0)};
    }
  }
  c.pos = start;
  return std::nullopt;
}

std::optional<uint64_t> parse_post(Cursor& c) {
  const size_t start = c.pos;
  // The short form "1.0-1" works with "-" only. When no digit follows, as in "1.0-r1", the
  // position goes back so that the "-" can serve as an ordinary separator before a spelling.
  if (c.take('-')) {
    if (auto n = c.take_number()) return n;
    c.pos = start;
  }
  c.take_sep();
  for (std::string_view word : kPostSpellings) {
    if (c.take_word(word)) {
      c.take_sep();
      return c.take_number().value_or(0);
    }
  }
  c.pos = start;
  return std::nullopt;
}

std::optional<uint64_t> parse_dev(Cursor& c) {
  const size_t start = c.pos;
  c.take_sep();
  if (c.take_word("dev")) {
    c.take_sep();
    return c.take_number().value_or(0);
  }
  c.pos = start;
  return std::nullopt;
}

// The label after "+": runs of ASCII letters and digits joined by single
// separators. Returns false (and consumes nothing) when there is none.
bool parse_local(Cursor& c, std::vector<LocalSegment>& out) {
  const size_t start = c.pos;
  if (!c.take('+')) return false;
  auto segment = [&]() -> bool {
    const size_t b = c.pos;
    while (!c.at_end() && is_alnum_ci(c.peek())) ++c.pos;
    if (c.pos == b) return false;
    std::string_view text = c.s.substr(b, c.pos - b);
    LocalSegment seg;
    // Only an all-digit run is a number, so "007" equals "7" while "7a" stays text. The digits are
    // read by a cursor of their own, whose overflow flag has to be carried over to the outer one.
    if (std::all_of(text.begin(), text.end(), is_digit)) {
      Cursor num{text};
      seg.numeric = true;
      seg.number = *num.take_number();
      if (num.overflow) c.overflow = true;
    } else {
      seg.text = to_lower(text);
    }
    out.push_back(std::move(seg));
    return true;
  };
  if (!segment()) {
    c.pos = start;
    return false;
  }
  for (;;) {
    // A separator without a segment after it is given back. For "1.0+a." the final "." stays
    // unread, and the caller then rejects the text for not being at its end.
    const size_t before = c.pos;
    if (!c.take_sep() || !segment()) {
      c.pos = before;
      break;
    }
  }
  return true;
}

// Epoch and release: "[v][N!]N(.N)*".
bool parse_epoch_release(Cursor& c, Version& v) {
  if (lower(c.peek()) == 'v' && !c.at_end()) ++c.pos;
  const size_t start = c.pos;
  // Whether the first number is an epoch shows only at the "!". Without it the same digits are
  // read again as the first release number.
  if (auto e = c.take_number(); e && c.take('!')) {
    v.epoch = *e;
  } else {
    c.pos = start;
  }
  auto first = c.take_number();
  if (!first) return false;
  v.release.push_back(*first);
  // Looks one character past the dot, so the dot of ".dev1" or ".post1" is left for the later
  // groups.
  while (c.peek() == '.' && is_digit(c.peek(1)) && !c.at_end()) {
    ++c.pos;
    v.release.push_back(*c.take_number());
  }
  return true;
}

std::strong_ordering compare_release(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  size_t na = a.size(), nb = b.size();
  while (na > 0 && a[na - 1] == 0) --na;
  while (nb > 0 && b[nb - 1] == 0) --nb;
  for (size_t i = 0; i < std::min(na, nb); ++i)
    if (auto c = a[i] <=> b[i]; c != 0) return c;
  // With trailing zeros cut, the longer list ends in a nonzero number and so is the greater: 1.0.1
  // is above 1, while 1.0.0 and 1 both shrink to one element and are equal.
  return na <=> nb;
}

// The pre/post/dev part of the order as one tuple: a dev release of a final
// sorts before every pre-release; no pre-release sorts after rc; no post
// before any post; no dev after any dev.
std::array<int64_t, 6> suffix_key(const Version& v) {
  // The kinds have the values 0 to 2, so -1 and 3 lie on either side of them. Examples: 1.0.dev1
  // gives {-1,0,0,0,0,1}, 1.0a1 gives {0,1,0,0,1,0}, 1.0 gives {3,0,0,0,1,0} and 1.0.post1.dev2
  // gives {3,0,1,1,0,2}, which falls between 1.0 and 1.0.post1.
  int64_t pre_rank, pre_n = 0;
  if (!v.pre && !v.post && v.dev) pre_rank = -1;
  else if (!v.pre) pre_rank = 3;
  else {
    pre_rank = static_cast<int64_t>(v.pre->kind);
    pre_n = static_cast<int64_t>(v.pre->number);
  }
  return {pre_rank, pre_n, v.post ? 1 : 0, static_cast<int64_t>(v.post.value_or(0)), v.dev ? 0 : 1,
          static_cast<int64_t>(v.dev.value_or(0))};
}

std::strong_ordering compare_local(const std::vector<LocalSegment>& a, const std::vector<LocalSegment>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const LocalSegment& x = a[i];
    const LocalSegment& y = b[i];
    if (x.numeric != y.numeric) return x.numeric ? std::strong_ordering::greater : std::strong_ordering::less;
    if (x.numeric) {
      if (auto c = x.number <=> y.number; c != 0) return c;
    } else if (auto c = x.text.compare(y.text) <=> 0; c != 0) {
      return c;
    }
  }
  // When all shared segments are equal, the shorter label sorts first: "+ubuntu" before
  // "+ubuntu.1".
  return a.size() <=> b.size();
}

bool same_family(const Version& a, const Version& b) {
  return a.epoch == b.epoch && compare_release(a.release, b.release) == 0;
}

// Builds the lowest version of a release: nothing with the same epoch and release sorts below its
// dev0.
Version dev0_of(uint64_t epoch, std::vector<uint64_t> release) {
  Version v;
  v.epoch = epoch;
  v.release = std::move(release);
  v.dev = 0;
  return v;
}

// The first version of the next prefix: 1.2 -> 1.3.dev0.
Version next_prefix_dev0(uint64_t epoch, std::vector<uint64_t> prefix) {
  // The prefix must not be empty. It is a copy, so the caller's release list stays as it was.
  prefix.back() += 1;
  return dev0_of(epoch, std::move(prefix));
}

const Version& min_version() {
  static const Version v = dev0_of(0, {0});
  return v;
}

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string invalid_specifier(std::string_view text) { return fmt::format("Invalid specifier: '{}'", text); }

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  Cursor c{trim(text)};
  Version v;
  bool ok = parse_epoch_release(c, v);
  if (ok) {
    v.pre = parse_pre(c);
    v.post = parse_post(c);
    v.dev = parse_dev(c);
    // The result can be ignored: a "+" without a valid label stays unread and fails the at_end()
    // test below.
    parse_local(c, v.local);
    ok = c.at_end() && !c.overflow;
  }
  if (!ok) return std::unexpected(fmt::format("Invalid version: '{}'", text));
  return v;
}

std::string Version::to_string() const {
  std::string out;
  if (epoch != 0) out += fmt::format("{}!", epoch);
  for (size_t i = 0; i < release.size(); ++i) {
    if (i) out += '.';
    out += fmt::format("{}", release[i]);
  }
  if (pre) {
    // Indexed by the value of PreKind, so the names must keep the order of that enum.
    static constexpr std::array<std::string_view, 3> kNames = {"a", "b", "rc"};
    out += fmt::format("{}{}", kNames[static_cast<size_t>(pre->kind)], pre->number);
  }
  if (post) out += fmt::format(".post{}", *post);
  if (dev) out += fmt::format(".dev{}", *dev);
  for (size_t i = 0; i < local.size(); ++i) {
    out += i ? '.' : '+';
    out += local[i].numeric ? fmt::format("{}", local[i].number) : local[i].text;
  }
  return out;
}

Version Version::public_version() const {
  Version v = *this;
  v.local.clear();
  return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.epoch <=> b.epoch; c != 0) return c;
  if (auto c = compare_release(a.release, b.release); c != 0) return c;
  if (auto c = suffix_key(a) <=> suffix_key(b); c != 0) return c;
  // Reached when the public parts are equal. Comparing the two flags puts a version without a
  // label below one with a label and makes two without labels equal.
  if (a.local.empty() || b.local.empty()) return !a.local.empty() <=> !b.local.empty();
  return compare_local(a.local, b.local);
}

std::string_view to_string(Operator op) {
  switch (op) {
    case Operator::Compatible: return "~=";
    case Operator::Equal: return "==";
    case Operator::NotEqual: return "!=";
    case Operator::LessEqual: return "<=";
    case Operator::GreaterEqual: return ">=";
    case Operator::Less: return "<";
    case Operator::Greater: return ">";
    case Operator::Arbitrary: return "===";
  }
  return "";
}

Result<Specifier> Specifier::parse(std::string_view written) {
  const std::string_view text = trim(written);
  std::string_view s = text;
  Specifier spec;
  struct OpText {
    std::string_view text;
    Operator op;
  };
  // The first match wins, so "===" must precede "==", and "<=" and ">=" must precede "<" and ">".
  static constexpr std::array<OpText, 8> kOps = {{
      {"===", Operator::Arbitrary}, {"~=", Operator::Compatible}, {"==", Operator::Equal},
      {"!=", Operator::NotEqual}, {"<=", Operator::LessEqual}, {">=", Operator::GreaterEqual},
      {"<", Operator::Less}, {">", Operator::Greater},
  }};
  bool found = false;
  for (const OpText& o : kOps) {
    if (s.starts_with(o.text)) {
      spec.op = o.op;
      s.remove_prefix(o.text.size());
      found = true;
      break;
    }
  }
  if (!found) return std::unexpected(invalid_specifier(text));
  s = trim(s);
  // Stored before any ".*" is cut off, so to_string() gives the wildcard back.
  spec.version_text = std::string(s);
  if (s.empty()) return std::unexpected(invalid_specifier(text));

  if (spec.op == Operator::Arbitrary) {
    for (char ch : s)
      if (is_space(ch) || ch == ';' || ch == ')') return std::unexpected(invalid_specifier(text));
    // Text that is no version is fine here; `version` then stays empty, and contains() must not
    // read it for this operator.
    if (auto v = Version::parse(s)) spec.version = std::move(*v);
    return spec;
  }

  const bool equality = spec.op == Operator::Equal || spec.op == Operator::NotEqual;
  if (equality && s.ends_with(".*")) {
    // Only "[v][N!]N(.N)*" may stand before the ".*".
    Cursor c{s.substr(0, s.size() - 2)};
    Version base;
    if (!parse_epoch_release(c, base) || !c.at_end() || c.overflow) return std::unexpected(invalid_specifier(text));
    spec.wildcard = true;
    spec.version = std::move(base);
    return spec;
  }

  auto v = Version::parse(s);
  if (!v) return std::unexpected(invalid_specifier(text));
  if (!v->local.empty() && !equality) return std::unexpected(invalid_specifier(text));
  // contains() drops the last release number and raises the one before it; with a single number
  // the prefix would be empty.
  if (spec.op == Operator::Compatible && v->release.size() < 2) return std::unexpected(invalid_specifier(text));
  spec.has_local = !v->local.empty();
  spec.version = std::move(*v);
  return spec;
}

bool Specifier::contains(const Version& v) const {
  if (op == Operator::Arbitrary) return equals_ci(v.to_string(), version_text);
  const Version& spec = *version;
  switch (op) {
    case Operator::GreaterEqual:
      return v >= spec;
    case Operator::LessEqual:
      // The candidate's local label is removed first; otherwise 1.0+x would sort above 1.0 and
      // fail "<=1.0".
      return v.public_version() <= spec;
    case Operator::Equal:
    case Operator::NotEqual: {
      bool eq;
      if (wildcard) {
        // "==1.2.*" is the range from 1.2.dev0 up to but not including 1.3.dev0, so 1.2rc1 and
        // 1.2.7 match and 1.3.dev0 does not.
        eq = v >= dev0_of(spec.epoch, spec.release) && v < next_prefix_dev0(spec.epoch, spec.release);
      } else if (has_local) {
        eq = v == spec;
      } else {
        // A specifier without a label ignores the candidate's label: 1.0+x satisfies "==1.0".
        eq = v.public_version() == spec;
      }
      return op == Operator::Equal ? eq : !eq;
    }
    case Operator::Compatible: {
      // "~=3.10" leaves the prefix {3} and admits 3.10 up to but not including 4.dev0; "~=2.2.1"
      // stops before 2.3.dev0.
      std::vector<uint64_t> prefix(spec.release.begin(), spec.release.end() - 1);
      return v >= spec && v < next_prefix_dev0(spec.epoch, std::move(prefix));
    }
    case Operator::Greater: {
      // Local versions of V sort above V but must not satisfy ">V", so the bound is the next dev
      // number: ">1.0.dev3" means at least 1.0.dev4. This test comes before the one for `post`
      // because a version such as 1.0.post1.dev2 has both.
      if (spec.dev) {
        Version lower = spec;
        lower.dev = *spec.dev + 1;
        return v >= lower;
      }
      // In the same way ">1.0.post1" means at least 1.0.post2.dev0, which leaves out 1.0.post1+x.
      if (spec.post) {
        Version lower = spec;
        lower.post = *spec.post + 1;
        lower.dev = 0;
        return v >= lower;
      }
      // Neither V itself, its local versions nor its post releases.
      if (same_family(v, spec) && v.pre == spec.pre) return false;
      // By now ">1.7" has refused 1.7.post1 and 1.7.0+x, while 1.7.1 gets here and passes.
      return v > spec;
    }
    case Operator::Less: {
      // Pre-releases of a final V are not below V.
      Version bound = spec;
      // "<1.0" becomes "below 1.0.dev0" and refuses 1.0rc1. "<1.0rc1" keeps its own bound, so
      // 1.0b2 passes.
      if (!spec.is_prerelease()) bound.dev = 0;
      if (bound <= min_version()) return false;
      return v < bound;
    }
    case Operator::Arbitrary:
      break;
  }
  return false;
}

bool Specifier::contains(std::string_view text) const {
  // The text is compared as given, with neither trimming nor normalising.
  if (op == Operator::Arbitrary) return equals_ci(text, version_text);
  auto v = Version::parse(text);
  return v && contains(*v);
}

std::string Specifier::to_string() const { return fmt::format("{}{}", pep440::to_string(op), version_text); }

Result<SpecifierSet> SpecifierSet::parse(std::string_view text) {
  SpecifierSet set;
  if (trim(text).empty()) return set;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // After a trailing comma the last item is empty, and Specifier::parse refuses it.
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    set.specifiers.push_back(TRY(Specifier::parse(item)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return set;
}

bool SpecifierSet::contains(const Version& v) const {
  return std::all_of(specifiers.begin(), specifiers.end(), [&](const Specifier& s) { return s.contains(v); });
}

// Passes the text on rather than one parsed version, because "===" needs the original spelling.
bool SpecifierSet::contains(std::string_view text) const {
  return std::all_of(specifiers.begin(), specifiers.end(), [&](const Specifier& s) { return s.contains(text); });
}

}  // namespace zr::python::pep440

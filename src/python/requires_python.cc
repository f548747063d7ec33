/*
 * Merges a project's Python requirement with the minimum version and swaps the result into
 * pyproject.toml for a limited time. The merge refuses a list that no candidate release fits, then
 * reduces it to one exact version, to bounds, or to the project's list plus the minimum. The guard
 * recovers an older backup, edits the text in memory, saves a new backup, rewrites the file and
 * undoes this on destruction. The backup is the state that outlives a process, so it is written
 * before the rewrite and stays when a restore fails.
 */
#include "python/requires_python.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>

#include "core/log.h"
#include "python/pep440.h"
#include "python/project_file.h"
#include "python/toml_edit.h"
#include "serde/decode.h"

namespace zr::python {
namespace {

namespace fs = std::filesystem;
using pep440::Operator;
using pep440::Version;

constexpr std::string_view kTarget = kVersionConstraintLogTarget;
// Candidates run over patches 0..99 of each minor release: real patch
// releases go well past .10 (3.9.18, 3.10.12).
constexpr int kLastMinor = 15;
constexpr int kLastPatch = 99;

std::string default_constraint() { return fmt::format(">={}.{}", kMinPythonMajor, kMinPythonMinor); }

const Version& minimum() {
  static const Version v = *Version::parse(fmt::format("{}.{}", kMinPythonMajor, kMinPythonMinor));
  return v;
}

// Tries up to 700 releases, 3.9.0 to 3.15.99, and stops at the first hit. They are three-part
// final releases, so "===3.11" finds nothing, while "<=3.9" passes through 3.9.0.
bool admits_a_candidate(const pep440::SpecifierSet& set) {
  for (int minor = kMinPythonMinor; minor <= kLastMinor; ++minor)
    for (int patch = 0; patch <= kLastPatch; ++patch)
      if (set.contains(std::string_view(fmt::format("{}.{}.{}", kMinPythonMajor, minor, patch)))) return true;
  return false;
}

// The next minor release after v: X.Y... -> X.(Y+1); X -> (X+1).0.
Version next_minor(const Version& v) {
  Version out;
  out.epoch = v.epoch;
  if (v.release.size() >= 2) out.release = {v.release[0], v.release[1] + 1};
  else out.release = {v.release[0] + 1, 0};
  return out;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// --- the guard's backup file -------------------------------------------------
//
// Layout (all numbers decimal, texts as raw bytes):
//   zr-requires-python-backup 1\n
//   pid <pid> <start time>\n
//   original <n>\n<n bytes>\n
//   written <m>\n<m bytes>\n
// The start time (field 22 of /proc/<pid>/stat) tells a live owner from a
// later process that happens to have the same id.

constexpr std::string_view kBackupMagic = "zr-requires-python-backup 1\n";

// pid and start_time together identify the owner; start_time is 0 when it could not be read.
// written is kept beside original so that recovery can tell the guard's own text from a later
// save.
struct Backup {
  long pid = 0;
  unsigned long long start_time = 0;
  std::string original;
  std::string written;
};

std::optional<unsigned long long> process_start_time(long pid) {
  auto stat = read_text_file(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses; the fields
  // after its last ')' are plain.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  // rest starts at field 3; field 22 is the 20th from here.
  for (int field = 3; field < 22; ++field) {
    // Each turn skips blanks and one field, 19 turns for fields 3 to 21. At the end of the text
    // find() gives npos; std::min turns that into the length, so substr() does not throw and a
    // short line ends up empty.
    rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(' ')));
    rest = rest.substr(std::min(rest.size(), rest.find(' ')));
  }
  rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(' ')));
  unsigned long long t = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), t);
  if (ec != std::errc()) return std::nullopt;
  return t;
}

// The byte counts let the texts hold newlines or lines that look like labels: an original of "a"
// and a newline is stored with count 2, followed by those two bytes and one more newline.
std::string encode_backup(const Backup& b) {
  return fmt::format("{}pid {} {}\noriginal {}\n{}\nwritten {}\n{}\n", kBackupMagic, b.pid, b.start_time,
                     b.original.size(), b.original, b.written.size(), b.written);
}

std::optional<Backup> decode_backup(std::string_view s) {
  if (!s.starts_with(kBackupMagic)) return std::nullopt;
  s.remove_prefix(kBackupMagic.size());
  // Moves s past the label, the number and its end character. A number that runs to the end of the
  // text is refused, as its end character is missing.
  auto number = [&](std::string_view label, auto& out, char end) -> bool {
    if (!s.starts_with(label)) return false;
    s.remove_prefix(label.size());
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || p == s.data() + s.size() || *p != end) return false;
    s.remove_prefix(static_cast<size_t>(p - s.data()) + 1);
    return true;
  };
  auto text = [&](std::string_view label, std::string& out) -> bool {
    size_t n = 0;
    if (!number(label, n, '\n') || s.size() < n + 1 || s[n] != '\n') return false;
    out = std::string(s.substr(0, n));
    s.remove_prefix(n + 1);
    return true;
  };
  Backup b;
  if (!number("pid ", b.pid, ' ') || !number("", b.start_time, '\n')) return std::nullopt;
  if (!text("original ", b.original) || !text("written ", b.written) || !s.empty()) return std::nullopt;
  return b;
}

fs::path project_path(const fs::path& dir) { return dir / "pyproject.toml"; }
fs::path backup_path(const fs::path& dir) { return dir / kGuardBackupName; }

// The error_code overload reports a failure instead of throwing, which matters because the guard's
// destructor calls this. A file that is already gone is no error.
void remove_backup(const fs::path& dir) {
  std::error_code ec;
  fs::remove(backup_path(dir), ec);
  if (ec) ZR_LOG(Warn, kTarget, "Failed to remove {}: {}", backup_path(dir).string(), ec.message());
}

// Restores from a backup an earlier guard left. The error says why the
// backup has to stay (its owner still runs, or the restore failed).
Status<> recover(const fs::path& dir) {
  const fs::path bpath = backup_path(dir);
  std::error_code ec;
  // symlink_status() looks at the entry itself, so a link whose target is missing still counts as
  // a backup.
  if (!fs::exists(fs::symlink_status(bpath, ec))) return {};
  auto raw = read_text_file(bpath);
  if (!raw) return std::unexpected(fmt::format("cannot read {}: {}", bpath.string(), raw.error()));
  std::optional<Backup> backup = decode_backup(*raw);
  if (!backup) {
    ZR_LOG(Warn, kTarget, "Removed unreadable backup {}", bpath.string());
    remove_backup(dir);
    return {};
  }
  // Our own id must not count as another live owner: the backup of a failed restore in this
  // process would then block each retry until the process ends.
  const bool ours = backup->pid == static_cast<long>(::getpid());
  if (!ours) {
    auto start = process_start_time(backup->pid);
    // If process 4711 started at 900 and died, a new 4711 that started at 5000 does not match, and
    // recovery goes on.
    if (start && *start == backup->start_time)
      return std::unexpected(fmt::format("another preparation (process {}) is changing it", backup->pid));
  }
  auto current = read_text_file(project_path(dir));
  // If the owner died after saving the backup but before the rewrite, the file still holds the
  // earlier text, the comparison fails, and there is nothing to undo.
  if (current && *current == backup->written) {
    if (auto w = write_text_file_atomically(project_path(dir), backup->original); !w) {
      ZR_LOG(Error, kTarget, "Failed to restore pyproject.toml: {}", w.error());
      return std::unexpected(w.error());
    }
    ZR_LOG(Warn, kTarget, "Restored pyproject.toml that an interrupted preparation left rewritten in {}",
           dir.string());
  } else {
    ZR_LOG(Warn, kTarget, "pyproject.toml in {} changed after an interrupted preparation; left as it is",
           dir.string());
  }
  // Comes after the restore: if the process dies in between, the leftover backup no longer matches
  // the file, and the next recovery just drops it.
  remove_backup(dir);
  return {};
}

}  // namespace

std::optional<std::string> parse_requires_python(const fs::path& dir) {
  auto text = read_text_file(project_path(dir));
  if (!text) return std::nullopt;
  auto table = toml_edit::read_toml(*text);
  if (!table) return std::nullopt;
  return (*table)["project"]["requires-python"].value<std::string>();
}

Result<std::string, std::string> compute_effective_constraint(const std::optional<std::string>& project) {
  if (!project) return default_constraint();
  auto parsed = pep440::SpecifierSet::parse(*project);
  if (!parsed) {
    ZR_LOG(Warn, kTarget, "Failed to parse requires-python '{}', using Studio default", *project);
    return default_constraint();
  }
  // Runs before the loop, which can then rely on one candidate satisfying all the specifiers
  // together.
  if (!admits_a_candidate(*parsed)) return std::unexpected(*project);

  Version lower = minimum();
  std::optional<Version> upper;
  bool upper_inclusive = false;
  bool passed_over = false;
  for (const pep440::Specifier& s : parsed->specifiers) {
    const bool wildcard = s.wildcard;
    switch (s.op) {
      case Operator::Equal:
      case Operator::Arbitrary:
        if (wildcard) {
          passed_over = true;
          break;
        }
        // A "===" text that is no version admits no candidate and never gets here.
        if (!s.version || *s.version < minimum()) break;
        // Drops the bounds and passed-over specifiers: the candidate found above has to equal this
        // version, so the others admit it already. "==3.12.0,~=3.10" gives "==3.12.0".
        return "==" + s.version->to_string();
      case Operator::Less:
        // An equal bound changes nothing here, while "<=" below does take over on a tie, so
        // "<3.12,<=3.12" and the reverse order both end with "<=3.12".
        if (!upper || *s.version < *upper) {
          upper = *s.version;
          upper_inclusive = false;
        }
        break;
      case Operator::LessEqual:
        if (!upper || *s.version <= *upper) {
          upper = *s.version;
          upper_inclusive = true;
        }
        break;
      case Operator::Greater:
        // ">3.10" raises lower from 3.9 to 3.11, while ">3.8" is ignored because 3.8 is already
        // below lower.
        if (*s.version >= lower) lower = next_minor(*s.version);
        break;
      case Operator::GreaterEqual:
        if (*s.version > minimum() && *s.version > lower) lower = *s.version;
        break;
      case Operator::Compatible:
      case Operator::NotEqual:
        passed_over = true;
        break;
    }
  }
  // A bound alone would admit what these specifiers exclude: keep the
  // project's list and add the minimum.
  if (passed_over) return fmt::format("{},{}", trim(*project), default_constraint());
  std::string out = ">=" + lower.to_string();
  if (upper) out += fmt::format(",{}{}", upper_inclusive ? "<=" : "<", upper->to_string());
  return out;
}

std::string incompatible_python_message(std::string_view project_text) {
  return fmt::format(
      "ZintRover Studio requires Python >={}.{}, but your project specifies '{}' which has no compatible versions.",
      kMinPythonMajor, kMinPythonMinor, project_text);
}

Result<std::optional<RequiresPythonGuard>> RequiresPythonGuard::create(const fs::path& dir,
                                                                       std::string_view effective) {
  // Has to come before the read: otherwise an interrupted guard's text would be taken for the
  // original, and the new backup would replace the one that holds the earlier text.
  if (auto r = recover(dir); !r) return std::unexpected(fmt::format("Failed to write pyproject.toml: {}", r.error()));
  const fs::path path = project_path(dir);
  auto original = read_text_file(path);
  if (!original) return std::unexpected(fmt::format("Failed to read pyproject.toml: {}", original.error()));
  auto doc = toml_edit::Document::parse(*original);
  if (!doc) return std::unexpected(fmt::format("Failed to parse pyproject.toml: {}", doc.error()));

  const std::optional<std::string> current = doc->values()["project"]["requires-python"].value<std::string>();
  if (current && *current == effective) return std::optional<RequiresPythonGuard>();

  // Other forms skip the edit, so the text stays equal to the original and the write block below
  // is skipped too.
  if (doc->form_of("project") == toml_edit::TableForm::Standard) {
    if (auto s = doc->set_value("project", "requires-python", toml_edit::quote_string(effective)); !s)
      return std::unexpected(fmt::format("Failed to parse pyproject.toml: {}", s.error()));
  }
  std::string written = doc->text();
  if (written != *original) {
    Backup backup{static_cast<long>(::getpid()), process_start_time(::getpid()).value_or(0), *original, written};
    // Saved before the file changes, since after a crash the backup is what recovery restores
    // from.
    if (auto b = write_text_file_atomically(backup_path(dir), encode_backup(backup)); !b)
      return std::unexpected(
          fmt::format("Failed to write pyproject.toml: cannot save its backup {}: {}", kGuardBackupName, b.error()));
    if (auto w = write_text_file_atomically(path, written); !w) {
      remove_backup(dir);
      return std::unexpected(fmt::format("Failed to write pyproject.toml: {}", w.error()));
    }
  }
  ZR_LOG(Debug, kTarget, "Temporarily updated requires-python from {} to {}",
         current ? fmt::format("Some({})", serde::debug_quoted(*current)) : std::string("None"), effective);
  return std::optional<RequiresPythonGuard>(RequiresPythonGuard(dir, std::move(*original), std::move(written)));
}

RequiresPythonGuard::RequiresPythonGuard(fs::path dir, std::string original, std::string written)
    : dir_(std::move(dir)), original_(std::move(original)), written_(std::move(written)) {}

// An empty dir_ tells the destructor that another guard now owns the restore. std::exchange sets
// it explicitly, as a moved-from path need not be empty.
RequiresPythonGuard::RequiresPythonGuard(RequiresPythonGuard&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      original_(std::move(other.original_)),
      written_(std::move(other.written_)) {}

RequiresPythonGuard::~RequiresPythonGuard() {
  if (dir_.empty()) return;
  if (written_ == original_) {
    // Nothing was written, so the file already holds its earlier text.
    ZR_LOG(Debug, kTarget, "Restored original pyproject.toml");
    return;
  }
  auto current = read_text_file(project_path(dir_));
  // A missing or unreadable file counts as changed as well: it is not recreated, and the backup
  // goes.
  if (!current || *current != written_) {
    ZR_LOG(Warn, kTarget, "pyproject.toml in {} changed while uv ran; kept the changed file", dir_.string());
    remove_backup(dir_);
    return;
  }
  if (auto w = write_text_file_atomically(project_path(dir_), original_); !w) {
    // The backup stays, so the next preparation tries again.
    ZR_LOG(Error, kTarget, "Failed to restore pyproject.toml: {}", w.error());
    return;
  }
  ZR_LOG(Debug, kTarget, "Restored original pyproject.toml");
  remove_backup(dir_);
}

// When recovery fails the backup stays, and create() runs the same recovery and returns the error
// dropped here.
void recover_interrupted_guard(const fs::path& dir) { (void)recover(dir); }

}  // namespace zr::python

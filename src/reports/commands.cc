/*
 * Lists, reads, marks, opens and deletes the run directories in a procedure's reports folder, with
 * no state kept between calls. A command that takes a run directory name tests it with
 * is_plain_run_dir_name() before a path is built from it; the two attachment functions take a
 * whole path instead and test its shape with in_report_dir(). Both upload marks go through
 * update_report_dashboard(), which holds the report's lock from the first look at the file to the
 * write. File system failures come back as text in the result's error.
 */
#include "reports/commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/unicode.h"
#include "doc/json.h"
#include "execution/reports/report_summary.h"
#include "process/detached.h"
#include "reports/commands_mime.h"
#include "serde/decode.h"

namespace zr::reports::commands {

namespace fs = std::filesystem;
using execution::reports::ReportSummary;

namespace {

constexpr std::string_view kTarget = kReportCommandsLogTarget;

// Used both for a refused name and for a directory that isn't there, so a caller gets the same
// text for the two.
std::unexpected<std::string> dir_not_found(std::string_view run_dir) {
  return std::unexpected(fmt::format("Report directory not found: {}", run_dir));
}

// The / of fs::path drops its left side when the right side is absolute: joining "/tmp" would give
// "/tmp". The test for slashes therefore has to come before this call.
fs::path run_dir_path(std::string_view procedure_dir, std::string_view run_dir) {
  return fs::path(procedure_dir) / "reports" / run_dir;
}

// Whether the metadata of `p` can be read (symbolic links followed).
bool has_metadata(const fs::path& p) {
  // A missing path sets ec too, so "not there", "may not look" and a link to nothing all come out
  // as false.
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

}  // namespace

bool is_plain_run_dir_name(std::string_view run_dir) {
  // These names hold no slash, so the search below would let them pass. An empty name or "." would
  // stand for the reports folder itself, and delete_report() would then remove all runs at once.
  if (run_dir.empty() || run_dir == "." || run_dir == "..") return false;
  // The length of 2 keeps the NUL in the search set; from the literal alone the view would end
  // before it. A NUL has to be refused because system calls stop at it: "r\0x" would reach the
  // directory "r".
  return run_dir.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Joins the parts and checks nothing; get_report() tests the name before calling it.
fs::path get_report_file_path(std::string_view procedure_dir, std::string_view run_dir) {
  return run_dir_path(procedure_dir, run_dir) / "report.json";
}

Result<std::string> get_report(std::string_view procedure_dir, std::string_view run_dir) {
  if (!is_plain_run_dir_name(run_dir)) return dir_not_found(run_dir);
  // A missing run directory isn't looked for separately, so it shows up here as a failed read.
  Result<std::string> text = read_file_bytes(get_report_file_path(procedure_dir, run_dir));
  if (!text) return std::unexpected(fmt::format("Failed to read report: {}", text.error()));
  return text;
}

// Trouble with one report leaves out that run alone, while trouble with the listing itself fails
// the whole call, so a caller never takes a partial list for a complete one.
Result<std::string> list_reports(std::string_view procedure_dir) {
  const fs::path reports = fs::path(procedure_dir) / "reports";
  // No folder means no runs, which is not an error. A plain file called "reports" passes this test
  // and fails at the iterator below.
  if (!has_metadata(reports)) return std::string(R"({"runs":[]})");

  std::error_code ec;
  fs::directory_iterator it(reports, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read reports directory: {}", ec.message()));

  std::vector<ReportSummary> runs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path dir = it->path();
    // A code of its own: ec belongs to the listing, and an entry that can't be examined must not
    // end the loop as a listing failure.
    std::error_code kind_ec;
    if (!fs::is_directory(dir, kind_ec)) continue;
    const fs::path file = dir / "report.json";
    // A directory without report.json is left out silently. One whose report.json is itself a
    // folder passes here, and its failed read is logged.
    if (!has_metadata(file)) continue;
    Result<std::string> text = read_file_bytes(file);
    if (!text) {
      ZR_LOG(Warn, kTarget, "[get_test_runs] Failed to read {}: {}", serde::debug_quoted(file.string()), text.error());
      continue;
    }
    Result<Report> report = parse_report(*text);
    if (!report) {
      ZR_LOG(Warn, kTarget, "[get_test_runs] Failed to parse {}: {}", serde::debug_quoted(file.string()),
             report.error());
      continue;
    }
    // The directory name goes into the summary because the other commands take that name, and it
    // need not equal the run_id in the report.
    runs.push_back(ReportSummary::from_report(*report, dir.filename().string()));
  }
  // A failed increment also turns the iterator into the end iterator, so the loop can finish by
  // its own condition with ec set. This test tells that apart from a complete listing.
  if (ec) return std::unexpected(fmt::format("Failed to read directory entry: {}", ec.message()));

  // Timestamps 1000, 3000, 2000 come out as 3000, 2000, 1000. The comparison has to stay a strict
  // ">", since ">=" is no valid ordering for a sort.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const ReportSummary& a, const ReportSummary& b) { return a.timestamp > b.timestamp; });
  ZR_LOG(Debug, kTarget, "[get_test_runs] Returning {} runs from {}", runs.size(), procedure_dir);

  doc::Node list = doc::Node::seq();
  for (const ReportSummary& s : runs) list.push(s.to_json());
  doc::Node root = doc::Node::map();
  root.add("runs", std::move(list));
  return doc::write_json(root);
}

Status<> delete_report(std::string_view procedure_dir, std::string_view run_dir) {
  if (!is_plain_run_dir_name(run_dir)) return dir_not_found(run_dir);
  const fs::path dir = run_dir_path(procedure_dir, run_dir);
  if (!has_metadata(dir)) return dir_not_found(run_dir);
  std::error_code ec;
  // Like a recursive directory removal: a plain file is refused, a link
  // is removed itself, never what it points to.
  if (!fs::is_symlink(dir, ec) && !fs::is_directory(dir, ec))
    return std::unexpected(
        fmt::format("Failed to delete report directory: {}", std::make_error_code(std::errc::not_a_directory).message()));
  // remove_all sets ec afresh, so nothing the type tests left in it is reported. A directory that
  // vanished just before is no error to it, and the delete still succeeds.
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to delete report directory: {}", ec.message()));
  return {};
}

Status<> open_report_dir(std::string_view procedure_dir, std::string_view run_dir) {
  if (!is_plain_run_dir_name(run_dir)) return dir_not_found(run_dir);
  const fs::path dir = run_dir_path(procedure_dir, run_dir);
  if (!has_metadata(dir)) return dir_not_found(run_dir);
  std::error_code ec;
  // Made absolute so that a relative procedure_dir doesn't depend on the started program's working
  // directory. The argument then begins with "/" and can't be taken for an option.
  fs::path absolute = fs::absolute(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to open directory: {}", ec.message()));
  if (auto started = process::start_detached("xdg-open", {absolute.string()}); !started)
    return std::unexpected(fmt::format("Failed to open directory: {}", started.error()));
  return {};
}

Result<std::string> list_report_attachments(std::string_view procedure_dir, std::string_view run_dir) {
  if (!is_plain_run_dir_name(run_dir)) return dir_not_found(run_dir);
  const fs::path dir = run_dir_path(procedure_dir, run_dir);
  if (!has_metadata(dir)) return dir_not_found(run_dir);

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read report directory: {}", ec.message()));
  doc::Node list = doc::Node::seq();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path file = it->path();
    std::error_code kind_ec;
    // Folders, FIFOs and the like are left out, and folders are not entered: sub/inside.csv never
    // appears in the list.
    if (!fs::is_regular_file(file, kind_ec)) continue;
    const std::string name = file.filename().string();
    // Compared exactly, case included, so a file called "REPORT.JSON" counts as an attachment.
    if (name == "report.json") continue;
    std::error_code size_ec;
    const uintmax_t size = fs::file_size(file, size_ec);
    // Not skipped like a bad report in list_reports(): a file that disappears between the type
    // test and this call fails the whole list.
    if (size_ec) return std::unexpected(fmt::format("Failed to get file metadata: {}", size_ec.message()));
    doc::Node entry = doc::Node::map();
    entry.add("mime_type", doc::Node::string(std::string(mime_type_for(name))));
    // JSON text has to be valid Unicode, so a name that isn't UTF-8 becomes an empty string. The
    // MIME lookup above still gets the raw name.
    entry.add("name", doc::Node::string(unicode::is_valid_utf8(name) ? name : std::string()));
    entry.add("path", doc::Node::string(unicode::to_lossy_utf8(file.string())));
    entry.add("size", doc::Node::u64(size));
    list.push(std::move(entry));
  }
  if (ec) return std::unexpected(fmt::format("Failed to read directory entry: {}", ec.message()));
  return doc::write_json(list);
}

namespace {

// Only reports/<run directory>/<file>: the path the attachment list gives.
bool in_report_dir(std::string_view file_path) {
  // System calls stop at a NUL, so the file opened would differ from the path tested here.
  if (file_path.find('\0') != std::string_view::npos) return false;
  std::vector<std::string> parts;
  // Normalising works on the text alone and removes "." and "x/..":
  // "/p/reports/r/../../secret.txt" becomes "/p/secret.txt", whose third part from the end is "/",
  // not "reports".
  for (const fs::path& part : fs::path(file_path).lexically_normal()) parts.push_back(part.string());
  const size_t n = parts.size();
  // The size test comes first to keep n - 3 from wrapping around. A trailing slash leaves an empty
  // last part, which is_plain_run_dir_name() refuses, so "/p/reports/r/" is no file path.
  return n >= 3 && parts[n - 3] == "reports" && is_plain_run_dir_name(parts[n - 2]) && is_plain_run_dir_name(parts[n - 1]);
}

std::unexpected<std::string> not_in_report_dir(std::string_view file_path) {
  return std::unexpected(fmt::format("File is not in a report directory: {}", file_path));
}

}  // namespace

Result<std::string> read_attachment_file(std::string_view file_path) {
  if (!in_report_dir(file_path)) return not_in_report_dir(file_path);

  const fs::path path(file_path);
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // Any failed lookup gives this text, not just a missing file.
  if (ec) return std::unexpected(fmt::format("File not found: {}", file_path));
  if (!fs::is_regular_file(st)) return std::unexpected(fmt::format("Path is not a file: {}", file_path));
  // Read whole, it travels to the page whole: never past the limit.
  const uintmax_t size = fs::file_size(path, ec);
  // A file of 268435456 bytes (256 << 20) is still read, one byte more is refused. If the size
  // can't be had, the read goes ahead: it reports its own error, and the length is tested again
  // after it.
  if (!ec && size > kMaxAttachmentRead)
    return std::unexpected(fmt::format("Failed to read file: {}: it is {} bytes, more than the limit of {} MiB", file_path,
                                       size, kMaxAttachmentRead >> 20));
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(fmt::format("Failed to read file: {}: {}", file_path, bytes.error()));
  if (bytes->size() > kMaxAttachmentRead)  // it grew meanwhile
    return std::unexpected(fmt::format("Failed to read file: {}: it is {} bytes, more than the limit of {} MiB", file_path,
                                       bytes->size(), kMaxAttachmentRead >> 20));
  return bytes;
}

// Opens in two steps, the run directory first and then the file relative to that descriptor. If
// the directory's name is pointed elsewhere in between, the file still comes from the directory
// already opened.
Result<AttachmentFile> open_attachment_file(std::string_view file_path) {
  if (!in_report_dir(file_path)) return not_in_report_dir(file_path);
  // Normalised as in in_report_dir(), so that parent_path() is the same run directory that was
  // tested there.
  const fs::path path = fs::path(file_path).lexically_normal();
  // O_NOFOLLOW covers the last step of the path only. With O_PATH alone it would return a
  // descriptor for a link itself; O_DIRECTORY makes a link fail, with ENOTDIR.
  process::Fd dir(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return std::unexpected(fmt::format("File not found: {}", file_path));
    if (errno == ELOOP || errno == ENOTDIR) return not_in_report_dir(file_path);
    return std::unexpected(fmt::format("Failed to read file: {}: {}", file_path, std::system_category().message(errno)));
  }
  // Non-blocking, so that a FIFO planted here is refused instead of waited on.
  process::Fd file(::openat(dir.get(), path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::unexpected(fmt::format("File not found: {}", file_path));
    if (errno == ELOOP) return std::unexpected(fmt::format("Path is not a file: {}", file_path));
    return std::unexpected(fmt::format("Failed to read file: {}: {}", file_path, std::system_category().message(errno)));
  }
  // Asked of the descriptor, not the path, so type and size describe the very file that was
  // opened.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return std::unexpected(fmt::format("Failed to read file: {}: {}", file_path, std::system_category().message(errno)));
  // Folders and FIFOs open without error under these flags, so they have to be refused here.
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("Path is not a file: {}", file_path));
  return AttachmentFile{std::move(file), static_cast<uint64_t>(st.st_size)};
}

Status<> update_report_dashboard(std::string_view procedure_dir, std::string_view run_dir,
                                 FunctionRef<void(std::optional<DashboardInfo>&)> change) {
  if (!is_plain_run_dir_name(run_dir)) return dir_not_found(run_dir);
  const fs::path dir = run_dir_path(procedure_dir, run_dir);
  const fs::path path = dir / "report.json";
  // Read, change and write under one lock: a concurrent mark waits.
  UserFileLock lock = UserFileLock::acquire(path);
  // Looked up by path to give a missing report its own text; the read and the write below use the
  // folder's descriptor.
  if (!has_metadata(path)) return std::unexpected(fmt::format("Report file not found: {}", serde::debug_quoted(path.string())));
  // Through the run folder's own descriptor, as the run wrote it: a run
  // folder that is a link or another account's is refused, and a
  // report.json that is a link is neither read nor written through.
  Result<OpenFolder> folder = OpenFolder::open_own(dir);
  if (!folder) return std::unexpected(fmt::format("Failed to read report: {}", folder.error()));
  Result<std::string> text = read_file_bytes_at(*folder, "report.json");
  if (!text) return std::unexpected(fmt::format("Failed to read report: {}", text.error()));
  Result<Report> report = parse_report(*text);
  if (!report) return std::unexpected(fmt::format("Failed to parse report: {}", report.error()));
  // Runs with the lock held, so the time it takes is time other marks of this report wait. A
  // report that failed to read or parse has already returned, its file untouched.
  change(report->dashboard);
  // The new file is the whole parsed report written out again, not the old text with one block
  // patched.
  if (auto w = replace_file_atomically_at(*folder, "report.json", write_report(*report)); !w)
    return std::unexpected(fmt::format("Failed to write report: {}", w.error()));
  return {};
}

Status<> mark_report_uploaded(std::string_view procedure_dir, std::string_view run_dir,
                              std::string_view dashboard_run_id) {
  return update_report_dashboard(procedure_dir, run_dir, [&](std::optional<DashboardInfo>& block) {
    block = DashboardInfo{.run_id = std::string(dashboard_run_id), .upload_error = std::nullopt};
  });
}

Status<> mark_report_upload_failed(std::string_view procedure_dir, std::string_view run_dir, std::string_view error) {
  return update_report_dashboard(procedure_dir, run_dir, [&](std::optional<DashboardInfo>& block) {
    // Copied out before the block is replaced. A block with run_id "d-9" keeps it beside the new
    // error; without a block, run_id stays unset.
    std::optional<std::string> run_id = block ? block->run_id : std::nullopt;
    block = DashboardInfo{.run_id = std::move(run_id), .upload_error = std::string(error)};
  });
}

}  // namespace zr::reports::commands

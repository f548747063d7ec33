// File: reports/commands.h
//
// The report commands of the reports sheet: list a procedure's finished
// runs, show one run's report.json, list and read its attachment files,
// record the outcome of a cloud upload in the report, open a run directory
// in the desktop's file browser, delete a run. They work on the files the
// run report writer leaves under a procedure directory:
//   <procedureDir>/reports/<runDir>/report.json and the attachment files.
//
// `runDir` is one plain name inside the reports folder: empty, "." or "..",
// a name with "/" or a NUL in it is refused before any file is touched
// ("Report directory not found: {}"). `procedureDir` and `filePath` are
// used as given (relative to the working directory).
//
// No state; each call blocks on the file system on the caller's thread
// (never call them on the Pool). The mark commands replace report.json
// atomically and one at a time per file (core/atomic_file.h), so two marks
// at once never lose one another's change. Log target
// kReportCommandsLogTarget.
//
// Example:
//   std::string runs = TRY(list_reports(procedure_dir));   // {"runs":[...]}
//   TRY(mark_report_uploaded(procedure_dir, runs_dir_name, "d-17"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/function_ref.h"
#include "core/result.h"
#include "process/fd.h"
#include "reports/report.h"

namespace zr::reports::commands {

inline constexpr std::string_view kReportCommandsLogTarget = "zintrover_studio_lib::reports::commands";

// is_plain_run_dir_name()
//
// Whether `run_dir` is a name the commands accept (see the file comment).
bool is_plain_run_dir_name(std::string_view run_dir);

// get_report_file_path()
//
// procedure_dir/reports/run_dir/report.json.
std::filesystem::path get_report_file_path(std::string_view procedure_dir, std::string_view run_dir);

// get_report()
//
// report.json's text exactly as stored (not parsed). Errors: "Report
// directory not found: {}" (refused runDir), "Failed to read report: {}".
Result<std::string> get_report(std::string_view procedure_dir, std::string_view run_dir);

// list_reports()
//
// {"runs":[...]} as compact JSON: the ReportSummary of every run directory
// whose report.json reads and parses, newest timestamp first (stable).
// Exactly {"runs":[]} without a reports folder. An unreadable or unparsable
// report is logged as a warning and left out. Errors: "Failed to read
// reports directory: {}", "Failed to read directory entry: {}".
Result<std::string> list_reports(std::string_view procedure_dir);

// delete_report()
//
// Removes the run directory and everything in it (a link: the link only).
// Errors: "Report directory not found: {}", "Failed to delete report
// directory: {}" (also for a run directory that is a file).
Status<> delete_report(std::string_view procedure_dir, std::string_view run_dir);

// open_report_dir()
//
// Starts "xdg-open" (the search path's) with the run directory's absolute
// path as its one argument, detached (process/detached.h): the file browser
// is the user's and outlives the application. Answers once it has started.
// Errors: "Report directory not found: {}", "Failed to open directory: {}".
Status<> open_report_dir(std::string_view procedure_dir, std::string_view run_dir);

// list_report_attachments()
//
// A compact JSON array of {"mime_type","name","path","size"}, one per
// regular file of the run directory except "report.json", in listing order.
// Errors: "Report directory not found: {}", "Failed to read report
// directory: {}", "Failed to read directory entry: {}", "Failed to get file
// metadata: {}".
Result<std::string> list_report_attachments(std::string_view procedure_dir, std::string_view run_dir);

// read_attachment_file()
//
// The file's bytes (the page receives them as a byte array).
// Only a file in a run directory is read: `file_path`, lexically
// normalised, must end in reports/<accepted runDir>/<file name>. Errors:
// "File is not in a report directory: {}", "File not found: {}", "Path is
// not a file: {}", each with `file_path` as given, and "Failed to read
// file: {}" with `file_path` and the system's text ("...: Permission denied"),
// or, for a file of more than kMaxAttachmentRead bytes (read whole, it is
// held whole here and in the page), "...: it is {} bytes, more than the
// limit of 256 MiB".
inline constexpr uint64_t kMaxAttachmentRead = 256ull << 20;
Result<std::string> read_attachment_file(std::string_view file_path);

// open_attachment_file()
//
// The same file opened for reading as it is sent (an upload streams it
// from here, so no attachment is ever held whole), whatever its size. The
// path must be one read_attachment_file() accepts, and no link is followed
// in its last two steps: the run directory and the file itself are opened
// without following links, so a link planted in the reports folder or in a
// run directory cannot hand out another file. Errors: the texts of
// read_attachment_file(), a link as the file being "Path is not a file: {}"
// and a link as the run directory "File is not in a report directory: {}".
struct AttachmentFile {
  process::Fd fd;
  uint64_t size = 0;  // when it was opened
};
Result<AttachmentFile> open_attachment_file(std::string_view file_path);

// update_report_dashboard()
//
// Under report.json's UserFileLock: reads and parses the report, lets
// `change` set its dashboard block, writes it back pretty-printed and
// atomically. Both go through the run directory's descriptor, as the run's
// own writes do (core/atomic_file.h OpenFolder): a run directory that is a
// link ("Failed to read report: {path}: Not a directory") or not the
// user's ("Failed to read report: {path} is not a folder of this user"),
// and a report.json that is a link ("Failed to read report: Too many
// levels of symbolic links"), are refused and nothing is written. Errors: "Report directory not found: {}" (refused runDir),
// "Report file not found: {}" (the path quoted), "Failed to read report:
// {}", "Failed to parse report: {}", "Failed to write report: {}".
Status<> update_report_dashboard(std::string_view procedure_dir, std::string_view run_dir,
                                 FunctionRef<void(std::optional<DashboardInfo>&)> change);

// mark_report_uploaded()
//
// The block becomes {run_id: dashboard_run_id}; an earlier error is dropped.
Status<> mark_report_uploaded(std::string_view procedure_dir, std::string_view run_dir,
                              std::string_view dashboard_run_id);

// mark_report_upload_failed()
//
// The block becomes {upload_error: error}, keeping the block's run_id.
Status<> mark_report_upload_failed(std::string_view procedure_dir, std::string_view run_dir, std::string_view error);

}  // namespace zr::reports::commands

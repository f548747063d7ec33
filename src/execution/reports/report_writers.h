// File: execution/reports/report_writers.h
//
// ReportWriters is a run's set of report writers: the map from slot id to
// that slot's ReportManager, behind one reader-writer lock. The
// orchestrator fills it when a run is set up and finalises it at the end;
// the workers store attachments through it while Python phases run. Shared
// by all of them through a std::shared_ptr.
//
// Locking: take `mutex` for writing around start_report, attach_file,
// attach_data and finalize_report (the managers have no lock of their
// own), for reading around get_current_report_dir_name. It is one lock for
// every slot of the run: decode attachment data before taking it, and never
// wait on a child, a socket or a call while holding it.
//
// Example:
//   auto writers = std::make_shared<ReportWriters>();
//   {
//     std::unique_lock lock(writers->mutex);
//     writers->by_slot.emplace("A", TRY(ReportManager::create(procedure_path)));
//   }
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "execution/reports/report_manager.h"

namespace zr::execution::reports {

// ReportWriters
//
// The run's writers and their lock; see the file comment. Not copyable
// (it holds the lock); share it through a std::shared_ptr.
struct ReportWriters {
  std::shared_mutex mutex;
  // Slot id to that slot's writer, in slot-id order. Guarded by `mutex`.
  std::map<std::string, ReportManager> by_slot;
  // Slot id to why that slot's report.json could not be written at the end
  // of the run (its last try). Guarded by `mutex`.
  std::map<std::string, std::string> failed;
};

}  // namespace zr::execution::reports

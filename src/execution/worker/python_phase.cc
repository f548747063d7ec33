// Worker::execute_python_phase(): one attempt of a Python phase on the
// worker's process. See worker.h for the contract.
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "contract/contract.h"
#include "core/log.h"
#include "doc/json.h"
#include "execution/events/ui_update_event.h"
#include "execution/reports/run_directory.h"
#include "execution/worker/base64.h"
#include "execution/worker/bound_measurements.h"
#include "execution/worker/job_command.h"
#include "execution/worker/log_target.h"
#include "execution/worker/operator_phase.h"
#include "execution/worker/result_conversion.h"
#include "execution/worker/worker.h"
#include "features/operator_ui/channels.h"
#include "features/operator_ui/types.h"
#include "measurements/evaluation.h"
#include "procedure/schema/phase.h"
#include "runtime/thread.h"

namespace zr::execution::worker {
namespace {

using features::operator_ui::PendingPrompt;
using features::operator_ui::UI_RESPONSE_CHANNELS;
using features::operator_ui::UiAnswer;
using features::operator_ui::UiRequestData;
using features::operator_ui::UiRequestEvent;
using ::zr::grpc_process::CallStatus;
using ::zr::grpc_process::JobStream;
using ::zr::grpc_process::WorkerClient;
using ::zr::runtime::Deadline;
using ::zr::runtime::RecvStatus;


// How long a call that lost its connection waits for the worker process to
// end, for the exit status it adds to the error, and how often it looks.
constexpr auto kExitStatusWait = std::chrono::seconds(1);
constexpr auto kExitStatusCheck = std::chrono::milliseconds(10);

// " (worker exited with status 7)", " (worker ended by signal 9 (SIGKILL))".
std::string exit_note(const process::ExitStatus& status) {
  if (std::optional<int> code = status.code()) return fmt::format(" (worker exited with status {})", *code);
  return fmt::format(" (worker ended by {})", status.to_string());
}

// CallCancel
//
// The stop token of one ExecutePhase call: it fires when the caller's stop
// fires or the deadline passes (a watchdog thread, only for a real
// deadline), which cancels the call wherever it blocks.
class CallCancel {
 public:
  CallCancel(std::stop_token caller, Deadline deadline)
      : on_caller_stop_(std::move(caller), RequestStop{source_}) {
    if (!deadline.is_never()) {
      watchdog_ = ::zr::runtime::Thread("phase-deadline", [source = source_, deadline](std::stop_token own) mutable {
        if (::zr::runtime::sleep_until(deadline, own) == ::zr::runtime::SleepResult::Elapsed) source.request_stop();
      });
    }
  }

  std::stop_token token() const { return source_.get_token(); }
  bool fired() const { return source_.stop_requested(); }

 private:
  struct RequestStop {
    std::stop_source source;
    void operator()() { source.request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<RequestStop> on_caller_stop_;
  ::zr::runtime::Thread watchdog_;  // joined first when destroyed
};

// The error of a call that the caller abandoned.
std::string abandoned_error(const JobContext& context) {
  return std::string(context.stop.stop_requested() ? kPythonPhaseStoppedError : kPythonPhaseTimedOutError);
}

// Worker::with_report_managers(): applies `op` under the write lock of the
// run's writers to the job's slot's writer, or to every writer for a
// shared job. `op` gives the failure text, if any; each is logged and the
// others still served. Returns the first failure.
std::optional<std::string> with_report_managers(
    reports::ReportWriters& writers, const job::Job& job, const std::string& job_id,
    const std::function<std::optional<std::string>(reports::ReportManager&)>& op) {
  std::unique_lock lock(writers.mutex);
  std::optional<std::string> first;
  auto apply = [&](const std::string& slot, reports::ReportManager& manager) {
    if (std::optional<std::string> failure = op(manager)) {
      ZR_LOG(Warn, kWorkerLogTarget, "Operation failed for job {} slot {}: {}", job_id, slot, *failure);
      if (!first) first = std::move(failure);
    }
  };
  if (job.slot_id) {
    auto it = writers.by_slot.find(*job.slot_id);
    if (it != writers.by_slot.end()) apply(it->first, it->second);
    return first;
  }
  for (auto& [slot, manager] : writers.by_slot) apply(slot, manager);
  return first;
}

// attach_file() / attach_data(): store one attachment of the phase; the
// failure text, if any, fails the attempt.
std::optional<std::string> attach_file(const JobContext& context, const job::Job& job, const std::string& job_id,
                                       const ::worker::AttachFileEvent& e) {
  if (!context.report_writers) return std::nullopt;
  return with_report_managers(*context.report_writers, job, job_id,
                              [&](reports::ReportManager& m) -> std::optional<std::string> {
                                Status<> r = m.attach_file(job.id, e.source_path(), e.attachment_name());
                                if (r) return std::nullopt;
                                return fmt::format("Failed to attach file {}: {}", reports::shown_attachment_name(e.attachment_name()),
                                                   r.error());
                              });
}

std::optional<std::string> attach_data(const JobContext& context, const job::Job& job, const std::string& job_id,
                                       const ::worker::AttachDataEvent& e) {
  if (!context.report_writers) return std::nullopt;
  // Decoded before the writers' lock is taken: it is one lock for the run.
  Result<std::string> bytes = decode_base64(e.data());
  if (!bytes) {
    ZR_LOG(Warn, kWorkerLogTarget, "Failed to decode base64 for {}: {}", reports::shown_attachment_name(e.attachment_name()),
           bytes.error());
    return std::nullopt;
  }
  return with_report_managers(*context.report_writers, job, job_id,
                              [&](reports::ReportManager& m) -> std::optional<std::string> {
                                Status<> r = m.attach_data(job.id, *bytes, e.attachment_name());
                                if (r) return std::nullopt;
                                return fmt::format("Failed to attach data {}: {}", reports::shown_attachment_name(e.attachment_name()),
                                                   r.error());
                              });
}

void send_ui_update(const JobContext& context, const job::Job& job, const std::string& job_id, uint64_t worker_id,
                    const ::worker::UiUpdateEvent& e) {
  if (!context.app) return;
  Result<doc::Node> data = doc::parse_json(e.data_json());
  events::UiUpdateEvent update{job_id,
                               job.slot_id ? *job.slot_id : std::string(kSharedSlot),
                               job.phase_key,
                               worker_id,
                               e.action(),
                               data ? std::move(*data) : doc::Node::null()};
  (void)contract::emit(*context.app, update);  // a failure changes nothing
}

// The operator's bound values after the phase's own measurements (a name
// the phase returned keeps the phase's value), and the operator's unit
// merged over the phase's.
void take_answer(const job::Job& job, const UiAnswer& answer, job::JobResult& result) {
  std::optional<BoundAnswer> bound = extract_bound_measurements(answer);
  if (!bound) return;
  procedure::schema::PhaseDefinition declared;
  declared.measurements = job.measurements;
  std::vector<measurements::Measurement> entered =
      measurements::auto_evaluate_measurements(bound_values_to_measurements(bound->values), declared);
  std::set<std::string> returned;
  for (const measurements::Measurement& m : result.measurements) returned.insert(m.name);
  for (measurements::Measurement& m : entered) {
    if (!returned.contains(m.name)) result.measurements.push_back(std::move(m));
  }
  if (bound->unit) result.unit_update = merge_unit_info(std::move(result.unit_update), std::move(*bound->unit));
}

}  // namespace

Result<JobStream, CallStatus> Worker::take_stream(const WorkerClient& client, uint64_t serial, std::stop_token stop,
                                                  bool& reused) {
  std::optional<JobStream> idle;
  {
    std::lock_guard lock(stream_mutex_);
    idle.swap(idle_stream_);
    reused = idle && idle_stream_serial_ == serial;
  }
  if (reused) return std::move(*idle);
  idle.reset();  // another process's: ended here, outside the lock
  return client.open_job_stream(std::move(stop));
}

void Worker::put_stream(JobStream stream, uint64_t serial) {
  if (!stream.ready()) return;
  std::optional<JobStream> replaced;
  std::lock_guard lock(stream_mutex_);
  replaced.swap(idle_stream_);
  idle_stream_.emplace(std::move(stream));
  idle_stream_serial_ = serial;
}

std::string Worker::with_exit_status(std::string error, const Process* used) const {
  if (error.find(::zr::grpc_process::kConnectionClosed) == std::string::npos) return error;
  const Deadline until = Deadline::after(kExitStatusWait);
  for (;;) {
    {
      // Never waits for the lock: a stop that holds it is ending the
      // process anyway.
      std::shared_lock lock(slot_mutex_, std::try_to_lock);
      if (!lock.owns_lock() || !process_ || process_.get() != used) return error;
      Result<std::optional<process::ExitStatus>> ended = process_->peek_exit();
      if (!ended) return error;
      if (*ended) return error + exit_note(**ended);
    }
    if (until.expired()) return error;
    ::zr::runtime::sleep_for(kExitStatusCheck, {});
  }
}

Result<job::JobResult> Worker::execute_python_phase(job::Job job, const JobContext& context) {
  const UtcTime started_at = now_utc();
  const std::string job_id = job.id.to_string();

  // The form, before the phase starts. A form that takes input registers
  // its prompt before the prompt is sent, so the answer always finds it.
  // The prompt leaves the registry on every way out (PendingPrompt).
  const features::operator_ui::UiConfig& form = job.ui_config;
  std::optional<PendingPrompt> prompt;
  bool nobody_can_answer = false;
  if (!form.components.empty()) {
    const std::string request_id = operator_request_id(job.id, now_utc());
    UiRequestEvent event{UiRequestData{request_id, job_id, "", form, job.phase_key, job.slot_id}};
    if (form.needs_input()) {
      if (context.app) {
        prompt.emplace(UI_RESPONSE_CHANNELS().open(context.run_id, request_id));
        Result<void> sent = contract::EventRegistry::application().emit_ui_request(*context.app, event);
        if (!sent) {
          ZR_LOG(Warn, kWorkerLogTarget, "Failed to emit UI request for Python phase: {}", sent.error());
        } else {
          ZR_LOG(Debug, kWorkerLogTarget, "📺 Sent UI request {} for Python phase {}", request_id, job.phase_name);
        }
      } else {
        // The command-line mode has no front end: nobody will ever answer.
        nobody_can_answer = true;
      }
    } else if (context.app) {
      (void)contract::EventRegistry::application().emit_ui_request(*context.app, event);
    }
  }

  // The read lock only while the client is copied: a stop is never held up
  // by a running phase.
  std::optional<WorkerClient> client;
  const Process* used = nullptr;
  uint64_t serial = 0;
  {
    std::shared_lock lock(slot_mutex_);
    if (process_) client.emplace(process_->client());
    used = process_.get();
    serial = process_serial_;
  }
  if (!client) return std::unexpected(std::string(kWorkerNotStartedError));

  // The previous results this process has not seen yet. Until it answers,
  // what it holds of the view is unknown: the next command sends the whole
  // set unless this one got through.
  const std::shared_ptr<const job::ResultsLog> results_log = job.previous_results.log();
  std::optional<uint64_t> base;
  if (results_log) {
    std::lock_guard lock(sent_mutex_);
    if (sent_serial_ != serial) {
      sent_.clear();
      sent_serial_ = serial;
    }
    base = 0;
    if (auto it = sent_.find(results_log->id()); it != sent_.end()) {
      if (it->second <= job.previous_results.generation()) base = it->second;
      sent_.erase(it);
    }
  }
  bool results_taken = !base;
  auto results_received = [&] {
    if (results_taken) return;
    results_taken = true;
    std::lock_guard lock(sent_mutex_);
    if (sent_serial_ == serial) sent_[results_log->id()] = job.previous_results.generation();
  };
  const ::worker::JobCommand command = build_job_command(job, context.plug_endpoints, base);

  CallCancel cancel(context.stop, context.deadline);
  // A kept stream that cannot take the command any more (its process went
  // while it waited) is replaced once: the command never reached a worker.
  Result<JobStream, CallStatus> stream = std::unexpected(CallStatus{});
  for (bool reused = true; reused;) {
    stream = take_stream(*client, serial, cancel.token(), reused);
    if (stream) {
      Result<void, CallStatus> sent = stream->send(command, cancel.token());
      if (sent) break;
      stream = std::unexpected(std::move(sent).error());
    }
    if (cancel.fired()) return std::unexpected(abandoned_error(context));
  }
  if (!stream) {
    return std::unexpected(with_exit_status(fmt::format("gRPC ExecutePhase failed: {}", stream.error().to_string()), used));
  }

  // The events, each handled completely before the next is read.
  ::worker::JobResult final_result;
  // The first attachment that could not be stored: the attempt fails.
  std::optional<std::string> attach_error;
  for (bool done = false; !done;) {
    Result<std::optional<::worker::WorkerEvent>, CallStatus> next = stream->next();
    if (!next) {
      if (cancel.fired()) return std::unexpected(abandoned_error(context));
      return std::unexpected(with_exit_status(fmt::format("gRPC stream error: {}", next.error().to_string()), used));
    }
    if (!*next) return std::unexpected(std::string("Worker stream ended without job completion"));
    ::worker::WorkerEvent& event = **next;
    // Any answer but an error means the worker took the command in.
    if (event.event_case() != ::worker::WorkerEvent::kError) results_received();
    switch (event.event_case()) {
      case ::worker::WorkerEvent::kJobResult:
        final_result = std::move(*event.mutable_job_result());
        done = true;
        break;
      case ::worker::WorkerEvent::kError:
        put_stream(std::move(*stream), serial);
        return std::unexpected(std::move(*event.mutable_error()->mutable_message()));
      case ::worker::WorkerEvent::kAttachFile:
        if (auto failed = attach_file(context, job, job_id, event.attach_file()); failed && !attach_error)
          attach_error = std::move(failed);
        break;
      case ::worker::WorkerEvent::kAttachData:
        if (auto failed = attach_data(context, job, job_id, event.attach_data()); failed && !attach_error)
          attach_error = std::move(failed);
        break;
      case ::worker::WorkerEvent::kUiUpdate:
        send_ui_update(context, job, job_id, id_, event.ui_update());
        break;
      case ::worker::WorkerEvent::EVENT_NOT_SET:
        return std::unexpected(std::string("Empty event received from worker"));
    }
  }
  put_stream(std::move(*stream), serial);

  const bool terminal = is_terminal(final_result);
  std::optional<UiAnswer> answer;
  // Closed by a stop or kill of the run before the operator answered.
  bool prompt_closed = false;
  if (prompt) {
    ::zr::runtime::Received<UiAnswer> now = prompt->try_take();
    if (now.status == RecvStatus::Value) {
      ZR_LOG(Debug, kWorkerLogTarget, "UI already submitted for phase {}", job.phase_name);
      answer = std::move(*now.value);
    } else if (now.status == RecvStatus::Closed) {
      ZR_LOG(Warn, kWorkerLogTarget, "UI response channel closed for phase {}", job.phase_name);
      prompt_closed = true;
    } else if (terminal) {
      ZR_LOG(Debug, kWorkerLogTarget, "Python phase {} returned terminal result {}, dismissing UI", job.phase_name,
             job::display_name(phase_result_of(final_result)));
      prompt->dismiss();
    } else {
      ZR_LOG(Debug, kWorkerLogTarget, "Python phase {} finished, waiting for UI submission", job.phase_name);
      ::zr::runtime::Received<UiAnswer> waited = prompt->wait(context.stop, context.deadline);
      switch (waited.status) {
        case RecvStatus::Value:
          ZR_LOG(Debug, kWorkerLogTarget, "Received UI submission for phase {}", job.phase_name);
          answer = std::move(*waited.value);
          break;
        case RecvStatus::Closed:
          ZR_LOG(Warn, kWorkerLogTarget, "UI response channel closed for phase {}", job.phase_name);
          prompt_closed = true;
          break;
        case RecvStatus::Stopped:
          return std::unexpected(std::string(kPromptStoppedError));
        case RecvStatus::Empty:
          return std::unexpected(std::string(kPromptTimedOutError));
      }
    }
  }

  job::JobResult result = convert_job_result(std::move(final_result), started_at, now_utc(), job);
  if (nobody_can_answer && !terminal) {
    result.error = std::string(kNoOperatorInputError);
    result.outcome = job::Outcome::Error;
  }
  if (answer) take_answer(job, *answer, result);
  if (attach_error && result.outcome != job::Outcome::Error) {
    result.error = std::move(*attach_error);
    result.outcome = job::Outcome::Error;
  }
  result.prompt_closed = prompt_closed;
  return result;
}

}  // namespace zr::execution::worker

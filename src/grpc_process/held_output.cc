/*
 * Routes each line by a mode that starts at Hold, goes to Forward only from there, and can go to
 * Drop from either but never back.
 */
#include "grpc_process/held_output.h"

#include <utility>

namespace zr::grpc_process {

void HeldOutput::line(std::string_view text) {
  std::lock_guard lock(mu_);
  switch (mode_) {
    case Mode::Forward: forward_(text, now_utc()); return;
    case Mode::Drop: return;
    case Mode::Hold: break;
  }
  kept_.push_back(Kept{std::string(text), now_utc()});
  kept_bytes_ += text.size();
  // The new line is already queued, so one longer than the limit pushes out every line, itself
  // included, and is counted in dropped_.
  while (kept_bytes_ > kHeldOutputLimit && !kept_.empty()) {
    kept_bytes_ -= kept_.front().text.size();
    kept_.pop_front();
    ++dropped_;
  }
}

void HeldOutput::release() {
  std::lock_guard lock(mu_);
  if (mode_ != Mode::Hold) return;
  mode_ = Mode::Forward;
  // The mutex is held here and is not recursive, so neither callback may call back into this
  // object.
  if (dropped_ > 0 && not_kept_) not_kept_(dropped_);
  for (const Kept& k : kept_) forward_(k.text, k.received);
  kept_.clear();
  kept_bytes_ = 0;
}

void HeldOutput::drop() {
  std::lock_guard lock(mu_);
  mode_ = Mode::Drop;
  kept_.clear();
  kept_bytes_ = 0;
}

OutputHandler HeldOutput::handler(std::shared_ptr<HeldOutput> held) {
  return [held = std::move(held)](std::string_view line) { held->line(line); };
}

}  // namespace zr::grpc_process

// File: execution/events/payload_event.h
//
// PayloadEvent: an event whose JSON is its payload's own, without an
// enclosing object ("job-progress-event" is a JobProgress). Each such event
// is one alias of it, named by a text of its own, so two events with one
// payload (the stats and the completion) stay two types. Plain value.
//
// Example:
//   inline constexpr std::string_view kJobProgressEventName = "job-progress-event";
//   using JobProgressEvent = PayloadEvent<JobProgress, kJobProgressEventName>;
//   (void)contract::emit(app, JobProgressEvent{progress});
#pragma once

#include <string_view>

#include "doc/node.h"

namespace zr::execution::events {

template <class Payload, const std::string_view& Name>
struct PayloadEvent {
  static constexpr std::string_view kName = Name;
  Payload payload;

  doc::Node to_json() const { return payload.to_json(); }
};

}  // namespace zr::execution::events

// File: contract/contract.h
//
// The front-end contract: the 34 command descriptors (the one command table:
// name, asynchronous flag, the arguments the front end supplies with their
// JSON keys, success and error datatypes), the 20 events (kebab-case name of
// each payload type, listed in name order) and the exported type collection
// they reach, completed by the fixed list of explicit registrations.
//
// build_contract() runs the start-up order: commands in table order, then
// the events in name order, then the explicit list; 94 definitions.
//
// EventRegistry is the mounted form used when emitting: payload type
// identity to event name, read under a shared lock by any emitting thread.
//
// contract::emit() sends a payload record through the application's
// registry, so no emitter spells an event name.
//
// Example:
//   Contract contract = build_contract();
//   EventRegistry events = EventRegistry::mount(contract.events);
//   TRY(events.emit(app, progress_event));      // "job-progress-event"
//   (void)contract::emit(app, progress_event);  // the application's registry
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "contract/type_registry.h"
#include "core/result.h"
#include "doc/node.h"
#include "shell/app_handle.h"

namespace zr::execution::commands {
struct InitializationStatusEvent;
}
namespace zr::features::operator_ui {
struct UiRequestEvent;
}

namespace zr::contract {

struct CommandArg {
  std::string name;  // snake_case
  Datatype type;

  bool operator==(const CommandArg&) const = default;
};

struct CommandDescriptor {
  std::string name;
  bool asynchronous = true;
  std::vector<CommandArg> args;  // without the arguments the shell supplies
  Datatype success;
  std::optional<Datatype> error;  // nullopt: a plain value without error
  std::string doc;                // always empty
};

// "procedure_dir" -> "procedureDir".
std::string camel_case(std::string_view snake);
// "JobProgressEvent" -> "job-progress-event".
std::string kebab_case(std::string_view pascal);

// The 34 descriptors in table order; registers the types they reach.
std::vector<CommandDescriptor> command_descriptors(TypeCollection& types);

struct EventEntry {
  std::string name;
  TypeId payload;
};

// The event list: registered by name, refused when the name is taken.
class EventList {
 public:
  // EventList::add()
  //
  // Registers `payload` under its kebab-case name; the error is "Another
  // event with name {} is already registered!".
  Result<void> add(const TypeDesc& payload);

  // Entries in name order, each payload registered in `types`.
  std::vector<EventEntry> resolve(TypeCollection& types) const;

 private:
  std::map<std::string, const TypeDesc*> by_name_;
};

// The 20 events, registered in the start-up's order.
EventList event_list();

struct Contract {
  TypeCollection types;
  std::vector<CommandDescriptor> commands;
  std::vector<EventEntry> events;  // name order
};

Contract build_contract();

class EventRegistry {
 public:
  static EventRegistry mount(const std::vector<EventEntry>& events);

  EventRegistry(EventRegistry&& other) noexcept : names_(std::move(other.names_)) {}

  // EventRegistry::name_of()
  //
  // The event name of a payload type, or an error naming the type when it
  // was never registered.
  Result<std::string_view> name_of(const TypeDesc& payload_type) const;

  // EventRegistry::emit()
  //
  // Looks the name up and hands `payload` to the shell under it.
  Result<void> emit(shell::AppHandle& app, const TypeDesc& payload_type, doc::Node payload) const;

  // EventRegistry::emit(app, record)
  //
  // The same for a payload record: the event of its type (the description
  // beside the record, described<Record>()) with the record's JSON.
  template <class Record>
  Result<void> emit(shell::AppHandle& app, const Record& record) const {
    return emit(app, described<Record>(), record.to_json());
  }

  // EventRegistry::application()
  //
  // The application's registry: created on first use, mounted with the
  // contract's events, never changed afterwards. The desktop start-up
  // mounts it before the first command can run; every emitter sends
  // through it (contract::emit()).
  static const EventRegistry& application();

  Result<void> emit_ui_request(shell::AppHandle& app, const features::operator_ui::UiRequestEvent& event) const;
  Result<void> emit_initialization_status(shell::AppHandle& app,
                                          const execution::commands::InitializationStatusEvent& event) const;

 private:
  EventRegistry() = default;

  mutable std::shared_mutex mutex_;
  std::map<uint64_t, std::string> names_;
};

// emit()
//
// Sends `record` to the front end as the event of its payload type, through
// the application's registry. The error is the shell's; emitters log or
// drop it.
template <class Record>
Result<void> emit(shell::AppHandle& app, const Record& record) {
  return EventRegistry::application().emit(app, record);
}

}  // namespace zr::contract

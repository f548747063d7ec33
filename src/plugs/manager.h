// File: plugs/manager.h
//
// ResourceManager keeps the plug resources of one run: the plug processes
// (through the PlugServiceManager it creates and shares), the plug
// instances that exist, the scope of every plug of the procedure, one
// allocation record per allocation a job made, and how many running phases
// use each instance. It creates instances per scope (with plug status
// events), hands a job's ports to the job, and tears instances down per
// scope in order (Cleanup, Shutdown) or all of them by force (a kill).
//
// Instances are keyed by (plug key, slot) (plugs/instance_key.h): a
// tear-down of slot "a" touches exactly the instances whose slot is "a",
// never slot "b_a"'s nor an all-slots plug whose key ends in "_a". Events
// and log lines show the instance key's text.
//
// A job's plug ports: a plug of scope all (plug_scopes maps it to false) is
// its all-slots instance; any other plug is the job's slot's instance. A
// shared job (no slot) gets the ports of the all-slots plugs it lists and
// none for per-slot plugs, which have no instance outside a slot.
//
// Free pools: plug key -> the instance keys free to be taken. Nothing in a
// run fills them (set_free_pool() does), so a plug without a pool is never
// refused; allocation is all or nothing over whatever pools exist.
//
// Locks: one mutex over all tables, held only for look-ups and updates,
// never while a plug starts, is called, stopped or killed or an event is
// emitted. So a plug that hangs in its start or stop never blocks an
// allocation, a release, a status test, a kill of the run
// (force_destroy_all_plugs) or the tear-down of other plugs. Callers need
// no lock of their own around the manager; an orchestrator's reader-writer
// lock over it must never be needed by a release or a kill.
//
// Ownership: one per run in a std::shared_ptr, shared by the orchestrator,
// the job tasks and the allocation guards (plugs/guard.h). When the last
// holder lets go, the plug service manager goes too and kills every plug
// process still recorded. Thread: every member may be called from any
// thread at once; the ones that start or stop plugs block their caller.
//
// Example:
//   auto rm = std::make_shared<ResourceManager>(procedure_dir, PlugServiceOptions{.run_secret = secret});
//   rm->set_plug_scopes({{"psu", true}, {"dmm", false}});
//   TRY(rm->create_procedure_plugs(configs, names, app));   // dmm
//   TRY(rm->create_slot_plugs("a", configs, names, app));   // psu_a
//   PlugPorts ports = TRY(rm->start_plug_services_for_slot(job_id, configs, "a"));
//   ...
//   (void)rm->destroy_each_scope_plugs("a", app);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/uuid.h"
#include "doc/node.h"
#include "plugs/instance_key.h"
#include "plugs/plug_service.h"
#include "shell/app_handle.h"

namespace zr::plugs {

// PlugConfigs: plug key -> the plug's configuration ({"file", "class"}).
using PlugConfigs = std::map<std::string, doc::Node>;
// PlugPorts: plug key -> the loopback port of the instance a job uses.
using PlugPorts = std::map<std::string, uint16_t>;

// PlugInstance: one running plug instance.
struct PlugInstance {
  std::optional<std::string> slot_id;  // absent for the all-slots instance
  uint64_t ref_count = 0;              // running phases that use it; only logged
  uint16_t port = 0;
  bool operator==(const PlugInstance&) const = default;
};

// ResourceAllocation: one allocation a job made.
struct ResourceAllocation {
  std::map<std::string, InstanceKey> allocated_plugs;  // taken from the free pools
  PlugPorts plug_ports;                                // set by start_plug_services_for_slot
  Uuid job_id;
  bool operator==(const ResourceAllocation&) const = default;
};

class ResourceManager {
 public:
  // ResourceManager::ResourceManager()
  //
  // Empty tables and a new PlugServiceManager for `procedure_dir`. Starts
  // nothing; cannot fail.
  explicit ResourceManager(std::filesystem::path procedure_dir, PlugServiceOptions options = {});
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

  // set_plug_scopes()
  //
  // Replaces the scope table: plug key -> true for scope "each".
  void set_plug_scopes(std::map<std::string, bool> scopes);

  // create_procedure_plugs() / create_slot_plugs()
  //
  // Starts, one after another in key order, the plugs of `configs` of the
  // scope being created (all: mapped to false; each: any other) that have no
  // instance yet, and records each once it is ready. Around every start:
  // Initializing (named by its display name, else its plug key), then
  // Active or Error (named by its plug key), stage setup. The first failing
  // start ends the call with its error text; the instances made before it
  // stay. Logs "Created all-slots plug {} on port {}" (plug key) or
  // "Created slot-level plug {} on port {}" (instance key).
  [[nodiscard]] Result<void> create_procedure_plugs(const PlugConfigs& configs,
                                                    const std::map<std::string, std::string>& display_names,
                                                    shell::AppHandle* app);
  [[nodiscard]] Result<void> create_slot_plugs(std::string slot_id, const PlugConfigs& configs,
                                               const std::map<std::string, std::string>& display_names,
                                               shell::AppHandle* app);

  // start_procedure_plugs_ahead() / start_slot_plugs_ahead()
  //
  // Starts ahead (PlugServiceManager::start_ahead()), all at once and
  // silently, the processes that create_procedure_plugs() /
  // create_slot_plugs() with the same configurations and names will take
  // over: the plugs of the scope (by the scope table) without an instance
  // yet, each with `interpreter`. Returns at once. What no set-up takes
  // over ends with the plug service manager's discard_held_starts(), a
  // kill or the manager.
  void start_procedure_plugs_ahead(const PlugConfigs& configs, const std::map<std::string, std::string>& display_names,
                                   const std::string& interpreter, shell::AppHandle* app, std::stop_token stop = {});
  void start_slot_plugs_ahead(const std::string& slot_id, const PlugConfigs& configs,
                              const std::map<std::string, std::string>& display_names, const std::string& interpreter,
                              shell::AppHandle* app, std::stop_token stop = {});

  // add_manual_plug()
  //
  // Marks an instance as started by hand outside a run (stage manual), so
  // teardown_manual_plugs() stops it. Nothing in a run calls it.
  void add_manual_plug(InstanceKey key);
  // teardown_manual_plugs()
  //
  // stop_manual_plug() for every manual plug, each announced by the warning
  // "Cleaning up manually-started plug '{}' before procedure run"; errors
  // are passed over.
  void teardown_manual_plugs(shell::AppHandle* app);
  // stop_manual_plug()
  //
  // Destructing, the stop of its process (when it has an instance), then
  // Idle (Error when its Cleanup failed), stage manual, scope all. Errors
  // "Plug '{}' is not a manually-started plug" and the stop's text (the
  // plug then stays marked manual and gets no further event).
  [[nodiscard]] Result<void> stop_manual_plug(const InstanceKey& key, shell::AppHandle* app);

  // allocate_resources()
  //
  // For each plug key in order: no pool, passed over; an empty pool, every
  // instance taken so far goes back and the call fails with "No available
  // instances of {}" (no record); else the pool's first instance is taken.
  // Appends the record and returns a copy.
  [[nodiscard]] Result<ResourceAllocation> allocate_resources(const Uuid& job_id,
                                                              const std::vector<std::string>& plug_keys);
  // can_allocate_resources()
  //
  // False when one of the keys has a pool that is empty.
  bool can_allocate_resources(const std::vector<std::string>& plug_keys) const;
  // release_resources()
  //
  // Removes the job's first record and puts its instances back into their
  // pools (dropped when the pool is gone). Error "No allocation found for
  // job {}".
  [[nodiscard]] Result<void> release_resources(const Uuid& job_id);
  // release_all_resources()
  //
  // release_resources() until the job has no record left; returns how many
  // were released. What an attempt's guard does when the attempt ends.
  size_t release_all_resources(const Uuid& job_id);

  // start_plug_services_for_slot()
  //
  // The ports of the instances a job uses (keys of `configs`; see the file
  // comment), each instance's ref_count raised by one (debug "Phase using
  // plug {} (ref_count: {})"), all-slots plug keys noted as in use, and the
  // ports stored in the job's first record. Error "Plug {} should have been
  // created at scope boundary but doesn't exist" (instance key); counts
  // raised before it stay raised, the record keeps its ports.
  [[nodiscard]] Result<PlugPorts> start_plug_services_for_slot(const Uuid& job_id, const PlugConfigs& configs,
                                                               const std::optional<std::string>& slot_id);
  // stop_plug_services_for_slot()
  //
  // For the plugs in the job's first record's ports: the same instances'
  // ref_count lowered by one (never below zero; debug "Phase done using plug
  // {} (ref_count: {})"). Nothing when the job has no record.
  void stop_plug_services_for_slot(const Uuid& job_id, const std::optional<std::string>& slot_id);

  // Whether an all-slots instance, or an instance of `slot_id`, exists.
  bool has_all_scope_plugs() const;
  bool has_each_scope_plugs(std::string_view slot_id) const;

  // destroy_all_scope_plugs() / destroy_each_scope_plugs()
  //
  // Stops the all-slots instances (or those of `slot_id`) one after
  // another, each forgotten first: Destructing, stop_plug_service(), the
  // info line "Destroyed all-slots plug {}" / "Destroyed slot-level plug
  // {}", then Idle, or Error when its Cleanup failed (stage teardown). A
  // failed stop logs "Failed to stop plug service {}: {}" and goes on.
  // Always succeeds.
  [[nodiscard]] Result<void> destroy_all_scope_plugs(shell::AppHandle* app);
  [[nodiscard]] Result<void> destroy_each_scope_plugs(std::string_view slot_id, shell::AppHandle* app);

  // force_destroy_all_plugs()
  //
  // The kill: cuts short every plug start and stop in progress, then for
  // each instance (info "Force destroying {} plug instances" first): forgets
  // it, kills its process group without a call to the plug ("Failed to
  // force kill plug service {}: {}" on failure), "Force destroyed plug {}",
  // Skipped (stage teardown). Plug processes recorded without an instance
  // are killed too. Always succeeds.
  [[nodiscard]] Result<void> force_destroy_all_plugs(shell::AppHandle* app);

  const std::shared_ptr<PlugServiceManager>& plug_service_manager() const { return plug_service_manager_; }

  // set_free_pool()
  //
  // Replaces the pool of `plug_key` (see the file comment).
  void set_free_pool(std::string plug_key, std::set<InstanceKey> instances);

  // Copies of the tables, for tests and diagnostics.
  std::map<InstanceKey, PlugInstance> plug_instances() const;
  std::vector<ResourceAllocation> allocations() const;
  std::map<std::string, std::set<InstanceKey>> free_pools() const;
  std::map<std::string, bool> plug_scopes() const;
  std::set<InstanceKey> manual_plugs() const;
  // The plug keys of all-slots plugs a phase has used.
  std::set<std::string> all_slots_plugs_in_use() const;

 private:
  enum class Target : uint8_t { All, Each };

  Result<void> create_scope_plugs(Target target, const std::optional<std::string>& slot_id,
                                  const PlugConfigs& configs, const std::map<std::string, std::string>& display_names,
                                  shell::AppHandle* app);
  // The instance keys, plug keys, display names and configurations that
  // create_scope_plugs() would start now, in the same order.
  struct ScopeStart {
    InstanceKey key;
    std::string display_name;
    const doc::Node* config;
  };
  std::vector<ScopeStart> scope_starts(Target target, const std::optional<std::string>& slot_id,
                                       const PlugConfigs& configs,
                                       const std::map<std::string, std::string>& display_names) const;
  void start_scope_plugs_ahead(Target target, const std::optional<std::string>& slot_id, const PlugConfigs& configs,
                               const std::map<std::string, std::string>& display_names,
                               const std::string& interpreter, shell::AppHandle* app, std::stop_token stop);
  void destroy_instances(const std::vector<InstanceKey>& keys, shell::AppHandle* app);
  // The instance a job with `slot_id` uses for `plug_key`, or nullopt (a
  // per-slot plug of a shared job). REQUIRES: mu_ held.
  std::optional<InstanceKey> instance_for_job_locked(const std::string& plug_key,
                                                     const std::optional<std::string>& slot_id) const;
  // Removes `key` from the instances; false when it was not there.
  bool take_instance(const InstanceKey& key, PlugInstance* removed = nullptr);

  mutable std::mutex mu_;
  std::map<std::string, std::set<InstanceKey>> free_pools_;
  std::vector<ResourceAllocation> allocations_;
  const std::shared_ptr<PlugServiceManager> plug_service_manager_;
  std::map<InstanceKey, PlugInstance> plug_instances_;
  std::map<std::string, bool> plug_scopes_;
  std::set<InstanceKey> manual_plugs_;
  std::set<std::string> all_slots_plugs_in_use_;
};

}  // namespace zr::plugs

/*
 * Keeps the tables behind a run's plugs and drives the plug service manager from them. Creating a
 * scope lists the instances it still lacks, starts each process and records its port; starting
 * ahead uses the same list but records nothing. Jobs then fetch ports from the recorded instances,
 * so a scope must be created before a phase asks for its plugs. Tear-down copies the matching keys
 * and claims each instance by removing it before its process is stopped. Process calls and events
 * run outside the mutex, so the tables can change between two steps and each step looks its key up
 * again.
 */
#include "plugs/manager.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "plugs/log_targets.h"
#include "plugs/plug_status.h"

namespace zr::plugs {

using execution::events::PlugScope;
using execution::events::PlugStage;
using execution::events::PlugStatusValue;

namespace {

PlugScope scope_of(const InstanceKey& key) { return key.is_shared() ? PlugScope::All : PlugScope::Each; }

// The name a tear-down event shows: the instance key for an all-slots
// instance, the plug key for a slot's.
std::string teardown_name(const InstanceKey& key) { return key.is_shared() ? key.text() : key.plug_key; }

}  // namespace

ResourceManager::ResourceManager(std::filesystem::path procedure_dir, PlugServiceOptions options)
    : plug_service_manager_(std::make_shared<PlugServiceManager>(std::move(procedure_dir), std::move(options))) {}

// Instances that already exist keep the key they were created with. Lookups for a job and for a
// new scope consult this table each time, so it has to be set before plugs are created and left
// alone while they are in use.
void ResourceManager::set_plug_scopes(std::map<std::string, bool> scopes) {
  std::lock_guard lock(mu_);
  plug_scopes_ = std::move(scopes);
}

// --- instances -------------------------------------------------------------

Result<void> ResourceManager::create_procedure_plugs(const PlugConfigs& configs,
                                                     const std::map<std::string, std::string>& display_names,
                                                     shell::AppHandle* app) {
  return create_scope_plugs(Target::All, std::nullopt, configs, display_names, app);
}

Result<void> ResourceManager::create_slot_plugs(std::string slot_id, const PlugConfigs& configs,
                                                const std::map<std::string, std::string>& display_names,
                                                shell::AppHandle* app) {
  return create_scope_plugs(Target::Each, std::move(slot_id), configs, display_names, app);
}

// Selects by scope first, then drops what already exists. With scopes {psu: true, dmm: false} and
// configs for dmm, fan and psu, Target::All yields dmm, while Target::Each yields fan and psu,
// since a plug missing from the table counts as per-slot. The result follows the key order of the
// configs map.
std::vector<ResourceManager::ScopeStart> ResourceManager::scope_starts(
    Target target, const std::optional<std::string>& slot_id, const PlugConfigs& configs,
    const std::map<std::string, std::string>& display_names) const {
  std::vector<ScopeStart> starts;
  std::lock_guard lock(mu_);
  for (const auto& [plug_key, config] : configs) {
    auto s = plug_scopes_.find(plug_key);
    const Target plug_target = s != plug_scopes_.end() && !s->second ? Target::All : Target::Each;
    if (plug_target != target) continue;
    // The slot id is dereferenced for Target::Each alone, so callers with that target must pass
    // one.
    InstanceKey key = target == Target::All ? InstanceKey::all(plug_key) : InstanceKey::each(plug_key, *slot_id);
    // Skipping existing instances lets a create call be repeated after a failed start: the ones
    // already running are left as they are.
    if (plug_instances_.contains(key)) continue;
    auto name = display_names.find(plug_key);
    // The entry points into the caller's configs map rather than copying the node, so that map
    // must outlive the list.
    starts.push_back(ScopeStart{std::move(key), name != display_names.end() ? name->second : plug_key, &config});
  }
  return starts;
}

void ResourceManager::start_procedure_plugs_ahead(const PlugConfigs& configs,
                                                  const std::map<std::string, std::string>& display_names,
                                                  const std::string& interpreter, shell::AppHandle* app,
                                                  std::stop_token stop) {
  start_scope_plugs_ahead(Target::All, std::nullopt, configs, display_names, interpreter, app, std::move(stop));
}

void ResourceManager::start_slot_plugs_ahead(const std::string& slot_id, const PlugConfigs& configs,
                                             const std::map<std::string, std::string>& display_names,
                                             const std::string& interpreter, shell::AppHandle* app,
                                             std::stop_token stop) {
  start_scope_plugs_ahead(Target::Each, slot_id, configs, display_names, interpreter, app, std::move(stop));
}

void ResourceManager::start_scope_plugs_ahead(Target target, const std::optional<std::string>& slot_id,
                                              const PlugConfigs& configs,
                                              const std::map<std::string, std::string>& display_names,
                                              const std::string& interpreter, shell::AppHandle* app,
                                              std::stop_token stop) {
  // scope_starts() has released the mutex by the time the loop runs. Nothing is recorded as an
  // instance here, so a later create call still lists the same keys and goes through
  // start_plug_service() for them.
  for (const ScopeStart& start : scope_starts(target, slot_id, configs, display_names))
    plug_service_manager_->start_ahead(start.key, start.display_name, *start.config, interpreter, app, stop);
}

Result<void> ResourceManager::create_scope_plugs(Target target, const std::optional<std::string>& slot_id,
                                                 const PlugConfigs& configs,
                                                 const std::map<std::string, std::string>& display_names,
                                                 shell::AppHandle* app) {
  const PlugScope scope = target == Target::All ? PlugScope::All : PlugScope::Each;
  for (const ScopeStart& start : scope_starts(target, slot_id, configs, display_names)) {
    const InstanceKey& key = start.key;
    const std::string& plug_key = key.plug_key;
    const std::string& display_name = start.display_name;
    const doc::Node& config = *start.config;
    const std::string instance = key.text();

    emit_plug_status(app, instance, display_name, scope, key.slot_id, PlugStage::Setup,
                     PlugStatusValue::Initializing);
    // The mutex is free during the start, which may take long. Until the block below records the
    // instance, only the plug service manager knows the process; force_destroy_all_plugs() makes a
    // second pass over its keys for that gap.
    Result<uint16_t> port = plug_service_manager_->start_plug_service(key, display_name, config, app);
    if (!port) {
      emit_plug_status(app, instance, plug_key, scope, key.slot_id, PlugStage::Setup, PlugStatusValue::Error);
      return std::unexpected(port.error());
    }
    {
      // Recorded before Active is emitted, so whoever reacts to the event finds the instance in
      // the table.
      std::lock_guard lock(mu_);
      plug_instances_[key] = PlugInstance{key.slot_id, 0, *port};
    }
    if (target == Target::All) {
      ZR_LOG(Info, kManagerTarget, "Created all-slots plug {} on port {}", plug_key, *port);
    } else {
      ZR_LOG(Info, kManagerTarget, "Created slot-level plug {} on port {}", instance, *port);
    }
    emit_plug_status(app, instance, plug_key, scope, key.slot_id, PlugStage::Setup, PlugStatusValue::Active);
  }
  return {};
}

void ResourceManager::add_manual_plug(InstanceKey key) {
  std::lock_guard lock(mu_);
  manual_plugs_.insert(std::move(key));
}

void ResourceManager::teardown_manual_plugs(shell::AppHandle* app) {
  // manual_plugs() returns a copy, which matters because stop_manual_plug() erases from the set
  // during this loop. It also takes the mutex itself, so the lock must not be held here.
  for (const InstanceKey& key : manual_plugs()) {
    ZR_LOG(Warn, kManagerTarget, "Cleaning up manually-started plug '{}' before procedure run", key.text());
    (void)stop_manual_plug(key, app);
  }
}

Result<void> ResourceManager::stop_manual_plug(const InstanceKey& key, shell::AppHandle* app) {
  const std::string instance = key.text();
  bool had_instance = false;
  {
    std::lock_guard lock(mu_);
    if (!manual_plugs_.contains(key)) {
      return std::unexpected(fmt::format("Plug '{}' is not a manually-started plug", instance));
    }
    // The instance goes before its process is stopped, so no job is handed the port of a plug that
    // is shutting down. The manual mark stays until the stop has succeeded.
    had_instance = plug_instances_.erase(key) > 0;
  }
  emit_plug_status(app, instance, instance, PlugScope::All, std::nullopt, PlugStage::Manual,
                   PlugStatusValue::Destructing);
  PlugStatusValue end = PlugStatusValue::Idle;
  if (had_instance) {
    // TRY leaves the function when the stop itself fails, skipping the final event and the erase
    // of the mark. A cleanup error inside a successful report does not: the plug is gone, and just
    // the final status changes to Error.
    PlugStopReport report = TRY(plug_service_manager_->stop_plug_service(key));
    ZR_LOG(Debug, kManagerTarget, "Stopped manual plug '{}'", instance);
    if (report.cleanup_error) end = PlugStatusValue::Error;
  }
  {
    std::lock_guard lock(mu_);
    manual_plugs_.erase(key);
  }
  emit_plug_status(app, instance, instance, PlugScope::All, std::nullopt, PlugStage::Manual, end);
  return {};
}

// --- allocation ------------------------------------------------------------

Result<ResourceAllocation> ResourceManager::allocate_resources(const Uuid& job_id,
                                                               const std::vector<std::string>& plug_keys) {
  // Held for the whole call, so other threads never see a half-made allocation or the instances it
  // is about to put back.
  std::lock_guard lock(mu_);
  ResourceAllocation record{{}, {}, job_id};
  for (const std::string& plug_key : plug_keys) {
    auto pool = free_pools_.find(plug_key);
    // A key listed twice takes one instance.
    if (pool == free_pools_.end() || record.allocated_plugs.contains(plug_key)) continue;
    // Undoes the instances taken so far before failing. With pools psu {psu_a} and dmm {}, a
    // request for psu and dmm takes psu_a, finds dmm empty, and returns psu_a to its pool. The
    // record is a local that was not yet appended, so nothing else needs undoing.
    if (pool->second.empty()) {
      for (const auto& [taken_plug, taken] : record.allocated_plugs) {
        if (auto back = free_pools_.find(taken_plug); back != free_pools_.end()) back->second.insert(taken);
      }
      return std::unexpected(fmt::format("No available instances of {}", plug_key));
    }
    // The set is ordered by plug key, then slot, with an absent slot first, so the choice is
    // repeatable. The key must be copied before the erase below destroys it.
    record.allocated_plugs.emplace(plug_key, *pool->second.begin());
    pool->second.erase(pool->second.begin());
  }
  // Appended even when no pool was touched, and without looking for an earlier record of the job.
  // A job may so hold several records, and searches from the front find its oldest one.
  allocations_.push_back(record);
  return record;
}

bool ResourceManager::can_allocate_resources(const std::vector<std::string>& plug_keys) const {
  std::lock_guard lock(mu_);
  // A key without a pool does not block, matching allocate_resources(), and an empty list gives
  // true. The answer holds just for the moment of the call: another thread may take the last
  // instance before the caller allocates.
  return std::none_of(plug_keys.begin(), plug_keys.end(), [&](const std::string& k) {
    auto pool = free_pools_.find(k);
    return pool != free_pools_.end() && pool->second.empty();
  });
}

Result<void> ResourceManager::release_resources(const Uuid& job_id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(allocations_.begin(), allocations_.end(),
                         [&](const ResourceAllocation& a) { return a.job_id == job_id; });
  if (it == allocations_.end()) {
    return std::unexpected(fmt::format("No allocation found for job {}", job_id.to_string()));
  }
  // The instances go back before the record is erased, because erasing it would destroy the map
  // being walked.
  for (const auto& [plug_key, instance] : it->allocated_plugs) {
    if (auto pool = free_pools_.find(plug_key); pool != free_pools_.end()) pool->second.insert(instance);
  }
  allocations_.erase(it);
  return {};
}

// Each round takes the mutex anew, since release_resources() locks it and the mutex is not
// recursive. The loop ends on the error for a job without a record, which is the expected end and
// not a failure; a job that had none gives 0.
size_t ResourceManager::release_all_resources(const Uuid& job_id) {
  size_t released = 0;
  while (release_resources(job_id)) ++released;
  return released;
}

// The scope table decides first, so a job in slot "a" still gets the shared instance of an
// all-slots plug. With scopes {dmm: false}, dmm in slot "a" gives the key dmm without a slot, and
// psu gives psu with slot "a".
std::optional<InstanceKey> ResourceManager::instance_for_job_locked(const std::string& plug_key,
                                                                    const std::optional<std::string>& slot_id) const {
  auto s = plug_scopes_.find(plug_key);
  if (s != plug_scopes_.end() && !s->second) return InstanceKey::all(plug_key);
  if (!slot_id) return std::nullopt;
  return InstanceKey::each(plug_key, *slot_id);
}

Result<PlugPorts> ResourceManager::start_plug_services_for_slot(const Uuid& job_id, const PlugConfigs& configs,
                                                                const std::optional<std::string>& slot_id) {
  std::lock_guard lock(mu_);
  PlugPorts ports;
  for (const auto& [plug_key, config] : configs) {
    std::optional<InstanceKey> key = instance_for_job_locked(plug_key, slot_id);
    // A job without a slot passes over per-slot plugs, so they are simply absent from the returned
    // ports and do not cause an error.
    if (!key) continue;
    auto it = plug_instances_.find(*key);
    if (it == plug_instances_.end()) {
      return std::unexpected(
          fmt::format("Plug {} should have been created at scope boundary but doesn't exist", key->text()));
    }
    ++it->second.ref_count;
    ports[plug_key] = it->second.port;
    if (key->is_shared()) all_slots_plugs_in_use_.insert(plug_key);
    ZR_LOG(Debug, kManagerTarget, "Phase using plug {} (ref_count: {})", key->text(), it->second.ref_count);
  }
  auto record = std::find_if(allocations_.begin(), allocations_.end(),
                             [&](const ResourceAllocation& a) { return a.job_id == job_id; });
  // This search and the one in stop_plug_services_for_slot() both pick the job's oldest record, so
  // the ports stored here are the ones counted down there. The new ports replace what that record
  // held. A job without a record still gets its ports returned.
  if (record != allocations_.end()) record->plug_ports = ports;
  return ports;
}

// Walks the stored ports rather than the configs, so plugs that start passed over are not counted
// down. The slot must be the one given at the start, because the record holds plug keys and the
// instance key is worked out again from both.
void ResourceManager::stop_plug_services_for_slot(const Uuid& job_id, const std::optional<std::string>& slot_id) {
  std::lock_guard lock(mu_);
  auto record = std::find_if(allocations_.begin(), allocations_.end(),
                             [&](const ResourceAllocation& a) { return a.job_id == job_id; });
  if (record == allocations_.end()) return;
  for (const auto& [plug_key, port] : record->plug_ports) {
    std::optional<InstanceKey> key = instance_for_job_locked(plug_key, slot_id);
    if (!key) continue;
    auto it = plug_instances_.find(*key);
    // The instance may have been torn down while the phase ran; its count went with it.
    if (it == plug_instances_.end()) continue;
    // The count is unsigned, so lowering it from zero would wrap to a huge number. Zero can occur
    // here when the instance was destroyed and created again during the phase, as a new one starts
    // at 0.
    if (it->second.ref_count > 0) --it->second.ref_count;
    ZR_LOG(Debug, kManagerTarget, "Phase done using plug {} (ref_count: {})", key->text(), it->second.ref_count);
  }
}

// --- tear-down -------------------------------------------------------------

bool ResourceManager::has_all_scope_plugs() const {
  std::lock_guard lock(mu_);
  return std::any_of(plug_instances_.begin(), plug_instances_.end(),
                     [](const auto& entry) { return entry.first.is_shared(); });
}

bool ResourceManager::has_each_scope_plugs(std::string_view slot_id) const {
  std::lock_guard lock(mu_);
  // An absent slot compares unequal to any slot id, so all-slots instances do not match.
  return std::any_of(plug_instances_.begin(), plug_instances_.end(),
                     [&](const auto& entry) { return entry.first.slot_id == slot_id; });
}

// Find and erase happen under one lock, which makes this the claim on an instance: when two
// tear-downs copied the same key, one gets true and goes on to stop the process, the other gets
// false and skips it.
bool ResourceManager::take_instance(const InstanceKey& key, PlugInstance* removed) {
  std::lock_guard lock(mu_);
  auto it = plug_instances_.find(key);
  if (it == plug_instances_.end()) return false;
  if (removed) *removed = it->second;
  plug_instances_.erase(it);
  return true;
}

void ResourceManager::destroy_instances(const std::vector<InstanceKey>& keys, shell::AppHandle* app) {
  for (const InstanceKey& key : keys) {
    if (!take_instance(key)) continue;
    const std::string instance = key.text();
    const std::string name = teardown_name(key);
    emit_plug_status(app, instance, name, scope_of(key), key.slot_id, PlugStage::Teardown,
                     PlugStatusValue::Destructing);
    PlugStatusValue end = PlugStatusValue::Idle;
    // A stop that fails leaves the final status at Idle and is reported by the warning alone;
    // Error is used for a cleanup error in the report. Either way the loop goes on, so one bad
    // plug does not keep the rest running.
    Result<PlugStopReport> stopped = plug_service_manager_->stop_plug_service(key);
    if (!stopped) {
      ZR_LOG(Warn, kManagerTarget, "Failed to stop plug service {}: {}", instance, stopped.error());
    } else if (stopped->cleanup_error) {
      end = PlugStatusValue::Error;
    }
    if (key.is_shared()) {
      ZR_LOG(Info, kManagerTarget, "Destroyed all-slots plug {}", instance);
    } else {
      ZR_LOG(Info, kManagerTarget, "Destroyed slot-level plug {}", instance);
    }
    emit_plug_status(app, instance, name, scope_of(key), key.slot_id, PlugStage::Teardown, end);
  }
}

Result<void> ResourceManager::destroy_all_scope_plugs(shell::AppHandle* app) {
  std::vector<InstanceKey> keys;
  {
    // Keys are copied under the lock and worked on after it is released, because
    // destroy_instances() locks the same mutex and erases from the map being walked here.
    std::lock_guard lock(mu_);
    for (const auto& [key, instance] : plug_instances_)
      if (key.is_shared()) keys.push_back(key);
  }
  destroy_instances(keys, app);
  return {};
}

Result<void> ResourceManager::destroy_each_scope_plugs(std::string_view slot_id, shell::AppHandle* app) {
  std::vector<InstanceKey> keys;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, instance] : plug_instances_)
      if (key.slot_id == slot_id) keys.push_back(key);
  }
  destroy_instances(keys, app);
  return {};
}

Result<void> ResourceManager::force_destroy_all_plugs(shell::AppHandle* app) {
  // First, so no start or stop in progress holds a plug alive meanwhile.
  plug_service_manager_->cancel_in_flight();
  std::vector<InstanceKey> keys;
  {
    // Copied after the cancel, so an instance recorded in the meantime is included. One recorded
    // later still is reached through the service keys below.
    std::lock_guard lock(mu_);
    for (const auto& [key, instance] : plug_instances_) keys.push_back(key);
  }
  ZR_LOG(Info, kManagerTarget, "Force destroying {} plug instances", keys.size());
  for (const InstanceKey& key : keys) {
    // An ordinary tear-down may already have claimed this instance; it then sends the closing
    // events itself, and a process still known to the service manager is met again in the second
    // pass.
    if (!take_instance(key)) continue;
    const std::string instance = key.text();
    if (Result<void> killed = plug_service_manager_->force_kill_plug_service(key); !killed) {
      ZR_LOG(Warn, kManagerTarget, "Failed to force kill plug service {}: {}", instance, killed.error());
    }
    ZR_LOG(Info, kManagerTarget, "Force destroyed plug {}", instance);
    emit_plug_status(app, instance, teardown_name(key), scope_of(key), key.slot_id, PlugStage::Teardown,
                     PlugStatusValue::Skipped);
  }
  // A plug that became ready while the kill came, before it was recorded as
  // an instance, dies as well, and so does one started ahead.
  for (const InstanceKey& key : plug_service_manager_->service_keys()) {
    // These processes have no instance entry to claim, so no tear-down event is sent and only a
    // failed kill is logged.
    if (Result<void> killed = plug_service_manager_->force_kill_plug_service(key); !killed) {
      ZR_LOG(Warn, kManagerTarget, "Failed to force kill plug service {}: {}", key.text(), killed.error());
    }
  }
  plug_service_manager_->discard_held_starts(false);
  return {};
}

// --- tables ----------------------------------------------------------------

void ResourceManager::set_free_pool(std::string plug_key, std::set<InstanceKey> instances) {
  // Instances already taken from the old pool are not tracked here. If psu_a is out while the pool
  // is replaced by {psu_b}, its later release inserts it into the new pool, giving {psu_a, psu_b}.
  std::lock_guard lock(mu_);
  free_pools_[std::move(plug_key)] = std::move(instances);
}

std::map<InstanceKey, PlugInstance> ResourceManager::plug_instances() const {
  // The copy is made before the lock is released, so the caller can walk it freely, but it does
  // not follow later changes.
  std::lock_guard lock(mu_);
  return plug_instances_;
}

std::vector<ResourceAllocation> ResourceManager::allocations() const {
  std::lock_guard lock(mu_);
  return allocations_;
}

std::map<std::string, std::set<InstanceKey>> ResourceManager::free_pools() const {
  std::lock_guard lock(mu_);
  return free_pools_;
}

std::map<std::string, bool> ResourceManager::plug_scopes() const {
  std::lock_guard lock(mu_);
  return plug_scopes_;
}

std::set<InstanceKey> ResourceManager::manual_plugs() const {
  std::lock_guard lock(mu_);
  return manual_plugs_;
}

std::set<std::string> ResourceManager::all_slots_plugs_in_use() const {
  // Keys are added when a job fetches ports and are not removed when the phase ends or the plug is
  // destroyed, so this tells what has been used, not what is in use now.
  std::lock_guard lock(mu_);
  return all_slots_plugs_in_use_;
}

}  // namespace zr::plugs

#include "execution/orchestrator/completion/attachment_collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_dir.h"

namespace zr::execution::orchestrator::completion {
namespace {

// Writers for slots "A" and "B" with their reports started in `dir`.
void start_writers(reports::ReportWriters& w, const test::TempDir& dir) {
  procedure::schema::ProcedureDefinition procedure;
  procedure.name = "P";
  for (const char* slot : {"A", "B"}) {
    Result<reports::ReportManager> m = reports::ReportManager::create(dir.path() / "procedure.yaml");
    EXPECT_TRUE(m) << m.error();
    EXPECT_TRUE(m->start_report(std::string("run-") + slot, "exec", std::string(slot), procedure, std::nullopt));
    w.by_slot.emplace(slot, std::move(*m));
  }
}

std::vector<std::string> bare_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  // Stored names carry an "{8 hex}_" prefix.
  for (const std::string& n : names) out.push_back(n.size() > 9 ? n.substr(9) : "short:" + n);
  return out;
}

TEST(CollectAttachments, SlotWriterOrFirstWriterForASharedJob) {
  test::TempDir dir;
  reports::ReportWriters w;
  start_writers(w, dir);
  const Uuid slot_job = new_uuid_v4();
  const Uuid shared_job = new_uuid_v4();
  ASSERT_TRUE(w.by_slot.at("B").attach_data(slot_job, "x", "scope.png"));
  ASSERT_TRUE(w.by_slot.at("B").attach_data(slot_job, "y", "trace.csv"));
  ASSERT_TRUE(w.by_slot.at("A").attach_data(shared_job, "a", "in-a.txt"));
  ASSERT_TRUE(w.by_slot.at("B").attach_data(shared_job, "b", "in-b.txt"));

  EXPECT_EQ(bare_names(collect_attachments(w, std::string("B"), slot_job)),
            (std::vector<std::string>{"scope.png", "trace.csv"}));
  EXPECT_EQ(collect_attachments(w, std::string("B"), slot_job), w.by_slot.at("B").attachments().at(slot_job));
  // Only the first writer in slot order stands for a shared job.
  EXPECT_EQ(bare_names(collect_attachments(w, std::nullopt, shared_job)), (std::vector<std::string>{"in-a.txt"}));
  // Another slot's entries, an unknown slot, an unknown job, no writers.
  EXPECT_TRUE(collect_attachments(w, std::string("A"), slot_job).empty());
  EXPECT_TRUE(collect_attachments(w, std::string("C"), slot_job).empty());
  EXPECT_TRUE(collect_attachments(w, std::string("B"), new_uuid_v4()).empty());
  reports::ReportWriters none;
  EXPECT_TRUE(collect_attachments(none, std::nullopt, shared_job).empty());
}

}  // namespace
}  // namespace zr::execution::orchestrator::completion

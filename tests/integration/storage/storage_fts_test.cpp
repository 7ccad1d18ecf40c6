// The node full-text index is external-content: it holds no text of its own, so it is only right
// if the triggers and the backfill keep it in step with knowledge_nodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/database.h"
#include "storage_test_helpers.h"
#include "support/temp_home.h"

namespace {

using namespace storage_test;
using ::testing::ElementsAreArray;

// Runs the MATCH with the query text bound as ?1 and returns the matching labels sorted by label,
// so each expected list must also be in label order (for example "Quarterly report" before "Report
// builder").
std::vector<std::string> search(storage::Storage& storage, std::string_view match) {
  return column(storage,
                "SELECT label FROM knowledge_nodes_fts WHERE knowledge_nodes_fts MATCH ?1 ORDER BY label", {match});
}

// FTS5 compares the index with the content table and fails on any difference, duplicates included.
void expect_index_consistent(storage::Storage& storage, std::string_view when) {
  // The insert creates no row. A value equal to the table's own name runs an FTS5 command, here
  // 'integrity-check'. Any mismatch comes back as an error from execute_batch.
  auto checked = storage.conn()->execute_batch(
      "INSERT INTO knowledge_nodes_fts (knowledge_nodes_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_TRUE(checked) << when << ": " << checked.error();
  // The docsize table holds one row per indexed document. Matching counts catch a node that was
  // never indexed or was indexed twice.
  EXPECT_EQ(column(storage, "SELECT count(*) FROM knowledge_nodes_fts_docsize"),
            column(storage, "SELECT count(*) FROM knowledge_nodes"))
      << when;
}

TEST(StorageFullText, TriggersFollowInsertUpdateAndDelete) {
  tavro_test::TempHome home;
  auto storage = open_or_throw(home.path() / "tavro.db");
  struct Step {
    const char* change;
    const char* match;
    std::vector<std::string> expected;
  };
  // The steps run in order and each builds on the rows the previous one left. The frequency step
  // changes no indexed text yet must keep n1 findable under its new label. The node_type:website
  // query shows that node_type is an indexed column.
  const Step steps[] = {
      {"INSERT INTO knowledge_nodes (id, node_type, label, first_seen, last_seen) VALUES "
       "('n1', 'document', 'Quarterly report', 'x', 'x'), ('n2', 'app', 'Report builder', 'x', 'x')",
       "report", {"Quarterly report", "Report builder"}},
      {"UPDATE knowledge_nodes SET label = 'Annual summary' WHERE id = 'n1'", "report", {"Report builder"}},
      {"UPDATE knowledge_nodes SET frequency = frequency + 1 WHERE id = 'n2'", "annual", {"Annual summary"}},
      {"UPDATE knowledge_nodes SET node_type = 'website' WHERE id = 'n2'", "node_type:website", {"Report builder"}},
      {"DELETE FROM knowledge_nodes WHERE id = 'n2'", "report OR website OR builder", {}},
      {"DELETE FROM knowledge_nodes", "annual", {}},
  };
  for (const auto& step : steps) {
    execute(*storage, step.change);
    EXPECT_THAT(search(*storage, step.match), ElementsAreArray(step.expected)) << step.change;
    expect_index_consistent(*storage, step.change);
  }
}

TEST(StorageFullText, NodesFromBeforeTheIndexAreBackfilledOnce) {
  tavro_test::TempHome home;
  const auto file = home.path() / "tavro.db";
  {
    auto storage = open_or_throw(file);
    // Removes the triggers and the index, then inserts nodes straight into knowledge_nodes, so the
    // file holds rows the index has never seen.
    execute(*storage, R"sql(
      DROP TRIGGER knowledge_nodes_ai;
      DROP TRIGGER knowledge_nodes_ad;
      DROP TRIGGER knowledge_nodes_au;
      DROP TABLE knowledge_nodes_fts;
      INSERT INTO knowledge_nodes (id, node_type, label, first_seen, last_seen) VALUES
        ('n1', 'person', 'Ada Lovelace', 'x', 'x'), ('n2', 'topic', 'Analytical engine', 'x', 'x');
    )sql");
  }
  // Each open must find the rows through the index. The consistency check after the second and
  // third opens fails if the backfill adds the same rows again.
  for (int open = 0; open < 3; ++open) {
    auto storage = open_or_throw(file);
    EXPECT_THAT(search(*storage, "ada OR engine"), ElementsAreArray({"Ada Lovelace", "Analytical engine"}));
    expect_index_consistent(*storage, "open " + std::to_string(open));
  }
}

}  // namespace

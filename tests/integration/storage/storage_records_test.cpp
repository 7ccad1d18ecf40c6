// Tasks, notes and transcripts through a real database file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "storage/database.h"
#include "storage_test_helpers.h"
#include "support/temp_home.h"

namespace {

using namespace storage_test;
using storage::Storage;
using task_queue::Task;
using task_queue::TaskStatus;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Fixture: each test gets a fresh temporary home and a Storage opened on a database file inside
// it. Storage is built from home.path(), so home must stay declared before storage.
class StorageRecords : public ::testing::Test {
 protected:
  tavro_test::TempHome home;
  std::shared_ptr<Storage> storage = open_or_throw(home.path() / "tavro.db");
};

// Builds the sample in creation order. It holds a full and a bare task one nanosecond apart, six
// bare tasks one minute apart covering each listed status, and one task whose text carries quotes,
// semicolons, SQL comment marks, non-ASCII characters and an embedded NUL, with a queue position
// above 32 bits and an all-empty diff.
std::vector<Task> sample_tasks() {
  std::vector<Task> tasks;
  tasks.push_back(full_task("00000000-0000-4000-8000-000000000001", at("2026-03-01T10:00:00+00:00")));
  // Created one nanosecond after the first task, so the load order only comes out right if
  // sub-second precision survives storage.
  tasks.push_back(bare_task("00000000-0000-4000-8000-000000000002", at("2026-03-01T10:00:00.000000001+00:00")));
  const TaskStatus statuses[] = {TaskStatus::Queued, TaskStatus::Running, TaskStatus::Done,
                                 TaskStatus::Paused, TaskStatus::Blocked, TaskStatus::Failed};
  for (int i = 0; i < 6; ++i) {
    // Example: i = 2 gives id "status-2", created at 00:02, with status Done.
    Task task = bare_task("status-" + std::to_string(i), at("2026-03-02T00:00:00+00:00") + std::chrono::minutes(i));
    task.status = statuses[i];
    task.status_text = std::string(task_queue::status_name(statuses[i]));
    tasks.push_back(task);
  }
  Task hostile = full_task("it's; DROP TABLE tasks; --", at("2026-03-03T23:59:59.999+00:00"));
  hostile.instruction = "'); DELETE FROM tasks; --";
  hostile.title = "Größe 📈 \"quoted\"";
  // The length argument keeps the NUL and the bytes after it; the C-string constructor would stop
  // at "nul".
  hostile.status_text = std::string("nul\0inside", 10);
  // 1ull << 40 is 1099511627776, too large for a 32-bit read of the column.
  hostile.queue_position = 1ull << 40;
  hostile.color_index = 3;
  // Three empty strings are still a diff, so this task must not load back with no diff.
  hostile.diff = task_queue::TaskDiff{"", "", ""};
  tasks.push_back(hostile);
  return tasks;
}

// The same expectation is run through the single-task and the batch save paths.
TEST_F(StorageRecords, TasksRoundTripOneByOneAndInABatch) {
  const auto tasks = sample_tasks();
  struct Case {
    const char* name;
    std::function<bool(Storage&, const std::vector<Task>&)> save;
  };
  const Case cases[] = {
      {"save_task", [](Storage& s, const std::vector<Task>& all) {
         // all_of stops at the first failed save, so the case fails without writing the rest.
         return std::ranges::all_of(all, [&](const Task& t) { return s.save_task(t); });
       }},
      {"save_tasks", [](Storage& s, const std::vector<Task>& all) { return s.save_tasks(all); }},
  };
  for (const auto& c : cases) {
    // Clears the rows left by the previous case, so both save paths start from an empty table.
    execute(*storage, "DELETE FROM tasks");
    // Saved newest first: loading must still give creation order.
    std::vector<Task> reversed(tasks.rbegin(), tasks.rend());
    ASSERT_TRUE(c.save(*storage, reversed)) << c.name;
    // ElementsAreArray compares whole Task values in order, so every field and the creation
    // ordering must survive the reversed save.
    EXPECT_THAT(storage->load_all_tasks(), ElementsAreArray(tasks)) << c.name;
  }
}

// Reads raw column text rather than loaded values: status as its lowercase name, diff as compact
// JSON with before, after and location, and timestamps as RFC 3339 with an offset.
TEST_F(StorageRecords, TaskColumnsHoldTheStoredForms) {
  const Task task = full_task("11111111-1111-4111-8111-111111111111", at("2026-03-01T10:00:00.25+00:00"));
  ASSERT_TRUE(storage->save_task(task));
  auto rows = query(*storage, "SELECT status, diff, created_at, updated_at FROM tasks");
  ASSERT_EQ(rows.size(), 1u);
  // created_at is written with three fraction digits (.25 becomes .250), while updated_at keeps
  // nine: full_task adds 1.5 s and 123 ns, so 10:00:00.25 becomes 10:00:01.750000123.
  EXPECT_THAT(rows[0], ElementsAre("done", R"({"before":"old","after":"new","location":"slide 2"})",
                                   "2026-03-01T10:00:00.250+00:00", "2026-03-01T10:00:01.750000123+00:00"));
}

// thread_id is set before saving but loads back empty, so it is not part of the saved row.
TEST_F(StorageRecords, ThreadIdIsNotStored) {
  Task task = bare_task("t", at("2026-03-01T10:00:00+00:00"));
  task.thread_id = "thread-1";
  ASSERT_TRUE(storage->save_task(task));
  EXPECT_EQ(storage->load_all_tasks().at(0).thread_id, std::nullopt);
}

// The second save of the same id goes through the batch path. It must replace the row rather than
// add one, so the load yields exactly one task carrying the new status and title.
TEST_F(StorageRecords, SavingAgainUpdatesTheRowInPlace) {
  Task task = bare_task("t", at("2026-03-01T10:00:00+00:00"));
  ASSERT_TRUE(storage->save_task(task));
  task.status = TaskStatus::Done;
  task.title = "Renamed";
  ASSERT_TRUE(storage->save_tasks(std::vector{task}));
  EXPECT_THAT(storage->load_all_tasks(), ElementsAre(task));
}

// Each case inserts one malformed row beside a valid one by raw SQL. Loading must keep the valid
// task and either repair the bad row (check given) or drop it (check empty).
TEST_F(StorageRecords, DamagedTaskRowsAreRepairedOrSkipped) {
  struct Case {
    const char* name;
    const char* insert;
    std::function<void(const Task&)> check;  // empty = the row is skipped
  };
  // True when t lies within the last minute, so a time that loading replaced with the current time
  // is accepted without pinning the clock.
  auto now_ish = [](core::SystemTime t) {
    auto age = std::chrono::system_clock::now() - t;
    return age >= std::chrono::seconds(0) && age < std::chrono::seconds(60);
  };
  // Status matching is case-sensitive: "Done" is treated like "exploded" and loads as Failed. A
  // diff that is not JSON, or lacks a key, loads as no diff. An unparsable or empty timestamp is
  // replaced by the current time. A text or negative queue position, a colour index of 300, a NULL
  // id or a blob title drops the row.
  const Case cases[] = {
      {"unknown status",
       "INSERT INTO tasks (id, instruction, status, created_at, updated_at) VALUES ('bad', 'x', 'exploded', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
       [](const Task& t) { EXPECT_EQ(t.status, TaskStatus::Failed); }},
      {"status in the wrong case",
       "INSERT INTO tasks (id, instruction, status, created_at, updated_at) VALUES ('bad', 'x', 'Done', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
       [](const Task& t) { EXPECT_EQ(t.status, TaskStatus::Failed); }},
      {"diff that is not JSON",
       "INSERT INTO tasks (id, instruction, diff, created_at, updated_at) VALUES ('bad', 'x', 'before->after', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
       [](const Task& t) { EXPECT_EQ(t.diff, std::nullopt); }},
      {"diff missing keys",
       "INSERT INTO tasks (id, instruction, diff, created_at, updated_at) VALUES ('bad', 'x', '{\"before\":\"a\"}', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
       [](const Task& t) { EXPECT_EQ(t.diff, std::nullopt); }},
      {"created_at not RFC 3339",
       "INSERT INTO tasks (id, instruction, created_at, updated_at) VALUES ('bad', 'x', 'yesterday', '2026-01-01T00:00:00+02:00')",
       [&](const Task& t) {
         // 'yesterday' does not parse, so created_at becomes the current time. updated_at still
         // parses, and midnight at +02:00 normalises to 22:00 UTC on the previous day.
         EXPECT_TRUE(now_ish(t.created_at));
         EXPECT_EQ(t.updated_at, at("2025-12-31T22:00:00Z"));
       }},
      {"updated_at empty",
       "INSERT INTO tasks (id, instruction, created_at, updated_at) VALUES ('bad', 'x', '2026-01-01T00:00:00Z', '')",
       [&](const Task& t) { EXPECT_TRUE(now_ish(t.updated_at)); }},
      {"queue position that is text",
       "INSERT INTO tasks (id, instruction, queue_position, created_at, updated_at) VALUES ('bad', 'x', 'first', 'a', 'a')",
       nullptr},
      {"negative queue position",
       "INSERT INTO tasks (id, instruction, queue_position, created_at, updated_at) VALUES ('bad', 'x', -1, 'a', 'a')",
       nullptr},
      {"colour out of range",
       "INSERT INTO tasks (id, instruction, color_index, created_at, updated_at) VALUES ('bad', 'x', 300, 'a', 'a')",
       nullptr},
      {"null id", "INSERT INTO tasks (id, instruction, created_at, updated_at) VALUES (NULL, 'x', 'a', 'a')", nullptr},
      {"title stored as a blob",
       "INSERT INTO tasks (id, instruction, title, created_at, updated_at) VALUES ('bad', 'x', x'00ff', 'a', 'a')",
       nullptr},
  };
  // good is saved again before each insert, so a bad row must not stop the rows around it from
  // loading.
  const Task good = full_task("good", at("2026-02-01T00:00:00+00:00"));
  for (const auto& c : cases) {
    execute(*storage, "DELETE FROM tasks");
    ASSERT_TRUE(storage->save_task(good));
    execute(*storage, c.insert);
    auto tasks = storage->load_all_tasks();
    // Looked up by id before the branch; skipped cases never use it.
    auto bad = std::ranges::find(tasks, std::string("bad"), &Task::id);
    // The valid task must load unchanged, whatever the bad row holds.
    EXPECT_NE(std::ranges::find(tasks, good), tasks.end()) << c.name;
    if (!c.check) {
      // Only the good row remains, so the bad one was dropped rather than loaded with defaults.
      EXPECT_EQ(tasks.size(), 1u) << c.name;
      continue;
    }
    // ASSERT ends the case before check could dereference the end iterator.
    ASSERT_NE(bad, tasks.end()) << c.name;
    SCOPED_TRACE(c.name);
    c.check(*bad);
  }
}

// A note may point at a transcript, so one is saved first to give the foreign key a real id.
TEST_F(StorageRecords, NotesRoundTripWithTheirJson) {
  // The result converts to true on success, dereferences to the new id and gives a message through
  // error().
  auto transcript = storage->save_transcript(std::nullopt, "note that the build is red", "[]", std::nullopt, std::nullopt);
  ASSERT_TRUE(transcript) << transcript.error();
  struct Case {
    std::string content;
    std::optional<std::string> source_app;
    std::optional<std::string> transcript_id;
  };
  // The cases cover a note linked to a transcript with a source app, a note with neither, and
  // content holding quotes and SQL-like text.
  const Case cases[] = {
      {"the build is red", "Terminal", *transcript},
      {"plain", std::nullopt, std::nullopt},
      {"quote ' and \"double\" and ; DROP TABLE notes", "Firefox", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty notes table, so list_notes(10) returns exactly this note.
    execute(*storage, "DELETE FROM notes");
    auto id = storage->save_note(c.content, c.source_app, c.transcript_id);
    ASSERT_TRUE(id) << id.error();
    auto notes = storage->list_notes(10);
    ASSERT_TRUE(notes) << notes.error();
    ASSERT_EQ(notes->size(), 1u);
    const auto& note = notes->front();
    EXPECT_EQ(note.id, *id);
    EXPECT_EQ(note.content, c.content);
    EXPECT_EQ(note.source_app, c.source_app);
    EXPECT_EQ(note.transcript_id, c.transcript_id);
    // created_at is generated by storage, so only its RFC 3339 form is checked; it is then copied
    // into the expected JSON.
    EXPECT_TRUE(core::parse_rfc3339(note.created_at)) << note.created_at;

    // to_json must produce exactly these five keys, with absent optionals as JSON null. Both sides
    // are compared as compact text.
    core::Json expected = core::Json::object();
    expected["id"] = *id;
    expected["content"] = c.content;
    expected["source_app"] = c.source_app ? core::Json(*c.source_app) : core::Json(nullptr);
    expected["transcript_id"] = c.transcript_id ? core::Json(*c.transcript_id) : core::Json(nullptr);
    expected["created_at"] = note.created_at;
    EXPECT_EQ(core::to_compact(storage::to_json(note)), core::to_compact(expected));
  }
}

// 150 notes are saved in order, so the newest is "note 149". list_notes must return them newest
// first, capped at the limit.
TEST_F(StorageRecords, ListNotesGivesTheNewestFirstUpToTheLimit) {
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(storage->save_note("note " + std::to_string(i), std::nullopt, std::nullopt));
  struct Case {
    std::size_t limit;
    std::size_t expected_count;
  };
  // A limit of 0 returns no notes. Limits above the count, up to the largest size_t, return all
  // 150 rather than failing.
  const Case cases[] = {{100, 100}, {0, 0}, {1000, 150}, {std::numeric_limits<std::size_t>::max(), 150}};
  for (const auto& c : cases) {
    auto notes = storage->list_notes(c.limit);
    ASSERT_TRUE(notes) << notes.error();
    ASSERT_EQ(notes->size(), c.expected_count) << c.limit;
    // Example: with limit 100, index 0 is "note 149" and index 99 is "note 50".
    for (std::size_t i = 0; i < notes->size(); ++i) EXPECT_EQ((*notes)[i].content, "note " + std::to_string(149 - i));
  }
}

// Deleting is idempotent: a missing id and a second delete of the same id both report success, and
// only the kept note remains.
TEST_F(StorageRecords, DeleteNote) {
  auto kept = storage->save_note("keep", std::nullopt, std::nullopt);
  auto dropped = storage->save_note("drop", std::nullopt, std::nullopt);
  ASSERT_TRUE(kept && dropped);
  // Order matters: the third delete targets an id that is already gone.
  for (const std::string& id : {*dropped, std::string("no-such-note"), *dropped}) {
    auto deleted = storage->delete_note(id);
    EXPECT_TRUE(deleted) << id << ": " << deleted.error();
  }
  EXPECT_THAT(column(*storage, "SELECT id FROM notes"), ElementsAre(*kept));
}

// The transcript foreign key is enforced, and the error carries the SQLite message after a fixed
// prefix.
TEST_F(StorageRecords, NoteForAMissingTranscriptIsRefused) {
  auto id = storage->save_note("x", std::nullopt, "no-such-transcript");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Failed to save note: FOREIGN KEY constraint failed");
}

// task-1 is saved first, so the case whose task_id is task-1 satisfies the transcript's foreign
// key.
TEST_F(StorageRecords, TranscriptsRoundTrip) {
  ASSERT_TRUE(storage->save_task(bare_task("task-1", at("2026-03-01T10:00:00+00:00"))));
  struct Case {
    std::optional<std::string> task_id;
    std::string raw_text;
    std::string timed_words;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> source_app;
  };
  const Case cases[] = {
      {"task-1", "make it bigger", R"([{"word":"make","start_ms":0,"end_ms":200}])", 200, "Preview"},
      {std::nullopt, "typed command", "[]", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = storage->save_transcript(c.task_id, c.raw_text, c.timed_words, c.duration_ms, c.source_app);
    ASSERT_TRUE(id) << id.error();
    auto rows = query(*storage,
                      "SELECT todo_id, task_id, raw_text, timed_words, duration_ms, source_app, recorded_at = created_at "
                      "FROM transcripts WHERE id = ?1",
                      {*id});
    ASSERT_EQ(rows.size(), 1u);
    std::optional<std::string> duration;
    // duration_ms comes back as text, so the expected value is its decimal string, or nullopt for
    // NULL.
    if (c.duration_ms) duration = std::to_string(*c.duration_ms);
    EXPECT_THAT(rows[0], ElementsAre(std::nullopt, c.task_id, c.raw_text, c.timed_words, duration, c.source_app, "1"));
  }
}

// A transcript linked after it was saved must keep its task_id when the task is saved again by
// either path. Deleting the tasks leaves the transcript in place with a NULL task_id.
TEST_F(StorageRecords, TranscriptLinkedLaterSurvivesTaskSaves) {
  const Task task = bare_task("task-1", at("2026-03-01T10:00:00+00:00"));
  ASSERT_TRUE(storage->save_task(task));
  auto transcript = storage->save_transcript(std::nullopt, "do it", "[]", std::nullopt, std::nullopt);
  ASSERT_TRUE(transcript) << transcript.error();
  auto linked = storage->link_transcript_to_task(*transcript, task.id);
  ASSERT_TRUE(linked) << linked.error();
  const char* link = "SELECT task_id FROM transcripts";
  EXPECT_THAT(column(*storage, link), ElementsAre("task-1"));

  ASSERT_TRUE(storage->save_task(task));
  ASSERT_TRUE(storage->save_tasks(std::vector{task}));
  EXPECT_THAT(column(*storage, link), ElementsAre("task-1"));

  execute(*storage, "DELETE FROM tasks");
  // column() reads NULL as "<null>", so this shows the transcript row survived with its link
  // cleared.
  EXPECT_THAT(column(*storage, link), ElementsAre("<null>"));
}

// A missing transcript is reported with its own message, and a missing task through the foreign
// key error, both after the same prefix.
TEST_F(StorageRecords, LinkingFailuresAreReported) {
  ASSERT_TRUE(storage->save_task(bare_task("task-1", at("2026-03-01T10:00:00+00:00"))));
  auto transcript = storage->save_transcript(std::nullopt, "do it", "[]", std::nullopt, std::nullopt);
  ASSERT_TRUE(transcript);
  struct Case {
    std::string transcript_id;
    std::string task_id;
    std::string expected;
  };
  const Case cases[] = {
      {"no-such-transcript", "task-1", "Failed to link transcript: no transcript with id no-such-transcript"},
      {*transcript, "no-such-task", "Failed to link transcript: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    auto linked = storage->link_transcript_to_task(c.transcript_id, c.task_id);
    ASSERT_FALSE(linked) << c.expected;
    EXPECT_EQ(linked.error(), c.expected);
  }
}

}  // namespace

/*
 * Tests the path of termination reports without a window. CTerminationReporter turns callbacks
 * into records, CTerminationReportQueue holds them while it is open, and CTerminationProgress
 * applies a drained batch to a position and a state. The queue is the part shared between threads,
 * so one test runs a reporting thread against draining and closing. The last test checks that the
 * shipped language file fits the values the code puts into its texts.
 */
#include "periphery/TerminationReports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "disk/Dorvik.h"
#include "verbalo/VerbaloManager.h"

namespace {

TEST(TerminationReportQueue, TakesReportsOnlyWhileOpenAndInOrder) {
  CTerminationReportQueue queue;
  int notified = 0;
  // Counts wake-ups: an add that the queue refuses must not notify.
  queue.SetNotify([&] { ++notified; });
  EXPECT_FALSE(queue.AddText("before"));
  queue.Open();
  EXPECT_TRUE(queue.AddText("one"));
  EXPECT_TRUE(queue.AddProgress(3, 0, 0));
  EXPECT_FALSE(queue.AddProgress(-1, 0, 0));  // nothing to show
  EXPECT_TRUE(queue.AddProgress(-1, 1, 1));
  // Five adds were tried, but the one before Open and the one with no position and no flags were
  // refused.
  EXPECT_EQ(notified, 3);
  auto records = queue.Take();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "one");
  // Minus one marks a field the record does not set, so a text record leaves the bar alone.
  EXPECT_EQ(records[0].allowFull, -1);
  EXPECT_EQ(records[1].position, 3);
  EXPECT_EQ(records[2].finished, 1);
  EXPECT_TRUE(queue.Take().empty());
  queue.AddText("dropped");
  // Closing discards what is still queued, so the text added just before is never delivered.
  queue.Close();
  EXPECT_TRUE(queue.Take().empty());
}

TEST(TerminationProgress, RecordsTable) {
  using D = CTerminationPane_Data;
  // Ordinary progress is held at 179, so only a final record can show a full bar at 180. In the
  // row "final before any progress" the later 5 must not pull the finished bar back. Minus one as
  // position leaves the bar where it is: 7 stays 7.
  struct Case {
    const char* what;
    std::vector<D> records;
    int position;
    bool finished;
  } cases[] = {
      {"progress stops one short", {{500, "", 0, 0}}, 179, false},
      {"progress at the end stops one short", {{180, "", 0, 0}}, 179, false},
      {"progress below the end", {{12, "", 0, 0}}, 12, false},
      {"final record fills", {{-1, "", 1, 1}}, 180, true},
      {"final before any progress", {{-1, "", 1, 1}, {5, "", 0, 0}}, 180, true},
      {"text leaves the bar", {{7, "", 0, 0}, {-1, "x", -1, -1}}, 7, false},
  };
  for (const Case& c : cases) {
    CTerminationProgress progress;
    progress.SetRange(0, CTerminationProgress::kRangeMaximum);
    progress.SetState(CTerminationProgress::STATE_WORKING);
    // Apply answers whether this batch brought the end, which lets a caller announce it.
    EXPECT_EQ(progress.Apply(c.records), c.finished) << c.what;
    EXPECT_EQ(progress.Position(), c.position) << c.what;
    EXPECT_EQ(progress.GetState(), c.finished ? 2 : 1) << c.what;
  }
}

TEST(TerminationProgress, FinishesOnce) {
  CTerminationProgress progress;
  progress.SetRange(0, 180);
  EXPECT_TRUE(progress.Apply({{-1, "", 1, 1}}));
  // A second final record is applied without being announced again, so a repeated end does no
  // harm.
  EXPECT_FALSE(progress.Apply({{-1, "", 1, 1}}));
}

TEST(TerminationReporter, SlotsMakeRecords) {
  CVerbaloManager texts;
  const char file[] =
      "<LANGUAGE><TEXT key=\"DEVICE_TERMINATION_1\">Closing</TEXT>"
      "<TEXT key=\"DEVICE_TERMINATION_2\">Waiting for %s</TEXT></LANGUAGE>";
  // The size leaves out the literal's terminating zero, which is not part of the XML.
  ASSERT_NE(texts.OpenXmlBuffer(file, sizeof(file) - 1), 0);
  CTerminationReportQueue queue;
  queue.Open();
  CTerminationReporter reporter(queue, &texts);
  reporter.OnTerminationBegin();
  reporter.OnTerminationWaiting(1, nullptr, "10.0.0.1", 8000, "Yard %n %s");
  reporter.OnTerminationProgress(2, 4500, 9000);
  reporter.OnTerminationProgress(1, -1, 0);
  reporter.OnTerminationFinished(1);
  reporter.OnTerminationFinished(0);
  reporter.OnTerminationProgress(0, 0, 0);
  auto records = queue.Take();
  // Seven calls leave six records, and the last two are both final. The reporter and the queue do
  // not filter a repeated end; CTerminationProgress does that.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].text, "Closing");
  EXPECT_EQ(records[1].text, "Waiting for Yard %n %s");  // the alias is data, never a format
  // 4500 ms is cut to 4 whole seconds.
  EXPECT_EQ(records[2].position, 4);
  EXPECT_EQ(records[2].allowFull, 0);
  // An elapsed time of -1 together with 0 counts as no time at all, so the bar goes to 0.
  EXPECT_EQ(records[3].position, 0);
  EXPECT_EQ(records[4].finished, 1);
  EXPECT_EQ(records[5].finished, 1);
}

TEST(TerminationReporter, BrokenLanguageTextFallsBackToTheBuiltIn) {
  CVerbaloManager texts;
  // The text asks for a string and a number, but only the alias is supplied, so it cannot be
  // filled in.
  const char file[] = "<LANGUAGE><TEXT key=\"DEVICE_TERMINATION_2\">%s %d</TEXT></LANGUAGE>";
  ASSERT_NE(texts.OpenXmlBuffer(file, sizeof(file) - 1), 0);
  CTerminationReportQueue queue;
  queue.Open();
  // The reporter is a temporary; its record lives on in the queue.
  CTerminationReporter(queue, &texts).OnTerminationWaiting(1, nullptr, "a", 1, "Gate");
  auto records = queue.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Waiting for Gate to close its connection...");
}

TEST(TerminationReporter, PositionFromMilliseconds) {
  EXPECT_EQ(CTerminationReporter::ProgressPosition(-1, 0), 0);
  EXPECT_EQ(CTerminationReporter::ProgressPosition(999, 999), 0);
  EXPECT_EQ(CTerminationReporter::ProgressPosition(61000, 70000), 61);
  // Without a zero beside it, -1 is read as unsigned: 4294967295 / 1000 gives 4294967.
  // CTerminationProgress later holds such a position at 179.
  EXPECT_EQ(CTerminationReporter::ProgressPosition(-1, 5), int(4294967295u / 1000u));
}

// The termination thread reports while the UI thread drains, closes and reopens: every
// record taken is whole, and nothing is taken while closed.
TEST(TerminationReportQueue, ReportsRaceWithDrainAndClose) {
  CTerminationReportQueue queue;
  // Atomic because the notification runs on the reporting thread while this thread reads the count
  // at the end.
  std::atomic<int> notified{0};
  queue.SetNotify([&] { notified.fetch_add(1); });
  queue.Open();
  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    // Without a language manager the built-in English wording is used, which the check in the loop
    // relies on.
    CTerminationReporter slots(queue, nullptr);
    for (int i = 0; !stop.load(); ++i) {
      slots.OnTerminationWaiting(1, nullptr, "a", 1, "Gate");
      slots.OnTerminationProgress(1, i * 1000, i * 1000);
    }
  });
  size_t taken = 0;
  // At least 2000 rounds, and more until 1000 records have come through, so the loop cannot end
  // before the other thread has really taken part.
  for (int round = 0; round < 2000 || taken < 1000; ++round) {
    for (const CTerminationPane_Data& record : queue.Take()) {
      // Progress records carry no text and waiting records carry the full sentence; anything else
      // would be a torn record.
      ASSERT_TRUE(record.text.empty() || record.text == "Waiting for Gate to close its connection...");
      ++taken;
    }
    // Rounds 50, 150, 250 and so on throw away what is queued and reopen at once, while reports
    // keep coming.
    if (round % 100 == 50) {
      queue.Close();
      queue.Open();
    }
  }
  stop = true;
  reporter.join();
  EXPECT_GT(taken, 0u);
  EXPECT_GT(notified.load(), 0);
}

}  // namespace

namespace {

// The shipped English texts that take a value have exactly the placeholder the code fills.
TEST(PeripheryTexts, ShippedTextsFitTheirPlaceholders) {
  CVerbaloManager texts;
  // The path is joined without a separator, so the system location has to end in one.
  ASSERT_NE(texts.OpenXmlFile(Disk_GetSystemLocation(true) + "language/OrlaMica.xml"), 0);
  std::string out;
  for (const char* key : {"DEVICE_TERMINATION_2", "SETTINGS_PACKAGE_EXPORT_SUCCESS", "SETTINGS_PACKAGE_EXPORT_FAILURE",
                          "SETTINGS_PACKAGE_IMPORT_SUCCESS", "SETTINGS_PACKAGE_IMPORT_FAILURE"}) {
    ASSERT_TRUE(texts.HasText(key)) << key;
    // Substitution fails when the placeholders do not match the values, here exactly one string.
    EXPECT_TRUE(Verbalo_Substitute(texts.ReadDataFromXml(key, 0, LANGUAGE_LOCALIZED_DEFAULT), {"x"}, out)) << key;
  }
  // This text takes a number, not a string.
  EXPECT_TRUE(Verbalo_Substitute(texts.ReadDataFromXml("STREAM_ID", 0, LANGUAGE_LOCALIZED_DEFAULT), {1}, out));
  // These keys are only checked for being present.
  for (const char* key : {"DEVICE_TERMINATION_1", "FILE_EXIST_AND_OVERWRITE", "FILE_NOT_EXIST",
                          "SETTINGS_PACKAGE_RUN_IMPORT", "SYS_SETTINGS_VIEW_RESOLUTIO", "SYS_SETTINGS_VIEW_MULTIPE_VIEW",
                          "DLG_EXIT"})
    EXPECT_TRUE(texts.HasText(key)) << key;
}

}  // namespace

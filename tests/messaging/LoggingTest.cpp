// The logging front end: levels and categories, which services an entry goes to, the format-failure
// entry, and the silence of log calls when nobody offers the log services.
#include "MessagingTestSupport.h"

namespace {

using LoggingTest = MessagingTest;

struct TFront {
  const char* Name;
  void (*Call)(const TLogText&);
  TLogLevel Level;
  TLogCategory Category;
  // True where the front end's entry also goes to SID_LOG_MINIMAL_SERVICE, so it is expected twice
  // rather than once.
  bool BothServices;
};

TEST_F(LoggingTest, EachFrontEndCarriesItsLevelAndCategoryToTheRightServices) {
  auto Log = TMessageHandler::CreateAndAttach<TLogCapture>(u"LOG");
  const TFront Fronts[] = {
      {"Verbose", &TLogging::Verbose, llVerbose, lcLogic, false},
      {"Details", &TLogging::Details, llDetails, lcLogic, false},
      {"Normal", &TLogging::Normal, llNormal, lcLogic, false},
      {"Minimal", &TLogging::Minimal, llMinimal, lcLogic, true},
      {"Warning", &TLogging::Warning, llMinimal, lcWarning, true},
      {"Error", &TLogging::Error, llMinimal, lcError, true},
      {"Bug", &TLogging::Bug, llMinimal, lcBug, true},
  };
  // Three fronts reach only the main service and four reach both, so the loop sums 3 + 4 × 2 = 11
  // entries to wait for.
  size_t Expected = 0;
  for (const TFront& F : Fronts) {
    F.Call(F.Name);
    Expected += F.BothServices ? 2 : 1;
  }
  ASSERT_TRUE(WaitUntil([&] { return Log->Entries().size() == Expected; }));
  const auto Entries = Log->Entries();
  for (const TFront& F : Fronts) {
    size_t Main = 0, Minimal = 0;
    for (const auto& E : Entries) {
      // Each front logs its own name, so the text picks out that front's entries and skips all
      // others.
      if (E.Text != UTF8ToUnicode(F.Name)) continue;
      EXPECT_EQ(E.Level, F.Level) << F.Name;
      EXPECT_EQ(E.Category, F.Category) << F.Name;
      // The comparison adds 0 or 1, counting deliveries to each service separately.
      Main += E.Receiver == SID_LOG_SERVICE;
      Minimal += E.Receiver == SID_LOG_MINIMAL_SERVICE;
    }
    EXPECT_EQ(Main, 1u) << F.Name;
    EXPECT_EQ(Minimal, F.BothServices ? 1u : 0u) << F.Name;
  }
}

TEST_F(LoggingTest, FormattedEntryAndBadFormatString) {
  auto Log = TMessageHandler::CreateAndAttach<TLogCapture>(u"LOG");
  TLogging::Normal("port %d: %s", {3, "open"});
  // A %d given a string fails formatting, as does the two-%s string below that gets one argument.
  TLogging::Normal("value %d", {"not a number"});
  TLogging::Verbose(u"%s and %s", {u"one"});
  // Five entries: three on the main service plus two more, which the last loop requires to be bug
  // entries.
  ASSERT_TRUE(WaitUntil([&] { return Log->Entries().size() == 5; }));
  std::vector<UnicodeString> MainTexts;
  for (const auto& E : Log->Entries())
    if (E.Receiver == SID_LOG_SERVICE) MainTexts.push_back(E.Text);
  EXPECT_EQ(MainTexts, (std::vector<UnicodeString>{u"port 3: open", u"Wrong format option in logging: [value %d]",
                                                   u"Wrong format option in logging: [%s and %s]"}));
  for (const auto& E : Log->Entries()) {
    // Every entry except the well-formed one, on either service, must carry lcBug.
    if (E.Text != u"port 3: open") {
      EXPECT_EQ(E.Category, lcBug);
    }
  }
}

TEST_F(LoggingTest, EntryCarriesThreadAndTimestampAndSettingsGoToTheMainService) {
  auto Log = TMessageHandler::CreateAndAttach<TLogCapture>(u"LOG");
  const int64_t Before = FileTimeNowUTC();
  TLogging::Normal("now");
  // The explicit timestamp 1234 must arrive unchanged instead of the current time.
  TLogging::LogMessage(llDetails, lcSystem, u"then", 0, 1234);
  TLogging::Settings(u"/tmp/program.log", llVerbose, 5000);
  // Settings arrive in their own list, so both counts are waited for before reading.
  ASSERT_TRUE(WaitUntil([&] { return Log->Entries().size() == 2 && Log->Settings().size() == 1; }));
  const auto Entries = Log->Entries();
  EXPECT_EQ(Entries[0].ThreadID, GetCurrentThreadID());
  EXPECT_GE(Entries[0].Timestamp, Before);
  // The stamp must lie between the reading taken before the call and one taken after the wait.
  EXPECT_LE(Entries[0].Timestamp, FileTimeNowUTC());
  EXPECT_EQ(Entries[1].Timestamp, 1234);
  EXPECT_EQ(Entries[1].Category, lcSystem);
  const auto S = Log->Settings()[0];
  EXPECT_EQ(S.Filename, u"/tmp/program.log");
  EXPECT_EQ(S.Level, llVerbose);
  EXPECT_EQ(S.Frequency, 5000u);
}

// No log handler is attached, so the calls must neither deliver anything nor write a debug line.
TEST_F(LoggingTest, WithoutLogServiceLogCallsHaveNoEffect) {
  TLogging::Bug("nobody listens %d", {1});
  TLogging::Verbose("nor here");
  TLogging::Settings(u"/tmp/x.log", llVerbose, 5000);
  EXPECT_TRUE(DebugLines().empty());
}

} // namespace

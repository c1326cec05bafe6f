// The currency page against the scale emulator running in-process, through the real serial handler,
// scale handler, message timer and GUI bridge: the automatic first read, writing a changed and an
// unchanged table, a scale too old to be written, a cable pulled in the middle of a write; and without a
// scale: the check boxes of currencies and denominations, table files, and leaving with changes.
#include "GuiTestSupport.h"

#include "platform/Streams.h"
#include "gui/CurrencyPage.h"
#include "gui/DataSetList.h"
#include "gui/ModernBar.h"
#include "gui/QtMainThreadWaker.h"
#include "gui/VCLHandler.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Handler.h"
#include "scale/MS7391MemoryMap.h"
#include "serial/PortList.h"
#include "serial/SerialHandler.h"
#include "shell/TranslationKeys.h"
#include "shell/Translations.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Every emulator and most offline tests start from this one demo table; the directory comes from
// the build through TT_TEST_SOURCE_DIR.
const std::string DemoTable = TT_TEST_SOURCE_DIR "/data/demo/euro-demo.mds";

// Declared ports stay in every later list of the process, so all tests use one link path.
const fs::path& SimFolder() {
  // The lambda runs once per process, so the folder is made and the port declared only on the
  // first call; the process id in the name keeps two test runs on one machine apart.
  static const fs::path Folder = [] {
    auto P = fs::temp_directory_path() / ("tt-currency-page-" + std::to_string(::getpid()));
    fs::create_directories(P);
    // The link path inside the folder is declared as a port, and StartScale later points the
    // emulator at this same path.
    DeclarePort({(P / "scale").string(), "04D8", "000B", "Brinmoor"});
    return P;
  }();
  return Folder;
}

// Converts a translated or formatted text to a QString so it can be compared with what the page
// showed or what its dialogs received.
QString Text(UnicodeStringView S) {
  return QString::fromStdU16String(UnicodeString(S));
}

// Loads the demo table and, if it fails the denomination check, marks the current test failed
// without stopping it.
IMemDataSet DemoDenoms() {
  IMemDataSet T = TDenom7391::LoadFromFile(UTF8ToUnicode(DemoTable));
  EXPECT_TRUE(TDenom7391::CheckDataset(T));
  return T;
}

// Counts the emulator's recorded commands of one name, whether accepted or not; tests take a count
// before an action and compare it with a count taken after.
int Count(const std::vector<TSimCommandRecord>& Commands, const std::string& Name) {
  return static_cast<int>(std::count_if(Commands.begin(), Commands.end(),
                                        [&](const TSimCommandRecord& C) { return C.Command == Name; }));
}

// What the page asked and told, answered without a window.
struct TAnswers {
  // How often the page asked to merge a read with its official list; MergeAnswer is what every
  // such question gets back.
  int MergeQuestions = 0;
  bool MergeAnswer = true;
  std::vector<QString> Messages;
  // Questions about leaving with changes; LeaveAnswer stays laCancel until a test sets another
  // answer.
  int LeaveQuestions = 0;
  TLeaveAnswer LeaveAnswer = laCancel;
  // The file name returned whenever the page asks where to save a backup.
  QString BackupFile;
};

// Replaces the page's dialogs with lambdas that record into A. They hold A by reference, so A must
// outlive the page; both fixtures declare Answers before Page, and members are destroyed in
// reverse order.
void AnswerWith(TfraCurrency& Page, TAnswers& A) {
  TCurrencyPageDialogs& D = Page.Dialogs();
  D.ConfirmMerge = [&A](const TMergeQuestion&) {
    ++A.MergeQuestions;
    return A.MergeAnswer;
  };
  // Questions about packages are always confirmed.
  D.ConfirmPackages = [] { return true; };
  D.ShowMessage = [&A](const QString& Text, bool) { A.Messages.push_back(Text); };
  D.AskLeave = [&A] {
    ++A.LeaveQuestions;
    return A.LeaveAnswer;
  };
  D.AskBackupFile = [&A] { return A.BackupFile; };
  // A restore through the dialog gets an empty name; the tests restore by calling RestoreFromFile
  // with a path instead.
  D.AskRestoreFile = [] { return QString(); };
}

class CurrencyPageTest : public ::testing::Test {
protected:
  // Tears down in the reverse order of StartScale: the page first, then the message system is shut
  // down before its handlers are released and it is destroyed, and the emulator stops last. System
  // and Sim are checked for null, so a test that failed before StartScale finished still tears
  // down.
  void TearDown() override {
    Page.reset();
    if (System) System->ShutDown();
    VCLHandler = nullptr;
    Handler.Reset();
    SerialHandler.Reset();
    Timer.Reset();
    System.reset();
    if (Sim) Sim->Stop();
    Sim.reset();
    // The scale status is reset to disconnected so that the next test's page does not start from
    // this test's connection.
    TMS7391Status::StatusDisconnected();
    // Backups the page wrote during the test are removed; the folder itself and its declared port
    // stay for later tests.
    fs::remove_all(SimFolder() / "backups");
  }

  // The emulator holding the demo table, the message system as the desktop program starts it, and the
  // page, which reads the table by itself.
  void StartScale(double Version = 2.91, const TMS7391SimFaults& Faults = {}) {
    // The emulator serves the demo table at the declared link path. Version is the software
    // version it reports, which the old-software test lowers to 0.5.
    TMS7391SimOptions O;
    O.TableFile = DemoTable;
    O.Version = Version;
    O.LinkPath = (SimFolder() / "scale").string();
    O.RebootDelayMs = 300;
    O.Faults = Faults;
    Sim = std::make_unique<TMS7391Simulator>(O);
    Sim->Start();
    TMS7391Status::StatusDisconnected();
    System = std::make_unique<TMessageSystem>(std::make_unique<TQtMainThreadWaker>());
    VCLHandler = TMessageHandler::CreateAndAttach<TVCLHandler>(nullptr);
    // The timer, serial and scale handlers are created and added in this order, each under its own
    // name. The page is made only after all of them, because it starts reading the table by itself
    // once the scale is found.
    Timer = TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT");
    System->AddMessageHandler(Timer);
    SerialHandler = TMessageHandler::CreateAndAttach<TSerialHandler>(u"SERIAL");
    System->AddMessageHandler(SerialHandler);
    Handler = TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName);
    System->AddMessageHandler(Handler);
    MakePage();
  }
  // Makes a fresh page that is answered through this fixture's Answers and keeps its backups in
  // the shared folder. StartScale uses it, and so do tests that want a second page against the
  // same running scale.
  void MakePage() {
    Page = std::make_unique<TfraCurrency>();
    AnswerWith(*Page, Answers);
    Page->SetBackupFolder(QString::fromStdString((SimFolder() / "backups").string()));
    Page->show();
  }
  // Waits up to 30 s until the page holds a table and is back in the connected state that follows
  // the automatic read.
  bool WaitForTable() {
    return PumpUntil([this] { return Page->Denoms() && Page->State() == dcConnected; }, 30000);
  }
  // Waits up to 60 s for the current transfer, read or write, to end.
  bool WaitForTransferEnd() {
    return PumpUntil([this] { return !Page->TransferRunning(); }, 60000);
  }
  bool WaitForReady() {
    return PumpUntil([this] { return Page->State() == dcConnected; }, 30000);
  }
  // Changes the table: the 0.01 coin is switched off.
  void SwitchOffSmallestCoin() {
    Page->FocusCurrency(u"EUR");
    TDataSetList* L = Page->DenomList();
    ASSERT_GT(L->RowCount(), 0);
    L->SetIsChecked(L->GetRecordFromNode(0), dlUnchecked);
  }
  // The scale's memory up to the last compared offset equals the image of the page's table.
  ::testing::AssertionResult ScaleHoldsPageTable() {
    // Builds the image of the page's table with the table's own timestamp for device 7391. Only
    // the first WriteCompareEnd bytes of the emulator's memory are compared, so the image must be
    // at least that long for std::mismatch to stay inside it.
    const TBytes Image = TDenom7391::ToBytes(Page->Denoms(), Page->Denoms()->GetTimestamp(), 7391);
    const std::vector<uint8_t> M = Sim->ReadMemory(0, WriteCompareEnd);
    const auto D = std::mismatch(M.begin(), M.end(), Image.begin());
    if (D.first == M.end()) return ::testing::AssertionSuccess();
    // The failure message carries the offset of the first differing byte.
    return ::testing::AssertionFailure() << "differs at " << (D.first - M.begin());
  }

  std::string DebugCommands() {
    std::string S;
    // Lists the recorded commands in order, with a '!' after each one the emulator refused, for
    // use in failure messages.
    for (const auto& C : Sim->Commands()) S += " " + C.Command + (C.Accepted ? "" : "!");
    return S;
  }
  TAnswers Answers;
  std::unique_ptr<TMS7391Simulator> Sim;
  std::unique_ptr<TMessageSystem> System;
  TCountedPtr<TTimerHandler> Timer;
  TCountedPtr<TSerialHandler> SerialHandler;
  TCountedPtr<TMS7391Handler> Handler;
  std::unique_ptr<TfraCurrency> Page;
};

TEST_F(CurrencyPageTest, AScaleThatConnectsIsReadOncePerPage) {
  StartScale();
  ASSERT_TRUE(WaitForTable());
  // The demo table holds 13 denominations of the one currency EUR, and all of them are active, so
  // the currency box is fully checked.
  EXPECT_EQ(Page->Denoms()->GetRecordCount(), 13);
  EXPECT_EQ(Page->Currencies()->GetRecordCount(), 1);
  EXPECT_EQ(Page->CurrencyCheckState(u"EUR"), dlChecked);
  EXPECT_EQ(Page->DenomList()->RowCount(), 13) << "one row per denomination of one version";
  EXPECT_FALSE(Sim->Locked()) << "the read unlocks the scale";
  // Read without a merge: the first status line, no line about unsaved changes.
  const QString Status = Page->StatusText();
  EXPECT_TRUE(Status.startsWith(QString::fromStdU16String(TranslateMultiLine(LoadStatusKey(1))))) << Status.toStdString();
  EXPECT_FALSE(Status.contains(QString::fromStdU16String(TranslateMultiLine(u"Changed_Not_Saved"))));
  EXPECT_FALSE(Page->NotSaved());
  EXPECT_TRUE(Page->SaveToDeviceButton()->Enabled());
  EXPECT_TRUE(Page->BackupButton()->Enabled());
  EXPECT_TRUE(Page->ChequeBox()->isVisibleTo(Page.get())) << "a 7391 has the cheque option";
  // Exactly one lock so far: the one from the read done when the page first found the scale.
  EXPECT_EQ(Count(Sim->Commands(), "lock"), 1);

  // Gone and back: no second automatic read.
  const uint64_t Before = Sim->Enumerations();
  Sim->Unplug();
  ASSERT_TRUE(PumpUntil([this] { return Page->State() == dcUnconnected; }, 20000));
  EXPECT_FALSE(Page->SaveToDeviceButton()->Enabled());
  ASSERT_FALSE(Sim->WaitForEnumeration(Before, std::chrono::seconds(20)).empty());
  ASSERT_TRUE(WaitForReady());
  // The automatic read would start within one ping of the connection.
  QElapsedTimer T;
  T.start();
  // Runs for about one second at most, or until a transfer starts. Its result is not used, because
  // the check follows on the next line.
  PumpUntil([&] { return T.elapsed() > 1000 || Page->TransferRunning(); }, 5000);
  EXPECT_FALSE(Page->TransferRunning());
  EXPECT_EQ(Count(Sim->Commands(), "lock"), 1);
}

TEST_F(CurrencyPageTest, AReadMergedWithTheOfficialListAsksAndStaysUnsaved) {
  StartScale();
  ASSERT_TRUE(WaitForTable());
  // A new page whose official list has another reference weight for one coin.
  IMemDataSet Official = DemoDenoms();
  auto* First = static_cast<TDenom7391*>(Official->First());
  First->SetWeightRef1(First->WeightRef1() + 0.01);
  Official->SetName(u"OFFICIAL");
  // The old page goes and a new one is made against the same running scale.
  Page.reset();
  MakePage();
  // Set before the new page's first ping finds the scale: its own automatic read merges.
  Page->SetOfficialList(Official, EncodeDate(2026, 11, 1));
  ASSERT_TRUE(WaitForTable());
  EXPECT_EQ(Answers.MergeQuestions, 1);
  const QString Status = Page->StatusText();
  // Status key 3 opens the status after a merged read, where key 1 opened it after the plain read
  // in the test above; the unsaved line closes it.
  EXPECT_TRUE(Status.startsWith(QString::fromStdU16String(TranslateMultiLine(LoadStatusKey(3))))) << Status.toStdString();
  EXPECT_TRUE(Status.endsWith(Text(TranslateMultiLine(u"Changed_Not_Saved")))) << Status.toStdString();
  // The table now shown carries the official list's name.
  EXPECT_EQ(Page->Denoms()->GetName(), u"OFFICIAL");
  EXPECT_TRUE(Page->NotSaved());
  EXPECT_TRUE(Page->UnsavedChanges());
}

TEST_F(CurrencyPageTest, AChangedTableIsWrittenWithProgressAndTheScaleHoldsIt) {
  StartScale();
  ASSERT_TRUE(WaitForTable());
  SwitchOffSmallestCoin();
  EXPECT_TRUE(Page->NotSaved());
  EXPECT_EQ(Page->CurrencyCheckState(u"EUR"), dlMixed);
  ASSERT_TRUE(Page->SaveToDeviceButton()->Enabled());
  // Commands from the automatic read are cleared, so the counts below cover only the write.
  Sim->ClearCommands();
  Page->SaveToDeviceClick();
  // The click enters the write state before any event is processed, so the buttons can be checked
  // at once.
  EXPECT_EQ(Page->State(), dcWriteTable);
  EXPECT_FALSE(Page->LoadFromDeviceButton()->Enabled()) << "nothing else starts while writing";
  EXPECT_FALSE(Page->RestoreButton()->Enabled());
  // The window goes on serving events and shows what the write has done.
  int MaxPercent = 0;
  bool SawWriting = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        MaxPercent = std::max(MaxPercent, Page->ProgressPercent());
        SawWriting = SawWriting || Page->TransferState() == ttsWriting;
        return !Page->TransferRunning();
      },
      60000));
  const TTableTransferResult& R = Page->LastResult();
  ASSERT_TRUE(R.Success) << R.Message;
  EXPECT_TRUE(R.Verified);
  EXPECT_GT(MaxPercent, 0);
  EXPECT_TRUE(SawWriting);
  EXPECT_TRUE(ScaleHoldsPageTable());
  EXPECT_GT(Count(Sim->Commands(), "write"), 0);
  // The page saved the table the scale held before the write, and that file's path shows in the
  // status text.
  EXPECT_TRUE(fs::exists(UnicodeToUTF8(R.BackupPath))) << "the table the scale held is kept";
  EXPECT_TRUE(Page->StatusText().contains(QString::fromStdU16String(R.BackupPath)));
  EXPECT_FALSE(Page->NotSaved());
  EXPECT_FALSE(Page->UnsavedChanges());
  // With nothing unsaved, leaving is allowed without a question.
  EXPECT_TRUE(Page->ConfirmLeave());
  EXPECT_EQ(Answers.LeaveQuestions, 0);
  // The unlock may come after the transfer has ended, so the test waits for it.
  ASSERT_TRUE(PumpUntil([this] { return !Sim->Locked(); }, 5000));
}

TEST_F(CurrencyPageTest, AnUnchangedTableSendsNoWriteFrame) {
  StartScale();
  ASSERT_TRUE(WaitForTable());
  Sim->ClearCommands();
  // The table was just read and is unchanged, so the write yields no pieces and sends no write
  // frame, yet still sends one reset.
  Page->SaveToDeviceClick();
  ASSERT_TRUE(WaitForTransferEnd());
  ASSERT_TRUE(Page->LastResult().Success) << Page->LastResult().Message;
  EXPECT_TRUE(Page->LastResult().Pieces.empty());
  const auto Commands = Sim->Commands();
  EXPECT_EQ(Count(Commands, "write"), 0);
  EXPECT_EQ(Count(Commands, "reset"), 1) << "the write still ends with a reset";
}

TEST_F(CurrencyPageTest, AScaleWithOldSoftwareIsNotWrittenAndLeftUnlocked) {
  // Version 0.5 is below 1.00, the version the expected message asks for.
  StartScale(0.5);
  ASSERT_TRUE(WaitForTable());
  SwitchOffSmallestCoin();
  // The table image region is saved now, to show afterwards that nothing was written to it.
  const std::vector<uint8_t> Before = Sim->ReadMemory(0, TableImageSize);
  Sim->ClearCommands();
  Page->SaveToDeviceClick();
  ASSERT_TRUE(WaitForTransferEnd());
  EXPECT_FALSE(Page->LastResult().Success);
  ASSERT_TRUE(PumpUntil([this] { return !Answers.Messages.empty(); }, 5000));
  // The message names device 7391, the required version 1.00 and the scale's 0.50, which is the
  // 0.5 from StartScale shown with two decimals.
  EXPECT_EQ(Answers.Messages.front(),
            Text(Format(TranslateMultiLine(u"Device_%d_YouNeedVersion_%s_YouHave_%s"), {7391, u"1.00", u"0.50"})));
  EXPECT_EQ(Count(Sim->Commands(), "write"), 0);
  EXPECT_EQ(Sim->ReadMemory(0, TableImageSize), Before);
  EXPECT_FALSE(Sim->Locked());
  EXPECT_EQ(Page->State(), dcConnected);
  EXPECT_TRUE(Page->NotSaved()) << "the change is still to be written";
}

TEST_F(CurrencyPageTest, ACablePulledDuringAWriteLeavesThePageUsableAndASecondWriteRepairs) {
  TMS7391SimFaults Slow;
  Slow.ExtraLatencyMs = 20; // time enough to pull the cable between two pieces
  StartScale(2.91, Slow);
  ASSERT_TRUE(WaitForTable());
  // Every denomination changes: many pieces.
  Page->SetCurrencyChecked(u"EUR", false);
  Page->FocusCurrency(u"EUR");
  Page->DenomList()->SetIsChecked(Page->DenomList()->GetRecordFromNode(0), dlChecked);
  // Enumeration and greeting counts are taken before the write, so the reconnection and the
  // greeting after it can be told apart from earlier ones.
  const uint64_t Enumerations = Sim->Enumerations();
  const int Greetings = Count(Sim->Commands(), "quit");
  Page->SaveToDeviceClick();
  // Waits for the first write frame, or for the transfer to end without one, which the next
  // assertion then reports.
  ASSERT_TRUE(PumpUntil(
      [this] { return !Page->TransferRunning() || (Count(Sim->Commands(), "write") > 0); }, 60000));
  ASSERT_TRUE(Page->TransferRunning()) << "the write ended before the cable could be pulled";
  Sim->Unplug();
  ASSERT_TRUE(WaitForTransferEnd());
  EXPECT_FALSE(Page->LastResult().Success);
  EXPECT_EQ(Page->LastResult().FailedState, csFailedNotConnected);
  EXPECT_TRUE(Page->StatusText().contains(Text(TranslateMultiLine(u"Write_Failed_Disconnected"))))
      << Page->StatusText().toStdString();
  // The change is still not written, so the page keeps it as unsaved.
  EXPECT_TRUE(Page->NotSaved());
  // Back: usable, unlocked, and the second write puts the table right. The scale handler greets the
  // scale that came back before it reports it ready.
  ASSERT_FALSE(Sim->WaitForEnumeration(Enumerations, std::chrono::seconds(20)).empty());
  ASSERT_TRUE(PumpUntil([&] { return Count(Sim->Commands(), "quit") > Greetings; }, 20000));
  ASSERT_TRUE(WaitForReady());
  EXPECT_TRUE(Page->SaveToDeviceButton()->Enabled());
  EXPECT_TRUE(Page->LoadFromDeviceButton()->Enabled());
  // The second write is started only after the emulator reports itself unlocked.
  ASSERT_TRUE(PumpUntil([this] { return !Sim->Locked(); }, 10000));
  // Faults are cleared so the second write runs without the extra latency.
  Sim->SetFaults({});
  Page->SaveToDeviceClick();
  // The state is checked right after the click and before any event, to show that a write started
  // and the click was not refused.
  ASSERT_EQ(Page->State(), dcWriteTable) << "the second write starts";
  ASSERT_TRUE(WaitForTransferEnd());
  ASSERT_TRUE(Page->LastResult().Success) << Page->LastResult().Message << DebugCommands();
  EXPECT_TRUE(Page->LastResult().Verified);
  EXPECT_TRUE(ScaleHoldsPageTable());
}

TEST_F(CurrencyPageTest, AWholeImageRestoredFromAFileIsWrittenAsItIs) {
  StartScale();
  ASSERT_TRUE(WaitForTable());
  // A whole image with the smallest coin off and a region name of its own goes to the scale byte for
  // byte. (An image whose records the table would write differently is refused by the transfer.)
  IMemDataSet T = DemoDenoms();
  static_cast<TDenom7391*>(T->First())->SetActive(false);
  T->SetName(u"TESTLAND");
  // The image must be exactly TableImageSize bytes to count as a whole image; it is written to a
  // file and restored from there.
  TBytes Image = TDenom7391::ToBytes(T, T->GetTimestamp(), 7391);
  ASSERT_EQ(Image.size(), size_t(TableImageSize));
  const fs::path File = SimFolder() / "whole.bin";
  WriteFileBytes(UTF8ToUnicode(File.string()), Image);
  ASSERT_TRUE(Page->RestoreFromFile(QString::fromStdString(File.string())));
  // The restored table has the first coin off, so EUR shows as partly active.
  EXPECT_EQ(Page->CurrencyCheckState(u"EUR"), dlMixed);
  Page->SaveToDeviceClick();
  ASSERT_TRUE(WaitForTransferEnd());
  ASSERT_TRUE(Page->LastResult().Success) << Page->LastResult().Message;
  // The scale's memory must match the file's image up to WriteCompareEnd.
  const std::vector<uint8_t> M = Sim->ReadMemory(0, WriteCompareEnd);
  const auto D = std::mismatch(M.begin(), M.end(), Image.begin());
  EXPECT_EQ(D.first, M.end()) << "differs at " << (D.first - M.begin());
  fs::remove(File);
}

// ---- without a scale -------------------------------------------------------------------------------------

class CurrencyPageOfflineTest : public ::testing::Test {
protected:
  // Each offline test gets a page with no scale, its dialogs answered through Answers, and a
  // folder named by process id for the files it writes.
  void SetUp() override {
    TMS7391Status::StatusDisconnected();
    Page = std::make_unique<TfraCurrency>();
    AnswerWith(*Page, Answers);
    Folder = fs::temp_directory_path() / ("tt-currency-files-" + std::to_string(::getpid()));
    fs::create_directories(Folder);
  }
  void TearDown() override {
    Page.reset();
    fs::remove_all(Folder);
  }
  // Walks Index steps from the first record of the page's table; Index must be below the record
  // count.
  TDenom7391* Denom(int Index) {
    TMemRecord* R = Page->Denoms()->First();
    for (int I = 0; I < Index; ++I) R = R->Next();
    return static_cast<TDenom7391*>(R);
  }
  // Counts the page's records that have SelectedActive set.
  int ActiveCount() {
    int N = 0;
    for (TMemRecord* R : Page->Denoms()->All()) N += static_cast<TDenom7391*>(R)->SelectedActive();
    return N;
  }

  TAnswers Answers;
  std::unique_ptr<TfraCurrency> Page;
  fs::path Folder;
};

TEST_F(CurrencyPageOfflineTest, UncheckingAPartlyActiveCurrencySwitchesOffAllItsDenominations) {
  IMemDataSet T = DemoDenoms();
  // The first denomination is switched off, so EUR starts partly active.
  static_cast<TDenom7391*>(T->First())->SetSelectedActive(false);
  Page->SetData(T, {});
  EXPECT_EQ(Page->CurrencyCheckState(u"EUR"), dlMixed);
  Page->FocusCurrency(u"EUR");
  ASSERT_EQ(Page->DenomList()->RowCount(), 13);
  // Unchecking a mixed currency switches every denomination off, not only the active ones, so none
  // stays active and no row stays checked.
  Page->SetCurrencyChecked(u"EUR", false);
  EXPECT_EQ(Page->CurrencyCheckState(u"EUR"), dlUnchecked);
  EXPECT_EQ(ActiveCount(), 0);
  EXPECT_TRUE(Page->DenomList()->CheckedNodes().empty());
  EXPECT_FALSE(Page->SaveToDeviceButton()->Enabled()) << "nothing active, nothing to write";
  // One denomination back on: the currency is partly active again.
  Page->DenomList()->SetIsChecked(Page->DenomList()->GetRecordFromNode(3), dlChecked);
  EXPECT_EQ(ActiveCount(), 1);
  EXPECT_EQ(Page->CurrencyCheckState(u"EUR"), dlMixed);
  EXPECT_TRUE(Page->UnsavedChanges());
}

TEST_F(CurrencyPageOfflineTest, BothVersionsOfADenominationAreSwitchedTogether) {
  IMemDataSet T = DemoDenoms();
  auto* Coin = static_cast<TDenom7391*>(T->First());
  // A second reference weight 0.1 above the first gives the first coin two versions, shown as two
  // rows, so the list has 14 rows instead of 13.
  Coin->SetWeightRef2(Coin->WeightRef1() + 0.1);
  Page->SetData(T, {});
  Page->FocusCurrency(u"EUR");
  TDataSetList* L = Page->DenomList();
  ASSERT_EQ(L->RowCount(), 14) << "two rows for the coin of two versions";
  std::vector<TMemRecord*> CoinRows;
  for (TMemRecord* R : L->AllNodes())
    if (R && R->GetIntField(1) == Coin->Key()) CoinRows.push_back(R);
  ASSERT_EQ(CoinRows.size(), 2u);
  // Unchecking the second row also unchecks the first and switches the denomination off, because
  // both rows stand for the same denomination.
  L->SetIsChecked(CoinRows[1], dlUnchecked);
  EXPECT_EQ(L->GetIsChecked(CoinRows[0]), dlUnchecked);
  EXPECT_FALSE(Denom(0)->SelectedActive());
  EXPECT_EQ(Page->CurrencyCheckState(u"EUR"), dlMixed);
}

TEST_F(CurrencyPageOfflineTest, TablesAreSavedAndRestoredAndABadFileKeepsTheTable) {
  ASSERT_TRUE(Page->RestoreFromFile(QString::fromStdString(DemoTable)));
  EXPECT_EQ(Page->Denoms()->GetRecordCount(), 13);
  EXPECT_TRUE(Page->BackupButton()->Enabled());
  Page->SetCurrencyChecked(u"EUR", false);
  const QString Saved = QString::fromStdString((Folder / "saved.mds").string());
  // Saving to a file clears the unsaved state. The saved table has every EUR denomination off.
  ASSERT_TRUE(Page->BackupToFile(Saved));
  EXPECT_FALSE(Page->UnsavedChanges());

  const QString Bad = QString::fromStdString((Folder / "bad.bin").string());
  // Seven 0xFF bytes are not a valid table file, so the restore is refused with exactly one
  // message.
  WriteFileBytes(UTF8ToUnicode(Bad.toStdString()), TBytes(7, 0xFF));
  // The table object shown before the failed restore is kept, so pointers can be compared
  // afterwards.
  const IMemDataSet Shown = Page->Denoms();
  EXPECT_FALSE(Page->RestoreFromFile(Bad));
  ASSERT_EQ(Answers.Messages.size(), 1u);
  EXPECT_EQ(Answers.Messages[0], Text(Translate(u"Invalid_Denominations_File")));
  EXPECT_EQ(Page->Denoms(), Shown) << "the table shown stays";

  ASSERT_TRUE(Page->RestoreFromFile(Saved));
  EXPECT_EQ(ActiveCount(), 0) << "the saved choice of active denominations comes back";
  EXPECT_EQ(Page->CurrencyCheckState(u"EUR"), dlUnchecked);
}

TEST_F(CurrencyPageOfflineTest, LeavingWithUnsavedChangesAsksFirst) {
  ASSERT_TRUE(Page->RestoreFromFile(QString::fromStdString(DemoTable)));
  EXPECT_TRUE(Page->ConfirmLeave()) << "a table just opened is saved in its file";
  EXPECT_EQ(Answers.LeaveQuestions, 0);
  Page->SetCurrencyChecked(u"EUR", false);

  // IsBusy asks the leave question, and with laCancel the page reports itself busy.
  Answers.LeaveAnswer = laCancel;
  EXPECT_TRUE(Page->IsBusy());
  // With laSaveToFile the page saves to BackupFile and is no longer busy. Both IsBusy calls asked,
  // which makes two questions.
  Answers.LeaveAnswer = laSaveToFile;
  Answers.BackupFile = QString::fromStdString((Folder / "before-leaving.mds").string());
  EXPECT_FALSE(Page->IsBusy());
  EXPECT_TRUE(fs::exists(Folder / "before-leaving.mds"));
  EXPECT_EQ(Answers.LeaveQuestions, 2);

  Page->SetCurrencyChecked(u"EUR", true);
  // Checking EUR again is a new change. laDiscard lets the first ConfirmLeave through after a
  // third question, and after the discard the second call does not ask.
  Answers.LeaveAnswer = laDiscard;
  EXPECT_TRUE(Page->ConfirmLeave());
  EXPECT_TRUE(Page->ConfirmLeave()) << "discarded: no second question";
  EXPECT_EQ(Answers.LeaveQuestions, 3);
}

} // namespace

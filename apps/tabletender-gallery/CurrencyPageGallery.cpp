// The currency page in the gallery: the page with the demo table read from the scale emulator running
// in this process, in each language of the translation table, during a write, and the merge question.
// "--currency-page FOLDER" renders them into PNG files; the file names carry "@2x" when the program runs
// at a scale factor of 2 (QT_SCALE_FACTOR=2).
#include "CurrencyPageGallery.h"

#include "gui/CurrencyPage.h"
#include "gui/DataSetList.h"
#include "gui/GuiTranslation.h"
#include "gui/QtMainThreadWaker.h"
#include "gui/VCLHandler.h"
#include "messaging/MessageSystem.h"
#include "messaging/MessageTimer.h"
#include "ms7391-sim/MS7391Simulator.h"
#include "scale/MS7391Handler.h"
#include "serial/PortList.h"
#include "serial/SerialHandler.h"
#include "shell/Translations.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

bool Pump(const std::function<bool()>& Condition, int TimeoutMs) {
  QElapsedTimer Timer;
  Timer.start();
  QTimer Tick;
  Tick.start(10);
  while (!Condition()) {
    if (Timer.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

QString Suffix() {
  return qApp->devicePixelRatio() >= 2 ? QStringLiteral("@2x") : QString();
}

bool SaveImage(QWidget* W, const QString& Folder, const QString& Name) {
  const QString File = Folder + QLatin1Char('/') + Name + Suffix() + QStringLiteral(".png");
  if (W->grab().save(File, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(File));
  return false;
}

// The scale emulator and the message system as the desktop program starts them.
class TDemoScale {
public:
  TDemoScale() {
    const auto Folder = std::filesystem::temp_directory_path() / ("tt-gallery-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
    FFolder = Folder;
    DeclarePort({(Folder / "scale").string(), "04D8", "000B", "Brinmoor"});
    TMS7391SimOptions O;
    O.TableFile = TT_GALLERY_DEMO_TABLE;
    O.LinkPath = (Folder / "scale").string();
    O.RebootDelayMs = 300;
    FSim = std::make_unique<TMS7391Simulator>(O);
    FSim->Start();
    FSystem = std::make_unique<TMessageSystem>(std::make_unique<TQtMainThreadWaker>());
    VCLHandler = TMessageHandler::CreateAndAttach<TVCLHandler>(nullptr);
    FSystem->AddMessageHandler(TMessageHandler::CreateAndAttach<TTimerHandler>(u"TIMEOUT"));
    FSystem->AddMessageHandler(TMessageHandler::CreateAndAttach<TSerialHandler>(u"SERIAL"));
    FSystem->AddMessageHandler(TMessageHandler::CreateAndAttach<TMS7391Handler>(TMS7391Handler::EndPointName));
  }
  ~TDemoScale() {
    FSystem->ShutDown();
    VCLHandler = nullptr;
    FSystem.reset();
    FSim->Stop();
    std::error_code Ignored;
    std::filesystem::remove_all(FFolder, Ignored);
  }
  TMS7391Simulator& Sim() { return *FSim; }
  QString BackupFolder() const { return QString::fromStdString((FFolder / "backups").string()); }

private:
  std::filesystem::path FFolder;
  std::unique_ptr<TMS7391Simulator> FSim;
  std::unique_ptr<TMessageSystem> FSystem;
};

// A page that has read the demo table, with the euro and its first denomination focused.
std::unique_ptr<TfraCurrency> ReadPage(TDemoScale& Scale) {
  auto Page = std::make_unique<TfraCurrency>();
  Page->SetBackupFolder(Scale.BackupFolder());
  Page->resize(1025, 634);
  Page->show();
  if (!Pump([&] { return Page->Denoms() && Page->State() == dcConnected; }, 30000)) {
    std::fprintf(stderr, "the emulator's table was not read\n");
    return nullptr;
  }
  Page->FocusCurrency(u"EUR");
  Page->DenomList()->SelectFirst();
  Page->DenomList()->ForceOnChange();
  QApplication::processEvents();
  return Page;
}

} // namespace

int RunCurrencyPageScreenshots(const QString& Folder) {
  SetCaptionLookup([](const QString& Key) { return QString::fromStdU16String(Translate(Key.toStdU16String())); });
  SetDataSetListTranslator([](UnicodeStringView Key) { return Translate(Key); });
  TDemoScale Scale;
  bool Ok = true;
  IMemDataSet Languages = GetLanguages();
  for (TMemRecord* L : Languages->All()) {
    CurrentLanguage = AnsiToUnicode(LanguageIDToCode(L->GetIntField(0)));
    std::unique_ptr<TfraCurrency> Page = ReadPage(Scale);
    if (!Page) return 1;
    const QString Name = QStringLiteral("currency-page-") + QString::fromStdU16String(CurrentLanguage);
    Ok = SaveImage(Page.get(), Folder, Name) && Ok;
  }
  CurrentLanguage = u"enEN";

  // A write in progress: the smallest coin switched off, the scale slowed down so the write can be seen.
  std::unique_ptr<TfraCurrency> Page = ReadPage(Scale);
  if (!Page) return 1;
  Page->DenomList()->SetIsChecked(Page->DenomList()->GetRecordFromNode(0), dlUnchecked);
  TMS7391SimFaults Slow;
  Slow.ExtraLatencyMs = 60;
  Scale.Sim().SetFaults(Slow);
  Page->SaveToDeviceClick();
  if (Pump([&] { return Page->TransferState() == ttsWriting && Page->ProgressPercent() > 0; }, 60000))
    Ok = SaveImage(Page.get(), Folder, QStringLiteral("currency-page-writing")) && Ok;
  else Ok = false;
  Pump([&] { return !Page->TransferRunning(); }, 120000);
  Scale.Sim().SetFaults({});
  QApplication::processEvents();
  Ok = SaveImage(Page.get(), Folder, QStringLiteral("currency-page-written")) && Ok;

  // The merge question over the page.
  TMergeQuestion Question;
  Question.TableName = u"EUROPE";
  Question.TableDate = Page->Denoms()->GetTimestamp();
  Question.OfficialName = u"EUROPE";
  Question.OfficialDate = EncodeDate(2026, 12, 1);
  Question.Changes.push_back(TMergeCurrencyChange{u"EUR", {u"EUR Note 100 (2)", u"EUR Note 200 (2)"}, {}, {u"EUR Note 5"}, 0});
  std::unique_ptr<QMessageBox> Box(CreateMergeQuestionBox(Page.get(), Question));
  Box->show();
  QApplication::processEvents();
  Ok = SaveImage(Box.get(), Folder, QStringLiteral("currency-merge-question")) && Ok;
  Box.reset();
  Page.reset();
  return Ok ? 0 : 1;
}

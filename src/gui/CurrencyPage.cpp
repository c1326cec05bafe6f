// The currency page: its screen (status, lists, settings, command bars, progress), the enabling rules
// of its commands, the connection watch through the message timer, and the question before leaving.
// The lists live in CurrencyPageLists.cpp, reading and writing in CurrencyPageTransfer.cpp, files in
// CurrencyPageFiles.cpp and the default dialogs in CurrencyPageDialogs.cpp.
#include "gui/CurrencyPage.h"

#include "gui/CurrencyPageText.h"
#include "gui/DataSetList.h"
#include "gui/Images.h"
#include "gui/ModernBar.h"
#include "gui/VCLHandler.h"
#include "messaging/MessageSystem.h"
#include "scale/Denom7391.h"
#include "scale/MS7391Handler.h"
#include "shell/OnlineResources.h"
#include "shell/Settings.h"
#include "shell/Translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

TT_BEGIN_CLASS(TfraCurrency)
  TT_METHOD(ProcessPingMessage)
TT_END_CLASS

namespace {

constexpr int PingIntervalMs = 250;
constexpr int LeftColumnWidth = 194;
constexpr int CommandBarHeight = 86;
constexpr int DetailHeight = 198;

// The name of the page's transfer thread.
constexpr const char16_t* TransferEndPointName = u"CURRENCYPAGE";

QLabel* TitleLabel(UnicodeStringView Caption, QWidget* Parent) {
  auto* Label = new QLabel(Q(TranslateCaption(Caption)), Parent);
  Label->setObjectName(QStringLiteral("pageTitle"));
  Label->setAutoFillBackground(true);
  QPalette P = Label->palette();
  P.setColor(QPalette::Window, QColor(18, 141, 205));
  P.setColor(QPalette::WindowText, Qt::white);
  Label->setPalette(P);
  QFont F(QStringLiteral("Arial"));
  F.setPixelSize(13);
  F.setBold(true);
  Label->setFont(F);
  Label->setContentsMargins(8, 0, 8, 0);
  Label->setMinimumHeight(28);
  Label->setWordWrap(true);
  return Label;
}

QWidget* Panel(QWidget* Parent, const QColor& Colour) {
  auto* W = new QWidget(Parent);
  W->setAutoFillBackground(true);
  QPalette P = W->palette();
  P.setColor(QPalette::Window, Colour);
  W->setPalette(P);
  return W;
}

// The buttons of the page's command bars: half the narrow column wide each, the icon at the top and the
// caption below it, on two lines where a language needs them (the bar's own buttons are as wide as
// the bar is high, too narrow for captions such as "Write to scale").
class TColumnCommandButton final : public TModernBarButton {
public:
  explicit TColumnCommandButton(TModernBar* AOwner) : TModernBarButton(AOwner) {}

  int Width() const override { return LeftColumnWidth / 2; }

  void Paint(QPainter& Canvas, int Left, TModernItemFlags Flags) override {
    if (!Visible()) return;
    if (!Enabled()) Flags.Include(mifDisabled);
    const TModernBar& Bar = *Owner();
    const QRect R = GetRect(Left);
    QColor Back = Bar.FUnfocussedColor;
    QColor Text = Bar.FFontDefaultColor;
    if (Flags.Contains(mifDisabled)) {
      Back = Bar.FInactiveColor;
      Text = Bar.FFontDisabledColor;
    } else if (Flags.Contains(mifSelected)) {
      Back = Bar.FActiveColor;
      Text = Bar.FFontSelectedColor;
    } else if (Flags.Contains(mifHot) || Flags.Contains(mifFocussed)) {
      Back = Bar.FFocussedColor;
    }
    Canvas.fillRect(R, Back);
    const QImage& Picture = ImageFor(Flags);
    const QSizeF Size = Picture.deviceIndependentSize();
    Canvas.drawImage(QPointF(Left + (R.width() - Size.width()) / 2, IconTop), Picture);
    const int CaptionTop = IconTop + static_cast<int>(Size.height()) - 2;
    QString Caption = this->Caption();
    Caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Canvas.setFont(Bar.FFont);
    Canvas.setPen(Text);
    Canvas.drawText(QRect(Left + 2, CaptionTop, R.width() - 4, R.height() - CaptionTop),
                    Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, Caption);
  }

private:
  static constexpr int IconTop = 4;
};

TModernBar* CommandBar(QWidget* Parent) {
  auto* Bar = new TModernBar(Parent);
  Bar->SetStyle(QStringLiteral("BrinmoorButtonsLeft"));
  Bar->SetButtonClass([](TModernBar* Owner) { return std::make_unique<TColumnCommandButton>(Owner); });
  Bar->setFixedHeight(CommandBarHeight);
  Bar->SetParentAligned(true);
  return Bar;
}

} // namespace

// ---- the relay of the transfer's observer calls --------------------------------------------------------

// Lives as long as the transfer is attached: the page detaches the transfer (which waits for its thread)
// before this goes. Every call is queued to the page on the GUI thread; calls still queued when the
// page goes are dropped with it.
class TTableTransferRelay final : public ITableTransferObserver {
public:
  explicit TTableTransferRelay(TfraCurrency* Page) : FPage(Page) {}

  void TransferStateChanged(TTableTransferState State) override {
    QMetaObject::invokeMethod(FPage, [P = FPage, State] { P->TransferStateChanged(State); }, Qt::QueuedConnection);
  }
  void TransferProgress(int64_t Done, int64_t Expected) override {
    QMetaObject::invokeMethod(FPage, [P = FPage, Done, Expected] { P->TransferProgress(Done, Expected); },
                              Qt::QueuedConnection);
  }
  // The transfer waits for no answer from the window: it refuses, unlocks the scale and ends; the page
  // tells the user why.
  bool VersionTooOld(int32_t DeviceCode, double Required, double Have) override {
    QMetaObject::invokeMethod(
        FPage, [P = FPage, DeviceCode, Required, Have] { P->TransferVersionTooOld(DeviceCode, Required, Have); },
        Qt::QueuedConnection);
    return false;
  }
  void TransferFinished(const TTableTransferResult& Result) override {
    QMetaObject::invokeMethod(FPage, [P = FPage, Result] { P->TransferFinished(Result); }, Qt::QueuedConnection);
  }

private:
  TfraCurrency* FPage;
};

// ---- creation -----------------------------------------------------------------------------------------

TfraCurrency::TfraCurrency(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fraCurrency"));
  resize(1025, 634);
  setAutoFillBackground(true);
  QPalette White = palette();
  White.setColor(QPalette::Window, Qt::white);
  setPalette(White);
  QFont F(QStringLiteral("Arial"));
  F.setPointSize(8);
  setFont(F);

  FDialogs = DefaultCurrencyPageDialogs(this);
  if (VCLHandler) {
    FID = VCLHandler->AttachComponent(this);
    FAttached = true;
  }
  if (MessageSystem) {
    FRelay = std::make_unique<TTableTransferRelay>(this);
    FTransfer = TMessageHandler::CreateAndAttach<TTableTransfer>(UnicodeStringView(TransferEndPointName));
    FTransfer->SetObserver(FRelay.get());
  }
  // The official list of the user's region, read once per page.
  if (Settings && Settings->GetRegion() > 0) {
    const TOfficialList L = ReadOfficialListOfRegion(Settings->GetRegion());
    SetOfficialList(L.Denoms, L.Date);
  }

  BuildScreen();
  BuildGrids();

  tmrCheckConnection.setInterval(PingIntervalMs);
  connect(&tmrCheckConnection, &QTimer::timeout, this, [this] {
    // Without the bridge no ping arrives: the timer watches the scale by itself.
    if (!FAttached) CheckConnection();
    else UpdateState();
  });
  tmrCheckConnection.start();
  if (FAttached) SchedulePing();
  UpdateState();
}

TfraCurrency::~TfraCurrency() {
  tmrCheckConnection.stop();
  if (FTransfer) {
    // Waits for the transfer's thread, so no observer call is under way once the relay goes.
    FTransfer->Detach();
    FTransfer->SetObserver(nullptr);
    FTransfer.Reset();
  }
  if (FAttached && VCLHandler) VCLHandler->DetachComponent(this);
  // The grids ask the page for their texts and report to it; they go while the page is still whole.
  delete FDetailList;
  delete FDenomList;
  delete FCurrencyList;
  FDetailList = FDenomList = FCurrencyList = nullptr;
}

void TfraCurrency::BuildScreen() {
  auto* Main = new QHBoxLayout(this);
  Main->setContentsMargins(0, 0, 0, 0);
  Main->setSpacing(6);

  // Left column.
  pnlCurrencies = Panel(this, Qt::white);
  pnlCurrencies->setObjectName(QStringLiteral("pnlCurrencies"));
  pnlCurrencies->setFixedWidth(LeftColumnWidth);
  auto* Left = new QVBoxLayout(pnlCurrencies);
  Left->setContentsMargins(0, 0, 0, 0);
  Left->setSpacing(0);
  Left->addWidget(TitleLabel(u"[Currency_Table]", pnlCurrencies));

  auto* pnlStatus = Panel(pnlCurrencies, QColor(241, 241, 241));
  pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
  auto* StatusLayout = new QVBoxLayout(pnlStatus);
  StatusLayout->setContentsMargins(6, 6, 6, 6);
  StatusLayout->setSpacing(4);
  lblStatus = new QLabel(pnlStatus);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setAlignment(Qt::AlignCenter);
  lblStatus->setWordWrap(true);
  lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblStatus->setMinimumHeight(60);
  StatusLayout->addWidget(lblStatus);
  FProgressLabel = new QLabel(pnlStatus);
  FProgressLabel->setObjectName(QStringLiteral("lblProgress"));
  FProgressLabel->setAlignment(Qt::AlignCenter);
  FProgressLabel->setWordWrap(true);
  StatusLayout->addWidget(FProgressLabel);
  FProgress = new QProgressBar(pnlStatus);
  FProgress->setObjectName(QStringLiteral("pbTransfer"));
  FProgress->setRange(0, 100);
  FProgress->setTextVisible(true);
  FProgress->setFixedHeight(16);
  StatusLayout->addWidget(FProgress);
  ShowProgress(false);
  Left->addWidget(pnlStatus);

  Left->addWidget(TitleLabel(u"[Currency]", pnlCurrencies));
  auto* CurrencyHolder = new QWidget(pnlCurrencies);
  CurrencyHolder->setObjectName(QStringLiteral("pnlCurrencyList"));
  // The list gives way to the fixed parts of the column, never the other way round.
  CurrencyHolder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  CurrencyHolder->setMinimumHeight(54);
  Left->addWidget(CurrencyHolder, 1);
  FCurrencyList = CreateDataSetList(nullptr, CurrencyHolder, this);

  Left->addWidget(TitleLabel(u"[Settings]", pnlCurrencies));
  pnlSettings = Panel(pnlCurrencies, Qt::white);
  pnlSettings->setObjectName(QStringLiteral("pnlSettings"));
  auto* SettingsLayout = new QVBoxLayout(pnlSettings);
  SettingsLayout->setContentsMargins(8, 6, 8, 6);
  cbCCChecques = new QCheckBox(Q(TranslateCaption(u"[CC_Checques]")), pnlSettings);
  cbCCChecques->setObjectName(QStringLiteral("cbCCChecques"));
  connect(cbCCChecques, &QCheckBox::clicked, this, [this] {
    MarkChanged();
    UpdateState();
  });
  SettingsLayout->addWidget(cbCCChecques);
  cbCCChecques->setVisible(false);
  Left->addWidget(pnlSettings);

  auto* pnlButtons = Panel(pnlCurrencies, QColor(228, 228, 228));
  pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
  auto* Buttons = new QVBoxLayout(pnlButtons);
  Buttons->setContentsMargins(0, 0, 0, 0);
  Buttons->setSpacing(0);
  Buttons->addWidget(TitleLabel(u"[File]", pnlButtons));
  FFileBar = CommandBar(pnlButtons);
  FSaveToFile = AddCommandButton(FFileBar, QStringLiteral("Backup"), ipBackup, [this](TModernBarItem*) { BackupClick(); },
                                 this, false, true, 100);
  FLoadFromFile = AddCommandButton(FFileBar, QStringLiteral("Restore"), ipRestore,
                                   [this](TModernBarItem*) { RestoreClick(); }, this, false, true, 100);
  Buttons->addWidget(FFileBar);
  Buttons->addWidget(TitleLabel(u"[Brinmoor_7391]", pnlButtons));
  FDeviceBar = CommandBar(pnlButtons);
  FSaveToDevice = AddCommandButton(FDeviceBar, QStringLiteral("SaveToMS"), ipSaveToMS,
                                   [this](TModernBarItem*) { SaveToDeviceClick(); }, this, false, true);
  FLoadFromDevice = AddCommandButton(FDeviceBar, QStringLiteral("LoadFromMS"), ipLoadFromMS,
                                     [this](TModernBarItem*) { LoadFromDeviceClick(); }, this, false, true);
  Buttons->addWidget(FDeviceBar);
  Left->addWidget(pnlButtons);
  Main->addWidget(pnlCurrencies);

  // Right part.
  auto* pnlDetails = Panel(this, Qt::white);
  pnlDetails->setObjectName(QStringLiteral("pnlDetails"));
  auto* Right = new QVBoxLayout(pnlDetails);
  Right->setContentsMargins(0, 0, 0, 0);
  Right->setSpacing(0);
  lblDenominations = TitleLabel(u"[Denominations]", pnlDetails);
  lblDenominations->setObjectName(QStringLiteral("lblDenominations"));
  Right->addWidget(lblDenominations);
  pnlList = new QWidget(pnlDetails);
  pnlList->setObjectName(QStringLiteral("pnlList"));
  Right->addWidget(pnlList, 1);
  FDenomList = CreateDataSetList(nullptr, pnlList, this);
  pnlDenomDetail = new QWidget(pnlDetails);
  pnlDenomDetail->setObjectName(QStringLiteral("pnlDenomDetail"));
  pnlDenomDetail->setFixedHeight(DetailHeight);
  Right->addWidget(pnlDenomDetail);
  FDetailList = CreateDataSetList(nullptr, pnlDenomDetail, this);
  Main->addWidget(pnlDetails, 1);
}

// ---- state ---------------------------------------------------------------------------------------------

void TfraCurrency::SchedulePing() {
  TMessageTimer::Send(TBaseMessage::CreateReceiver<TPingMessage>(FID), PingIntervalMs);
}

void TfraCurrency::ProcessPingMessage(TPingMessage* /*Msg*/) {
  SchedulePing();
  CheckConnection();
}

void TfraCurrency::CheckConnection() {
  const TMS7391MachineState S = TMS7391::GetState();
  // A running transfer owns the state until it ends: the reset at the end of a write takes the scale
  // off the bus on purpose, and the transfer waits for it to come back.
  if (!TransferRunning()) {
    if (S == msDisconnected) FState = dcUnconnected;
    else if (S == msReady && FState == dcUnconnected) FState = dcConnected;
  }
  if (S == msReady && FUnlockWhenBack && !TransferRunning()) {
    // A write cut off by a lost connection may leave the scale locked; it is released once it is back.
    FUnlockWhenBack = false;
    TMS7391::Unlock(nullptr);
  }
  UpdateState();
}

void TfraCurrency::UpdateState() {
  const bool Loaded = static_cast<bool>(FDenoms);
  bool AutoLoad = false;
  if (!Loaded && FState == dcConnected && !FAutoLoaded) {
    // The first connection of a scale reads its table by itself, once per page.
    FAutoLoaded = true;
    AutoLoad = true;
  }
  const bool Idle = FState == dcUnconnected || FState == dcConnected;
  bool AnyActive = false;
  if (Loaded)
    for (TMemRecord* R : FDenoms->All())
      if (static_cast<TDenom7391*>(R)->SelectedActive()) {
        AnyActive = true;
        break;
      }
  FLoadFromDevice->SetEnabled(FState == dcConnected);
  FLoadFromFile->SetEnabled(Idle);
  FSaveToFile->SetEnabled(Loaded && Idle);
  FSaveToDevice->SetEnabled(Loaded && FState == dcConnected && AnyActive);
  cbCCChecques->setEnabled(Idle);

  QString Text = StatusText();
  Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (Text != FLastStatus) {
    FLastStatus = Text;
    lblStatus->setText(Text);
    // Wrapped labels inside nested layouts do not ask for their height by themselves.
    // Measured a little narrower than the label and with a line to spare, as the label wraps a word
    // earlier than the plain measure does now and then.
    const QFontMetrics Metrics(lblStatus->font());
    const QRect Needed =
        Metrics.boundingRect(QRect(0, 0, LeftColumnWidth - 24, 4000), Qt::AlignCenter | Qt::TextWordWrap, Text);
    lblStatus->setMinimumHeight(std::max(60, Needed.height() + Metrics.height()));
  }
  if (AutoLoad) LoadFromDeviceClick();
}

QString TfraCurrency::StatusText() const {
  QString Text = QString::fromStdU16String(FBaseStatus);
  if (FNotSaved && FState != dcUnconnected) {
    if (!Text.isEmpty()) Text += QStringLiteral("\r\n");
    Text += Q(TranslateMultiLine(u"Changed_Not_Saved"));
  }
  if (!FResultText.isEmpty()) {
    if (!Text.isEmpty()) Text += QStringLiteral("\r\n");
    Text += FResultText;
  }
  return Text;
}

void TfraCurrency::MarkChanged() {
  FNotSaved = true;
  FUnsaved = true;
  // The table no longer is the image that was restored; it is written from the table from now on.
  FRestoredImage.clear();
}

// ---- leaving -------------------------------------------------------------------------------------------

bool TfraCurrency::IsBusy() {
  if (TransferRunning()) {
    QApplication::beep();
    return true;
  }
  return !ConfirmLeave();
}

bool TfraCurrency::ConfirmLeave() {
  if (!FUnsaved || !FDenoms) return true;
  switch (FDialogs.AskLeave ? FDialogs.AskLeave() : laCancel) {
  case laWrite:
    // The page stays to show the write; leaving is possible once it has ended.
    SaveToDeviceClick();
    return false;
  case laSaveToFile: {
    const QString File = FDialogs.AskBackupFile ? FDialogs.AskBackupFile() : QString();
    return !File.isEmpty() && BackupToFile(File);
  }
  case laDiscard:
    FUnsaved = false;
    return true;
  case laCancel:
    break;
  }
  return false;
}

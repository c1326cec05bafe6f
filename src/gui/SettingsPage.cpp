// The Preferences page: its controls in the house look, the region list from the translation table, and
// saving through the settings object with a fresh download of the region's official list.
#include "gui/SettingsPage.h"

#include "gui/Images.h"
#include "gui/Language.h"
#include "gui/ListDownloads.h"
#include "gui/ModernBar.h"
#include "gui/OpenLink.h"
#include "gui/PageLook.h"
#include "gui/TranslateComponent.h"
#include "gui/UserNotice.h"
#include "platform/OSError.h"
#include "shell/OnlineResources.h"
#include "shell/Settings.h"
#include "shell/TranslationKeys.h"
#include "shell/Translations.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// The fixed width of both columns and of the command panel.
constexpr int ColumnWidth = 433;

QString Q(const UnicodeString& S) { return QString::fromStdU16String(S); }

// A grey row with a bold label that wraps, 10 pixels in from the top left corner.
QFrame* TextRow(QWidget* Parent, const char* Name, QLabel*& Label, const char* LabelName) {
  // Label receives the row's label so the caller can set its text later.
  QFrame* Panel = ColourPanel(Parent, RowGrey, Name);
  auto* Layout = new QVBoxLayout(Panel);
  Layout->setContentsMargins(10, 9, 8, 10);
  Label = CaptionLabel(Panel, QStringLiteral("?"), 13, true, Qt::black, LabelName);
  Label->setWordWrap(true);
  Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Selectable with mouse and keyboard, so the version texts can be copied.
  Label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Layout->addWidget(Label);
  return Panel;
}

} // namespace

TfraSettings::TfraSettings(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("TfraSettings"));
  setAutoFillBackground(true);
  QPalette P = palette();
  P.setColor(QPalette::Window, Qt::white);
  setPalette(P);
  // BuildControls must come first: the combo boxes and pnlCommands must exist before they are
  // filled, FSave and FUndo before UndoClick uses them, and the languages must be listed before
  // UndoClick selects the stored one.
  BuildControls();

  // 1. The languages in the order of the table's columns.
  IMemDataSet Languages = GetLanguages();
  // Each language item shows field 1 of its record and carries field 0, its ID, as the item data
  // that UndoClick and SaveClick look up.
  for (TMemRecord* R : Languages->All())
    cbLanguage->addItem(Q(R->GetUnicodeStringField(1)), R->GetIntField(0));
  // 2-3. The command bar with Save and Undo.
  FBar = CreateCommandBar(findChild<QFrame*>(QStringLiteral("pnlCommands")), false);
  FBar->setObjectName(QStringLiteral("FBar"));
  FSave = AddCommandButton(FBar, QStringLiteral("Save"), ipSave, [this](TModernBarItem*) { SaveClick(); }, this, true, true);
  FUndo = AddCommandButton(FBar, QStringLiteral("Undo"), ipUndo, [this](TModernBarItem*) { UndoClick(); }, this, true, true);
  // 4. The stored language selected, both buttons off.
  UndoClick();
  // 5.
  TranslateComponent(this);
  // 6-7.
  FillRegions();
  // 8.
  const bool NoRegion = Settings->GetRegion() == 0;
  // The notice asking for a region shows only while the stored region is 0.
  pnlNoRegionTitle->setVisible(NoRegion);
  pnlNoRegionDetail->setVisible(NoRegion);
  // 9.
  UpdateDenominationsVersion();
  UpdateFirmwareVersion();

  // activated fires only on a user's choice, not on setCurrentIndex, so UndoClick and FillRegions
  // selecting the stored values do not enable Save.
  connect(cbLanguage, &QComboBox::activated, this, &TfraSettings::DataChanged);
  connect(cbRegions, &QComboBox::activated, this, &TfraSettings::DataChanged);
  // Without the download service the version labels are filled only here; with it they are
  // refreshed after each download finishes.
  if (TListDownloads* Downloads = TListDownloads::Instance())
    connect(Downloads, &TListDownloads::Finished, this, [this] {
      UpdateDenominationsVersion();
      UpdateFirmwareVersion();
    });
}

void TfraSettings::BuildControls() {
  auto* Page = new QHBoxLayout(this);
  Page->setContentsMargins(32, 0, 32, 0);
  Page->setSpacing(10);

  auto* Left = new QWidget(this);
  Left->setObjectName(QStringLiteral("pnlLeft"));
  Left->setFixedWidth(ColumnWidth);
  auto* Column = new QVBoxLayout(Left);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);
  Column->addWidget(TitleStrip(Left, TitleBlue, QStringLiteral("[Settings]"), Qt::white, 13, true, "pnlSettings"));
  Column->addWidget(TitleStrip(Left, RowGrey, QStringLiteral("[Software_Settings]"), Qt::black, 13, true,
                               "pnlSoftwareSettings"));

  QFrame* Language = ColourPanel(Left, LightGrey, "pnlLanguage");
  auto* Grid = new QGridLayout(Language);
  Grid->setContentsMargins(10, 8, 10, 8);
  Grid->setHorizontalSpacing(31);
  Grid->setVerticalSpacing(2);
  QLabel* LanguageLabel = CaptionLabel(Language, QStringLiteral("[Language]"), 13, false, Qt::black, "lblLanguage");
  QLabel* RegionLabel = CaptionLabel(Language, QStringLiteral("[Region]"), 13, false, Qt::black, "lblRegion");
  cbLanguage = new QComboBox(Language);
  cbLanguage->setObjectName(QStringLiteral("cbLanguage"));
  cbRegions = new QComboBox(Language);
  cbRegions->setObjectName(QStringLiteral("cbRegions"));
  // Both boxes are at least 177 pixels wide and grow with their longest entry.
  for (QComboBox* Box : {cbLanguage, cbRegions}) {
    Box->setMinimumWidth(177);
    Box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  }
  // A buddy takes the focus when its caption's mnemonic is used.
  LanguageLabel->setBuddy(cbLanguage);
  RegionLabel->setBuddy(cbRegions);
  Grid->addWidget(LanguageLabel, 0, 0);
  Grid->addWidget(RegionLabel, 0, 1);
  Grid->addWidget(cbLanguage, 1, 0);
  Grid->addWidget(cbRegions, 1, 1);
  // The empty third column takes the spare width, keeping both boxes at the left.
  Grid->setColumnStretch(2, 1);
  Column->addWidget(Language);

  QFrame* Commands = ColourPanel(Left, CommandGrey, "pnlCommands");
  // A fixed 433 by 73 panel holds the command bar made in the constructor.
  Commands->setFixedSize(ColumnWidth, 73);
  Column->addWidget(Commands);
  Column->addSpacing(6);

  Column->addWidget(TitleStrip(Left, TitleBlue, QStringLiteral("[Versions]"), Qt::white, 13, true, "pnlVersionsTitle"));
  Column->addSpacing(3);
  Column->addWidget(TitleStrip(Left, RowGrey, QStringLiteral("[Denomination_List]"), Qt::black, 13, true,
                               "pnlDenomVersion"));
  Column->addWidget(TextRow(Left, "Panel1", lblDenomVersion, "lblDenomVersion"));
  Column->addSpacing(6);
  Column->addWidget(TitleStrip(Left, TitleBlue, QStringLiteral("[Firmware]"), Qt::white, 13, true, "Panel4"));
  Column->addSpacing(3);
  QFrame* Firmware = TextRow(Left, "Panel2", lblFirmwareversion, "lblFirmwareversion");
  btnGoDownloadFirmware = new QPushButton(QStringLiteral("[Firmwares]"), Firmware);
  btnGoDownloadFirmware->setObjectName(QStringLiteral("btnGoDownloadFirmware"));
  btnGoDownloadFirmware->setMinimumSize(99, 25);
  // TextRow gives the panel a QVBoxLayout, so the cast holds; the button sits right-aligned under
  // the firmware text.
  static_cast<QVBoxLayout*>(Firmware->layout())->addWidget(btnGoDownloadFirmware, 0, Qt::AlignRight);
  connect(btnGoDownloadFirmware, &QPushButton::clicked, this, &TfraSettings::btnGoDownloadFirmwareClick);
  Column->addWidget(Firmware);
  Column->addStretch(1);
  Page->addWidget(Left, 0, Qt::AlignTop);

  auto* Right = new QWidget(this);
  Right->setObjectName(QStringLiteral("pnlRight"));
  Right->setFixedWidth(ColumnWidth);
  auto* RightColumn = new QVBoxLayout(Right);
  RightColumn->setContentsMargins(0, 0, 0, 0);
  RightColumn->setSpacing(0);
  pnlNoRegionTitle = TitleStrip(Right, TitleBlue, QStringLiteral("[NoRegionTitle]"), Qt::white, 13, true, "pnlNoRegionTitle");
  RightColumn->addWidget(pnlNoRegionTitle);
  QLabel* Detail = nullptr;
  pnlNoRegionDetail = TextRow(Right, "pnlNoRegionDetail", Detail, "lblNoRegionText");
  Detail->setText(QStringLiteral("[NoRegionText]"));
  pnlNoRegionDetail->setMinimumHeight(200);
  RightColumn->addWidget(pnlNoRegionDetail);
  RightColumn->addStretch(1);
  Page->addWidget(Right, 0, Qt::AlignTop);
  Page->addStretch(1);

  cbLanguage->setAccessibleName(QStringLiteral("[Language]"));
  cbRegions->setAccessibleName(QStringLiteral("[Region]"));
}

void TfraSettings::FillRegions() {
  struct TEntry {
    QString Name;
    int32_t Region;
  };
  std::vector<TEntry> Entries;
  // Regions are numbered from 1 until the first number whose name is missing: with names for 1 to
  // 5, the loop stops at 6 with five entries. A name that holds "_" also ends the list.
  for (int32_t N = 1;; ++N) {
    const QString Name = Q(Translate(RegionNameKey(N)));
    // A missing key comes back as itself, which holds "_".
    if (Name.contains(QChar('_'))) break;
    Entries.push_back({Name, N});
  }
  // Sorted by name in the user's locale; stable, so equal names keep region order.
  std::stable_sort(Entries.begin(), Entries.end(),
                   [](const TEntry& A, const TEntry& B) { return QString::localeAwareCompare(A.Name, B.Name) < 0; });
  for (const TEntry& E : Entries) cbRegions->addItem(E.Name, E.Region);
  // findData gives -1 when the stored region is not listed, 0 included, which leaves the box
  // without a selection and Save off until one is chosen.
  cbRegions->setCurrentIndex(cbRegions->findData(Settings->GetRegion()));
}

void TfraSettings::DataChanged() {
  // Save is offered only with both a language and a region chosen; Undo whenever anything changed.
  FSave->SetEnabled(cbLanguage->currentIndex() >= 0 && cbRegions->currentIndex() >= 0);
  FUndo->SetEnabled(true);
}

void TfraSettings::SaveClick() {
  const UnicodeString OldLanguage = StoredLanguage();
  UnicodeString NewLanguage = OldLanguage;
  // With no language chosen the stored one is kept.
  if (cbLanguage->currentIndex() >= 0) NewLanguage = AnsiToUnicode(LanguageIDToCode(cbLanguage->currentData().toInt()));
  const bool LanguageChanged = NewLanguage != OldLanguage;
  // The settings object's own values are kept for restoring them if saving fails.
  const UnicodeString KeptLanguage = Settings->GetLanguage();
  const int32_t OldRegion = Settings->GetRegion();
  Settings->SetLanguage(NewLanguage);
  // With no region chosen, the empty item data converts to 0.
  Settings->SetRegion(cbRegions->currentData().toInt());
  try {
    Settings->Save();
  } catch (const std::exception& E) {
    // Nothing was stored: the object goes back to what the store holds, and the user may try again.
    Settings->SetLanguage(KeptLanguage);
    Settings->SetRegion(OldRegion);
    ShowMessage(this, QString::fromUtf8(E.what()));
    return;
  }
  // A download of the region's list starts after every successful save, even with the region
  // unchanged.
  if (TListDownloads* Downloads = TListDownloads::Instance()) Downloads->Start(Settings->GetRegion(), false);
  if (Settings->GetRegion() != OldRegion) UpdateDenominationsVersion();
  // A region is stored now: the notice that asks for one has done its work.
  if (Settings->GetRegion() != 0) {
    pnlNoRegionTitle->hide();
    pnlNoRegionDetail->hide();
  }
  FSave->SetEnabled(false);
  FUndo->SetEnabled(false);
  if (LanguageChanged) {
    // CurrentLanguage is updated before the signal, so its handlers see the new language.
    CurrentLanguage = NewLanguage;
    emit this->LanguageChanged();
  }
}

void TfraSettings::UndoClick() {
  // Undo puts back only the stored language; the region box keeps its choice.
  const int32_t ID = LanguageCodeToID(UnicodeToAnsi(StoredLanguage()));
  cbLanguage->setCurrentIndex(cbLanguage->findData(ID));
  FSave->SetEnabled(false);
  FUndo->SetEnabled(false);
}

bool TfraSettings::IsBusy() {
  // Returns true, after telling the user, while no region is stored; false otherwise.
  if (Settings->GetRegion() != 0) return false;
  ShowMessage(this, Q(TranslateMultiLine(u"NoRegion_MustSpecify")));
  return true;
}

// OpenLink reports a link it cannot open in a message box over this page.
void TfraSettings::btnGoDownloadFirmwareClick() { OpenLink(Q(Translate(u"FirmwareDownloadLink")), this); }

void TfraSettings::UpdateDenominationsVersion() {
  // The list's version is read for the stored region in the current language, with Translate for
  // the texts.
  lblDenomVersion->setText(Q(ReadDenominationsVersion(Settings->GetRegion(), CurrentLanguage,
                                                      [](const UnicodeString& Key) { return Translate(Key); })));
}

void TfraSettings::UpdateFirmwareVersion() {
  lblFirmwareversion->setText(
      Q(ReadFirmwareVersion(CurrentLanguage, [](const UnicodeString& Key) { return Translate(Key); })));
}

// The Preferences page, TfraSettings: the display language and the sales region with Save and Undo, the
// descriptive texts of the official list and of the firmware archive, and the firmware link. It refuses
// to be left while no region is stored. A saved change of language takes effect at once: the page
// emits LanguageChanged and the main window translates itself and builds the page anew.
#pragma once

#include "gui/Busy.h"

#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class TModernBar;
class TModernBarButton;
class TModernBarItem;

class TfraSettings : public QWidget, public IBusy {
  Q_OBJECT
public:
  explicit TfraSettings(QWidget* Parent = nullptr);

  bool IsBusy() override;

  void DataChanged();
  void SaveClick();
  void UndoClick();
  void btnGoDownloadFirmwareClick();
  void UpdateDenominationsVersion();
  void UpdateFirmwareVersion();

  // The controls, as the tests and the main window reach them.
  QComboBox* cbLanguage = nullptr;
  QComboBox* cbRegions = nullptr;
  TModernBar* FBar = nullptr;
  TModernBarButton* FSave = nullptr;
  TModernBarButton* FUndo = nullptr;
  QLabel* lblDenomVersion = nullptr;
  QLabel* lblFirmwareversion = nullptr;
  QPushButton* btnGoDownloadFirmware = nullptr;
  QFrame* pnlNoRegionTitle = nullptr;
  QFrame* pnlNoRegionDetail = nullptr;

signals:
  // The saved language differs from the one in use before; CurrentLanguage is already the new one.
  void LanguageChanged();

private:
  void BuildControls();
  void FillRegions();
};

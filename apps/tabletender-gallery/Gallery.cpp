// The gallery: the navigation bar and the command bars with every icon the program uses, the icons in
// all their colours, and the grid look, each with sample data. Shown in a window, or with
// "--screenshots FOLDER" rendered into one PNG file per building block (and the whole gallery).
#include "CurrencyPageGallery.h"
#include "base/Exceptions.h"
#include "gui/DataSetList.h"
#include "gui/GuiTranslation.h"
#include "gui/Images.h"
#include "gui/ModernBar.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Builds sample widgets for the navigation bar, the command bars, every icon in each colour and
// the grid look, and stacks them under blue titles in one white window together with the data-set
// grid demo. The IconUses table drives both the size and the rows of the icon sheet. main applies
// the house style and loads the icon document before building anything. It then either shows the
// window in a scroll area, renders each block and the whole gallery into PNG files, or, with
// --currency-page, hands over to the currency page screenshots.
struct TIconUse {
  int Page;
  const char* Name;
};
// Each entry is one row of TIconSheet, so adding one also makes the sheet 74 pixels taller.
const TIconUse IconUses[] = {
    {ipPreferences, "Preferences"}, {ipCurrencies, "Currencies"}, {ipAbout, "About"},   {ipBackup, "Backup"},
    {ipRestore, "Restore"},         {ipSaveToMS, "SaveToMS"},     {ipLoadFromMS, "LoadFromMS"}, {ipSave, "Save"},
    {ipUndo, "Undo"},               {ipNumberBadge, "Badge"},
};

// A 33-pixel bar with bold white 13-pixel Arial text on blue, indented 10 pixels.
QLabel* Title(const QString& Text) {
  auto* Label = new QLabel(Text);
  Label->setAutoFillBackground(true);
  QPalette P = Label->palette();
  P.setColor(QPalette::Window, QColor(18, 141, 205));
  P.setColor(QPalette::WindowText, Qt::white);
  Label->setPalette(P);
  QFont F(QStringLiteral("Arial"));
  F.setPixelSize(13);
  F.setBold(true);
  Label->setFont(F);
  Label->setContentsMargins(10, 0, 0, 0);
  Label->setFixedHeight(33);
  return Label;
}

// Only the height is fixed; the width comes from the layout.
QWidget* Panel(QColor Colour, int Height) {
  auto* W = new QWidget;
  W->setAutoFillBackground(true);
  QPalette P = W->palette();
  P.setColor(QPalette::Window, Colour);
  W->setPalette(P);
  W->setFixedHeight(Height);
  return W;
}

// The main window's bar: three pages, the logo, a badge on Currencies, About selected.
QWidget* NavigationSample(TModernBar*& BarOut) {
  // 98 is the 88-pixel bar plus the top and bottom margins of 5 each.
  auto* Holder = Panel(Qt::white, 98);
  auto* Layout = new QVBoxLayout(Holder);
  Layout->setContentsMargins(0, 5, 0, 5);
  auto* Bar = new TModernBar(Holder);
  Bar->SetStyle(QStringLiteral("BrinmoorTop"));
  Bar->setFixedHeight(88);
  Bar->SetParentAligned(true);
  // The badge is drawn from the badge icon in the bar's own number background colour.
  Bar->SetNumberImage(RenderIcon(ipNumberBadge, Bar->FNumberBackColor, 100));
  AddNavigationButton(Bar, QStringLiteral("Preferences"), ipPreferences, nullptr, nullptr);
  TModernBarButton* Currencies = AddNavigationButton(Bar, QStringLiteral("Currencies"), ipCurrencies, nullptr, nullptr);
  TModernBarButton* About = AddNavigationButton(Bar, QStringLiteral("About"), ipAbout, nullptr, nullptr);
  Bar->SetRightMargin(36);
  QImage Logo = LoadPngResource(QStringLiteral("LOGOWHITE"));
  TintImage(Logo, NavigationLogoColour);
  Bar->SetLogo(Logo);
  // The Currencies button carries the number 3.
  Currencies->SetNumberOverlay(3);
  Bar->SetActiveItem(About);
  Layout->addWidget(Bar);
  BarOut = Bar;
  return Holder;
}

// Command bars as the pages make them: every command icon, one button disabled, one hot.
QWidget* CommandSample(std::vector<TModernBar*>& Bars) {
  // 6 + 73 + 6 + 73 + 6 = 164: the margins, two bars and the spacing between them.
  auto* Holder = Panel(Qt::white, 6 + 73 + 6 + 73 + 6);
  auto* Layout = new QVBoxLayout(Holder);
  Layout->setContentsMargins(32, 6, 32, 6);
  Layout->setSpacing(6);

  auto* Left = Panel(QColor(228, 228, 228), 73);
  TModernBar* LeftBar = CreateCommandBar(Left, true);
  AddCommandButton(LeftBar, QStringLiteral("Backup"), ipBackup, nullptr, nullptr, true, true);
  AddCommandButton(LeftBar, QStringLiteral("Restore"), ipRestore, nullptr, nullptr, true, true);
  AddCommandButton(LeftBar, QStringLiteral("SaveToMS"), ipSaveToMS, nullptr, nullptr, false, true);
  AddCommandButton(LeftBar, QStringLiteral("LoadFromMS"), ipLoadFromMS, nullptr, nullptr, true, true);
  TModernBarButton* Pressed = AddCommandButton(LeftBar, QStringLiteral("Save"), ipSave, nullptr, nullptr, true, true);
  AddCommandButton(LeftBar, QStringLiteral("Two<br>lines"), ipUndo, nullptr, nullptr, true, true);
  // Shown as during a click: the selected colour and the pressed icon.
  LeftBar->SetFlags({});
  LeftBar->SetActiveItem(Pressed);
  Layout->addWidget(Left);

  auto* Right = Panel(QColor(228, 228, 228), 73);
  // Keeps the second bar at least 600 pixels wide even when its two buttons need less.
  Right->setMinimumWidth(600);
  TModernBar* RightBar = CreateCommandBar(Right, false);
  AddCommandButton(RightBar, QStringLiteral("Save"), ipSave, nullptr, nullptr, true, true);
  AddCommandButton(RightBar, QStringLiteral("Undo"), ipUndo, nullptr, nullptr, false, true);
  Layout->addWidget(Right);
  Bars = {LeftBar, RightBar};
  return Holder;
}

// Every icon in every colour it is drawn in, on the background it is drawn on.
class TIconSheet final : public QWidget {
public:
  // Width is 32 + 110 + 5 × 84 = 562, for the margin, the label column and five colour columns.
  // Height is 40 + 74 × 10 = 780 for the ten IconUses entries.
  TIconSheet() { setFixedSize(32 + 110 + 5 * 84, 40 + 74 * static_cast<int>(std::size(IconUses))); }

protected:
  void paintEvent(QPaintEvent*) override {
    struct TColourUse {
      const char* Name;
      QColor Colour;
      QColor Back;
    };
    // Must stay five entries, because the constructor's width assumes five columns.
    const TColourUse Uses[] = {
        {"command", CommandNormalColour, QColor(228, 228, 228)},
        {"disabled", CommandDisabledColour, QColor(228, 228, 228)},
        {"pressed", CommandPressedColour, QColor(78, 137, 200)},
        {"navigation", NavigationNormalColour, QColor(0, 88, 122)},
        {"nav. disabled", NavigationDisabledColour, QColor(0, 88, 122)},
    };
    QPainter P(this);
    P.fillRect(rect(), Qt::white);
    QFont F(QStringLiteral("Arial"));
    F.setPixelSize(12);
    P.setFont(F);
    P.setPen(Qt::black);
    for (size_t C = 0; C < std::size(Uses); ++C)
      P.drawText(QRect(32 + 110 + static_cast<int>(C) * 84, 8, 80, 24), Qt::AlignCenter, QString::fromLatin1(Uses[C].Name));
    int Y = 40;
    for (const TIconUse& Use : IconUses) {
      P.setPen(Qt::black);
      // Row label such as "Save (n)", with the icon's page number in brackets.
      P.drawText(QRect(32, Y, 106, 70), Qt::AlignVCenter | Qt::AlignLeft,
                 QStringLiteral("%1 (%2)").arg(QString::fromLatin1(Use.Name)).arg(Use.Page));
      for (size_t C = 0; C < std::size(Uses); ++C) {
        const QRect Cell(32 + 110 + static_cast<int>(C) * 84, Y, 80, 70);
        P.fillRect(Cell, Uses[C].Back);
        // Icons are rendered again on every paint, not cached.
        const QImage Icon = RenderIcon(Use.Page, Uses[C].Colour, 100);
        const QSizeF Size = Icon.deviceIndependentSize();
        // Centring uses the device-independent size, so at a pixel ratio of 2 the icon is placed
        // by its logical size.
        P.drawImage(QPointF(Cell.center().x() - Size.width() / 2 + 1, Cell.center().y() - Size.height() / 2 + 1), Icon);
      }
      // The 74-pixel step leaves a 4-pixel gap below each 70-pixel cell.
      Y += 74;
    }
  }
};

// The grid look over a few sample rows.
QWidget* GridLookSample() {
  auto* View = new QTreeView;
  // Parented to the view, so the model is deleted with it.
  auto* Model = new QStandardItemModel(0, 4, View);
  Model->setHorizontalHeaderLabels({QStringLiteral("Currency"), QStringLiteral("Denomination"),
                                    QStringLiteral("Weight"), QStringLiteral("Active")});
  const struct {
    const char* Currency;
    const char* Denomination;
    const char* Weight;
    bool Active;
  } Rows[] = {{"EUR", "0.01", "2.300", true}, {"EUR", "0.02", "3.060", true}, {"EUR", "0.05", "3.920", false},
              {"EUR", "0.10", "4.100", true}, {"EUR", "0.20", "5.740", true}, {"EUR", "0.50", "7.800", true},
              {"EUR", "1.00", "7.500", true}, {"EUR", "2.00", "8.500", false}};
  for (const auto& R : Rows) {
    QList<QStandardItem*> Items{new QStandardItem(QString::fromLatin1(R.Currency)),
                                new QStandardItem(QString::fromLatin1(R.Denomination)),
                                new QStandardItem(QString::fromLatin1(R.Weight)), new QStandardItem()};
    // The fourth column holds only a check box showing Active.
    Items[3]->setCheckable(true);
    Items[3]->setCheckState(R.Active ? Qt::Checked : Qt::Unchecked);
    Model->appendRow(Items);
  }
  View->setModel(Model);
  View->setRootIsDecorated(false);
  ApplyDataSetListLook(*View);
  // Header plus eight rows plus 2 pixels, so every sample row shows without scrolling.
  View->setFixedSize(560, GridHeaderHeight + GridRowHeight * static_cast<int>(std::size(Rows)) + 2);
  return View;
}

// Writes Name.png with no scale-factor suffix; reports the file on standard error when it cannot
// be saved.
bool Save(QWidget* W, const QString& Folder, const QString& Name) {
  const QString File = Folder + QLatin1Char('/') + Name + QStringLiteral(".png");
  if (W->grab().save(File, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(File));
  return false;
}

} // namespace

int main(int Argc, char** Argv) {
  QApplication App(Argc, Argv);
  QString ScreenshotFolder;
  const QStringList Args = App.arguments();
  if (const qsizetype At = Args.indexOf(QStringLiteral("--screenshots")); At >= 0) {
    // --screenshots as the last argument is a usage error with exit code 2.
    if (At + 1 >= Args.size()) {
      std::fprintf(stderr, "usage: tabletender-gallery [--screenshots FOLDER]\n");
      return 2;
    }
    ScreenshotFolder = Args[At + 1];
  }
  // Checked before the screenshot folder is used, so this branch wins when both options are given.
  // Without a folder after it, the option is ignored and the normal gallery runs.
  if (const qsizetype At = Args.indexOf(QStringLiteral("--currency-page")); At >= 0 && At + 1 < Args.size()) {
    try {
      ApplyHouseStyle(App);
      LoadIconDocument();
      QDir().mkpath(Args[At + 1]);
      return RunCurrencyPageScreenshots(Args[At + 1]);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "tabletender-gallery: %s\n", E.what());
      return 1;
    }
  }
  try {
    ApplyHouseStyle(App);
    LoadIconDocument();

    // The gallery lives on the stack; the widgets made with new belong to it through the layout.
    QWidget Gallery;
    Gallery.setWindowTitle(QStringLiteral("Tabletender gallery"));
    Gallery.setAutoFillBackground(true);
    QPalette White = Gallery.palette();
    White.setColor(QPalette::Window, Qt::white);
    Gallery.setPalette(White);
    auto* Layout = new QVBoxLayout(&Gallery);
    Layout->setContentsMargins(0, 0, 0, 16);
    Layout->setSpacing(8);

    TModernBar* NavBar = nullptr;
    std::vector<TModernBar*> CommandBars;
    Layout->addWidget(Title(QStringLiteral("Navigation bar")));
    QWidget* Navigation = NavigationSample(NavBar);
    Layout->addWidget(Navigation);
    Layout->addWidget(Title(QStringLiteral("Command bars")));
    QWidget* Commands = CommandSample(CommandBars);
    Layout->addWidget(Commands);
    Layout->addWidget(Title(QStringLiteral("Icons in their colours")));
    auto* Icons = new TIconSheet;
    Layout->addWidget(Icons);
    Layout->addWidget(Title(QStringLiteral("Grid look")));
    QWidget* Grid = GridLookSample();
    Layout->addWidget(Grid, 0, Qt::AlignLeft);

    Layout->addWidget(Title(QStringLiteral("Data-set grid over 100,000 rows")));
    QWidget* DataGrid = CreateGridDemoPage(&Gallery);
    DataGrid->setFixedSize(1190, 420);
    Layout->addWidget(DataGrid, 0, Qt::AlignLeft);
    Layout->addStretch(1);

    // With no folder the gallery is shown for interactive viewing.
    if (ScreenshotFolder.isEmpty()) {
      QScrollArea Scroll;
      Scroll.setWidget(&Gallery);
      Scroll.setWidgetResizable(true);
      Scroll.resize(1206, 900);
      Scroll.show();
      const int Result = App.exec();
      // QScrollArea deletes the widget it holds, so the stack-owned gallery is taken back before
      // Scroll is destroyed.
      Scroll.takeWidget();
      return Result;
    }

    QDir().mkpath(ScreenshotFolder);
    // The height follows the layout's size hint, so the whole gallery is grabbed; showing it and
    // processing events lets layout and painting finish first.
    Gallery.resize(1206, Gallery.sizeHint().height());
    Gallery.show();
    QApplication::processEvents();
    // Save comes first in each &&, so every file is still attempted after an earlier failure.
    bool Ok = Save(Navigation, ScreenshotFolder, QStringLiteral("navigation-bar"));
    Ok = Save(Commands, ScreenshotFolder, QStringLiteral("command-bars")) && Ok;
    Ok = Save(Icons, ScreenshotFolder, QStringLiteral("icons")) && Ok;
    Ok = Save(Grid, ScreenshotFolder, QStringLiteral("grid-look")) && Ok;
    Ok = Save(DataGrid, ScreenshotFolder, QStringLiteral("dataset-grid")) && Ok;
    Ok = Save(&Gallery, ScreenshotFolder, QStringLiteral("gallery")) && Ok;
    // 0 only if all six PNG files were written.
    return Ok ? 0 : 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "tabletender-gallery: %s\n", E.what());
    return 1;
  }
}

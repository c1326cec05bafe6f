// The About page in the house look; its texts are translation keys resolved by TranslateComponent.
#include "gui/AboutPage.h"

#include "gui/Images.h"
#include "gui/OpenLink.h"
#include "gui/PageLook.h"
#include "gui/TranslateComponent.h"
#include "shell/Translations.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// The rule is one pixel high and spans the logo panel's width; the panel uses it twice, below the
// logo and above the legal line.
QFrame* WhiteLine(QWidget* Parent) {
  QFrame* Line = ColourPanel(Parent, Qt::white, "pnlLine");
  Line->setFixedHeight(1);
  return Line;
}

} // namespace

TfraAbout::TfraAbout(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("TfraAbout"));
  // Without auto-fill the white Window colour set below would not be painted, and the parent's
  // background would show through.
  setAutoFillBackground(true);
  QPalette P = palette();
  P.setColor(QPalette::Window, Qt::white);
  setPalette(P);

  auto* Page = new QVBoxLayout(this);
  Page->setContentsMargins(32, 0, 32, 0);
  Page->setSpacing(0);
  Page->addWidget(TitleStrip(this, PaleBlue, QStringLiteral("[About]"), Qt::black, 13, true, "Panel1"));

  QFrame* Logo = ColourPanel(this, LightGrey, "pnlLogo");
  auto* LogoColumn = new QVBoxLayout(Logo);
  LogoColumn->setContentsMargins(0, 22, 0, 22);
  LogoColumn->setSpacing(0);
  imgLogo = new QLabel(Logo);
  imgLogo->setObjectName(QStringLiteral("imgLogo"));
  // 41 is the shared left indent: the labels in the logo panel and the link grid use it too, so
  // all their texts line up.
  imgLogo->setContentsMargins(41, 0, 0, 0);
  LogoColumn->addWidget(imgLogo);
  LogoColumn->addSpacing(22);
  LogoColumn->addWidget(WhiteLine(Logo));
  LogoColumn->addSpacing(20);
  auto Indented = [Logo](QLabel* Label) {
    Label->setContentsMargins(41, 0, 16, 0);
    Label->setWordWrap(true);
    return Label;
  };
  // 1. The product name's key, translated with the rest below.
  lblVersionName = Indented(CaptionLabel(Logo, QStringLiteral("[Tabletender]"), 16, true, Qt::black, "lblVersionName"));
  lblVersionNumber = Indented(CaptionLabel(Logo, QStringLiteral("[Version_App]"), 16, false, Qt::black, "lblVersionNumber"));
  LogoColumn->addWidget(lblVersionName);
  LogoColumn->addSpacing(6);
  LogoColumn->addWidget(lblVersionNumber);
  LogoColumn->addSpacing(18);
  LogoColumn->addWidget(WhiteLine(Logo));
  LogoColumn->addSpacing(18);
  lblVersionCopyright =
      Indented(CaptionLabel(Logo, QStringLiteral("[Copyright]"), 13, false, Qt::black, "lblVersionCopyright"));
  LogoColumn->addWidget(lblVersionCopyright);
  Page->addWidget(Logo);

  QFrame* Links = ColourPanel(this, PaleBlue, "Panel3");
  auto* Grid = new QGridLayout(Links);
  Grid->setContentsMargins(41, 28, 16, 28);
  Grid->setHorizontalSpacing(24);
  Grid->setVerticalSpacing(6);
  // The caption column is kept at least 278 px wide, so with the 41 px margin and 24 px spacing
  // each link starts 343 px from the panel's left edge (41 + 278 + 24).
  Grid->setColumnMinimumWidth(0, 343 - 41 - 24);
  struct TLink {
    const char* Caption;
    const char* Link;
    const char* Name;
    TLinkLabel** Field;
  };
  const TLink Rows[] = {
      {"[Online]", "[OnlineURL]", "lblOnlineLink", &lblOnlineLink},
      {"[Manual]", "[ManualURL]", "lblManualLink", &lblManualLink},
      {"[ServiceSupport]", "[ServiceSupportURL]", "lblServiceSupportLink", &lblServiceSupportLink},
      {"[CheckForUpdates]", "[CheckForUpdatesURL]", "lblCheckForUpdatesLink", &lblCheckForUpdatesLink},
  };
  int Row = 0;
  // Each row puts its caption in column 0 and its link in column 1, and stores the link through
  // Field. The four link members stay null until this loop has run.
  for (const TLink& L : Rows) {
    QLabel* Caption = CaptionLabel(Links, QString::fromLatin1(L.Caption), 14, true);
    Caption->setWordWrap(true);
    auto* Link = new TLinkLabel(Links, QString::fromLatin1(L.Link), 16);
    Link->setObjectName(QString::fromLatin1(L.Name));
    Link->setAccessibleName(QString::fromLatin1(L.Caption));
    // As buddy, the link takes the focus when the caption's shortcut is used.
    Caption->setBuddy(Link);
    // Each lambda captures its own label, so a click opens that label's current text.
    connect(Link, &TLinkLabel::Clicked, this, [this, Link] { OnShellExecute(Link); });
    Grid->addWidget(Caption, Row, 0);
    Grid->addWidget(Link, Row, 1, Qt::AlignLeft);
    *L.Field = Link;
    ++Row;
  }
  // Only the link column takes extra width; the captions keep their minimum.
  Grid->setColumnStretch(1, 1);
  Page->addWidget(Links);
  // This stretch keeps both panels at the top when the page is taller than they are.
  Page->addStretch(1);

  // 2.
  TranslateComponent(this);
  // 3. The logo in dark grey.
  FLogo = LoadPngResource(QStringLiteral("LOGOWHITE"));
  TintImage(FLogo, QColor(74, 74, 74));
  imgLogo->setPixmap(QPixmap::fromImage(FLogo));
  // This needs the translated product name, so it must come after TranslateComponent.
  imgLogo->setAccessibleName(lblVersionName->text());
  // 4. The update link of this program.
  lblCheckForUpdatesLink->setText(QString::fromStdU16String(Translate(u"CheckForUpdatesURL_Tabletender")));
}

// The link opened is whatever the label shows when it is clicked, such as the update URL set at
// the end of the constructor.
void TfraAbout::OnShellExecute(TLinkLabel* Sender) { OpenLink(Sender->text(), this); }

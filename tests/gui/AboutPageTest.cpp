// The About page and the links: the product name and the build's version, the tinted logo, the four
// links opening the manual installed with the program, and how link texts are resolved.
#include "DesktopTestSupport.h"

#include "gui/AboutPage.h"
#include "gui/PageLook.h"

#include <QLabel>

TEST_F(DesktopTest, AboutShowsTheVersionAndItsLinksOpenTheManual) {
  StoreSettings(1, u"enEN");
  StartShell();
  StartWindow(Quiet());
  Window->miAboutClick();
  auto* Page = qobject_cast<TfraAbout*>(Window->ActivePage());
  ASSERT_NE(Page, nullptr);
  EXPECT_EQ(Page->lblVersionName->text(), QStringLiteral("Tabletender"));
  EXPECT_EQ(Page->lblVersionNumber->text(), QStringLiteral("Version ") + QString::fromStdU16String(GetFileVersionText()));
  EXPECT_FALSE(Page->lblVersionCopyright->text().startsWith(QChar('[')));
  // White pixels of the logo become exactly the tint.
  bool Found = false;
  for (int Y = 0; Y < Page->FLogo.height() && !Found; ++Y)
    for (int X = 0; X < Page->FLogo.width(); ++X)
      if (qAlpha(Page->FLogo.pixel(X, Y)) == 255) {
        EXPECT_EQ(QColor(Page->FLogo.pixel(X, Y)), QColor(74, 74, 74));
        Found = true;
        break;
      }
  EXPECT_TRUE(Found);

  const QString ManualFile = QString::fromStdString((ManualFolder() / "manual.html").string());
  for (TLinkLabel* Link : {Page->lblOnlineLink, Page->lblManualLink, Page->lblServiceSupportLink, Page->lblCheckForUpdatesLink}) {
    Opened.clear();
    emit Link->Clicked();
    ASSERT_EQ(Opened.size(), 1u) << Link->objectName().toStdString();
    EXPECT_TRUE(Opened[0].isLocalFile()) << Opened[0].toString().toStdString();
    // Every link names a page that the build put beside the manual.
    EXPECT_TRUE(std::filesystem::exists(Opened[0].toLocalFile().toStdString())) << Opened[0].toString().toStdString();
  }
  EXPECT_TRUE(std::filesystem::exists(ManualFile.toStdString()));
  EXPECT_EQ(Page->lblCheckForUpdatesLink->text(), QString::fromStdU16String(Translate(u"CheckForUpdatesURL_Tabletender")));
}

TEST(Links, AreResolvedToTheManualTheDownloadBaseOrLeftAsTheyAre) {
  const QString Manual = QString::fromStdString(FileURL(ManualFolder(), true));
  struct TCase {
    const char* Link;
    QString Expected;
  };
  const TCase Cases[] = {
      {"docs/manual.html", Manual + "manual.html"},
      {"docs/support.html#top", Manual + "support.html#top"},
      {"https://example.org/x?y=1", "https://example.org/x?y=1"},
      {"official/region1.zip", "https://lists.example.org/base/official/region1.zip"},
      {"  docs/index.html ", Manual + "index.html"},
      {"", ""},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(ResolveLink(QString::fromLatin1(C.Link), QStringLiteral("https://lists.example.org/base/")).toString(),
              C.Expected)
        << C.Link;
}

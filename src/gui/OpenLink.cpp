// Link resolution and opening for the About page, the Preferences page, the Support menu and F1.
#include "gui/OpenLink.h"

#include "platform/DataFolders.h"
#include "platform/Http.h"
#include "shell/Settings.h"

#include <QDesktopServices>
#include <QMessageBox>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// Empty until SetUrlOpener is called; a function-local static, so it exists whenever OpenUrl first
// runs.
TUrlOpener& Opener() {
  static TUrlOpener Instance;
  return Instance;
}

const QString DocsPrefix = QStringLiteral("docs/");

} // namespace

fs::path ManualFolder() {
  // A set but empty variable is treated as unset.
  if (const char* Override = std::getenv("TABLETENDER_DOC_DIR"); Override && *Override) return Override;
  const fs::path Data = ProgramDataFolder();
  if (Data.empty()) return ProgramFolder() / ".." / "share" / "doc" / "tabletender";
  // For a data folder /usr/share/tabletender this gives /usr/share/doc/tabletender.
  return (Data.parent_path() / "doc" / "tabletender").lexically_normal();
}

QUrl ManualUrl(const QString& Anchor) {
  QUrl Url = QUrl::fromLocalFile(QString::fromStdString((ManualFolder() / "manual.html").string()));
  if (!Anchor.isEmpty()) Url.setFragment(Anchor);
  return Url;
}

QUrl ResolveLink(const QString& Link, const QString& DownloadBase) {
  const QString Text = Link.trimmed();
  if (Text.isEmpty()) return {};
  const QUrl Direct(Text, QUrl::StrictMode);
  // Only a text that parses in strict mode and has a scheme opens as it stands; "docs/x.html" has
  // none and falls through.
  if (Direct.isValid() && !Direct.scheme().isEmpty()) return Direct;
  if (Text.startsWith(DocsPrefix)) {
    const QString Base = QString::fromStdString(FileURL(ManualFolder(), true));
    // For "docs/prefs.html#language" the prefix is cut and "prefs.html#language" is resolved
    // against the manual folder's file address.
    return QUrl(Base).resolved(QUrl(Text.mid(DocsPrefix.size())));
  }
  const std::string Resolved = ResolveURL(DownloadBase.toStdString(), Text.toStdString());
  // An empty result from ResolveURL becomes an invalid QUrl, which OpenUrl refuses.
  return Resolved.empty() ? QUrl() : QUrl(QString::fromStdString(Resolved));
}

void SetUrlOpener(TUrlOpener Value) { Opener() = std::move(Value); }

bool OpenUrl(const QUrl& Url) {
  if (!Url.isValid()) return false;
  // An installed opener decides alone; QDesktopServices is not tried after it fails.
  if (Opener()) return Opener()(Url);
  return QDesktopServices::openUrl(Url);
}

bool OpenLink(const QString& Link, QWidget* Parent) {
  // Without a settings object the base is empty.
  const QString Base = Settings ? QString::fromStdU16String(Settings->GetDownloadBase()) : QString();
  const QUrl Url = ResolveLink(Link, Base);
  if (OpenUrl(Url)) return true;
  // The platform shell reported nothing; say which address failed and what to do.
  QMessageBox::warning(Parent, QString(),
                       QStringLiteral("Cannot open \"%1\": no program for it is set up, or the file is missing.")
                           .arg(Url.isValid() ? Url.toDisplayString() : Link));
  return false;
}

// Opening addresses and the user manual. Links are translation texts: an absolute address (with a
// scheme) opens as it stands; a reference under "docs/" names a page of the manual installed with the
// program (share/doc/tabletender beside the program's data folder); any other relative reference is
// resolved against the DownloadBase setting, as the downloads are.
#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>

class QWidget;

// The folder of the rendered manual: "doc/tabletender" beside the program's data folder (the build
// tree and an installation have the same layout); $TABLETENDER_DOC_DIR wins when set.
std::filesystem::path ManualFolder();
// The manual's front page, "manual.html" in ManualFolder, optionally at an anchor.
QUrl ManualUrl(const QString& Anchor = QString());

// The address Link stands for (empty when it cannot be resolved).
QUrl ResolveLink(const QString& Link, const QString& DownloadBase);

// Opens Url in the user's browser or viewer. Tests and the screenshots replace the opener; the
// default is QDesktopServices::openUrl. False when nothing could open it.
using TUrlOpener = std::function<bool(const QUrl& Url)>;
void SetUrlOpener(TUrlOpener Opener);
bool OpenUrl(const QUrl& Url);
// ResolveLink with the settings' DownloadBase, then OpenUrl; a link that cannot be opened is reported
// to the user in a message box owned by Parent.
bool OpenLink(const QString& Link, QWidget* Parent = nullptr);

// The About page, TfraAbout: the logo tinted dark grey, the product name, the version of the build, the
// legal line and four links (website, manual, service and support, updates), each opened when clicked.
// Until a website exists the links lead to the sections of the user manual installed with the program.
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class TLinkLabel;

class TfraAbout : public QWidget {
  Q_OBJECT
public:
  explicit TfraAbout(QWidget* Parent = nullptr);

  // Opens the caption of the link label Sender.
  void OnShellExecute(TLinkLabel* Sender);

  QLabel* imgLogo = nullptr;
  QLabel* lblVersionName = nullptr;
  QLabel* lblVersionNumber = nullptr;
  QLabel* lblVersionCopyright = nullptr;
  TLinkLabel* lblOnlineLink = nullptr;
  TLinkLabel* lblManualLink = nullptr;
  TLinkLabel* lblServiceSupportLink = nullptr;
  TLinkLabel* lblCheckForUpdatesLink = nullptr;
  QImage FLogo;
};

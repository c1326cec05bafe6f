// Download rounds on detached worker threads that report back through a queued call, guarded so that a
// round ending after the downloads object is gone reports to nobody.
#include "gui/ListDownloads.h"

#include "shell/Settings.h"
#include "shell/TranslationKeys.h"
#include "shell/Translations.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <mutex>
#include <thread>

struct TListDownloads::TShared {
  std::mutex Lock;
  TListDownloads* Owner = nullptr; // null once the owner is gone
  std::atomic<int> Workers{0};
};

namespace {
TListDownloads* TheInstance = nullptr;
std::atomic<int> AllWorkers{0};
} // namespace

int TListDownloads::WorkersRunning() { return AllWorkers.load(); }

TListDownloads::TListDownloads(QObject* Parent) : QObject(Parent), FShared(std::make_shared<TShared>()) {
  FShared->Owner = this;
  if (!TheInstance) TheInstance = this;
}

TListDownloads::~TListDownloads() {
  {
    std::lock_guard<std::mutex> Guard(FShared->Lock);
    FShared->Owner = nullptr;
  }
  if (TheInstance == this) TheInstance = nullptr;
}

TListDownloads* TListDownloads::Instance() { return TheInstance; }

bool TListDownloads::WorkerAlive() const { return FShared->Workers.load() > 0; }

void TListDownloads::Start(int32_t Region, bool Firmware) {
  const bool NoDownload = FNoDownload;
  if (FRunning) {
    // The later request wins, but a firmware refresh asked for earlier is not dropped.
    FPendingFirmware = FPendingFirmware || Firmware;
    FPendingRound = true;
    FPendingRegion = Region;
    return;
  }
  // Everything the translation table and the settings give is read here, on the GUI thread.
  const UnicodeString RegionLink = Region > 0 ? Translate(RegionLinkKey(Region)) : UnicodeString();
  const UnicodeString FirmwareLink = Firmware ? Translate(u"FirmwareLink") : UnicodeString();
  const UnicodeString Base = Settings ? Settings->GetDownloadBase() : DefaultDownloadBase();
  const THttpOptions Options = FOptions;
  FRunning = true;
  emit Started();
  std::shared_ptr<TShared> Shared = FShared;
  Shared->Workers.fetch_add(1);
  AllWorkers.fetch_add(1);
  std::thread([Shared, Region, Firmware, NoDownload, RegionLink, FirmwareLink, Base, Options] {
    const TTranslateLookup Links = [&](const UnicodeString& Key) {
      if (Key == u"FirmwareLink") return FirmwareLink;
      return RegionLink;
    };
    TDownloadOutcome Denominations = ::GetLatestDenominations(Region, Links, Base, NoDownload, Options);
    TDownloadOutcome FirmwareOutcome;
    if (Firmware) FirmwareOutcome = ::GetLatestFirmware(Links, Base, NoDownload, Options);
    {
      std::lock_guard<std::mutex> Guard(Shared->Lock);
      if (TListDownloads* Owner = Shared->Owner)
        QMetaObject::invokeMethod(
            Owner, [Owner, Denominations, FirmwareOutcome] { Owner->RoundDone(Denominations, FirmwareOutcome); },
            Qt::QueuedConnection);
    }
    Shared->Workers.fetch_sub(1);
    AllWorkers.fetch_sub(1);
  }).detach();
}

void TListDownloads::RoundDone(TDownloadOutcome Denominations, TDownloadOutcome Firmware) {
  FDenominations = std::move(Denominations);
  if (Firmware.State != dlsSkipped || !Firmware.URL.empty()) FFirmware = std::move(Firmware);
  FRunning = false;
  emit Finished();
  if (FPendingRound) {
    FPendingRound = false;
    const bool PendingFirmware = FPendingFirmware;
    FPendingFirmware = false;
    Start(FPendingRegion, PendingFirmware);
  }
}

// The two downloads of the official lists (the region's denominations archive and the firmware
// archive) off the GUI thread: their time-outs are 15 s to connect and 120 s in all, and the window must
// answer meanwhile. The addresses are translated on the GUI thread before the worker starts (the
// translation table is not shared between threads); the worker only transfers and writes the archive.
// Finished is emitted on the GUI thread when a round is done, so pages can show the new texts.
#pragma once

#include "shell/OnlineResources.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class TListDownloads : public QObject {
  Q_OBJECT
public:
  explicit TListDownloads(QObject* Parent = nullptr);
  // Waits for the worker when it is nearly done; a transfer still hanging in its time-out is left to
  // the process's end (it writes nothing but its own archive, atomically).
  ~TListDownloads() override;

  // Starts a round on the worker: the denominations archive of Region (none for 0), and the firmware
  // archive when Firmware is set. A round asked for while one runs starts when it ends.
  void Start(int32_t Region, bool Firmware);
  // NODOWNLOAD: the transfers happen, their results are discarded.
  void SetNoDownload(bool Value) { FNoDownload = Value; }
  bool Running() const noexcept { return FRunning; }
  // True when a worker thread is still transferring (used at the process's end).
  bool WorkerAlive() const;

  // Worker threads of every downloads object still transferring (the program's end looks at this).
  static int WorkersRunning();
  // The process's downloads (the main window's), or null.
  static TListDownloads* Instance();

  // The outcomes of the last round.
  const TDownloadOutcome& Denominations() const noexcept { return FDenominations; }
  const TDownloadOutcome& Firmware() const noexcept { return FFirmware; }

  // The transfer options of later rounds (tests shorten the time-outs).
  void SetHttpOptions(const THttpOptions& Options) { FOptions = Options; }

signals:
  void Started();
  void Finished();

private:
  struct TShared;
  void RoundDone(TDownloadOutcome Denominations, TDownloadOutcome Firmware);

  std::shared_ptr<TShared> FShared;
  bool FRunning = false;
  bool FPendingRound = false;
  int32_t FPendingRegion = 0;
  bool FPendingFirmware = false;
  bool FNoDownload = false;
  TDownloadOutcome FDenominations;
  TDownloadOutcome FFirmware;
  THttpOptions FOptions;
};

// One running desktop program per user: the scale's port and the embedded database take one process at
// a time, and a user who starts the program twice should simply get the running window back. The first
// process holds an exclusive lock on a file in the user's runtime folder and listens on a local socket
// beside it; a later start finds the lock taken, asks the first process over the socket to raise its
// window, and ends with status 0.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

class QLocalServer;

class TSingleInstance : public QObject {
  Q_OBJECT
public:
  // The lock and socket live in Folder (default: RuntimeFolder()).
  explicit TSingleInstance(std::filesystem::path Folder = {}, QObject* Parent = nullptr);
  ~TSingleInstance() override;

  // True when this process is now the one instance (it then listens for raise requests). False when
  // another process holds the lock; the caller then calls RaiseRunning and ends.
  bool Acquire();
  // Asks the running instance to raise its window; true when it confirmed within TimeoutMs.
  bool RaiseRunning(int TimeoutMs = 10000);

  // ${XDG_RUNTIME_DIR}/tabletender, else a folder of the user's under the temporary directory.
  static std::filesystem::path RuntimeFolder();

signals:
  // Another start asked for the window.
  void RaiseRequested();

private:
  void ServeConnection();

  std::filesystem::path FFolder;
  int FLockFd = -1;
  std::unique_ptr<QLocalServer> FServer;
};

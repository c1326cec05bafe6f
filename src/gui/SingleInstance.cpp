// The per-user instance lock (flock, released by the kernel when the process ends however it ends) and
// the local socket that carries "raise" from a second start to the first.
#include "gui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char RaiseRequest[] = "raise\n";
constexpr char RaiseAnswer[] = "ok\n";

} // namespace

TSingleInstance::TSingleInstance(fs::path Folder, QObject* Parent)
    : QObject(Parent), FFolder(Folder.empty() ? RuntimeFolder() : std::move(Folder)) {}

TSingleInstance::~TSingleInstance() {
  if (FServer) FServer->close();
  if (FLockFd >= 0) ::close(FLockFd);
}

fs::path TSingleInstance::RuntimeFolder() {
  if (const char* Runtime = std::getenv("XDG_RUNTIME_DIR"); Runtime && *Runtime == '/')
    return fs::path(Runtime) / "tabletender";
  return fs::temp_directory_path() / ("tabletender-" + std::to_string(::getuid()));
}

bool TSingleInstance::Acquire() {
  std::error_code Error;
  fs::create_directories(FFolder, Error);
  fs::permissions(FFolder, fs::perms::owner_all, fs::perm_options::replace, Error);
  const std::string LockFile = (FFolder / "instance.lock").string();
  FLockFd = ::open(LockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a lock file there is no way to tell; running is better than refusing to start.
  if (FLockFd < 0) return true;
  if (::flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(FLockFd);
    FLockFd = -1;
    return false;
  }
  // The lock is ours, so a socket file left there belongs to a process that is gone.
  const QString SocketName = QString::fromStdString((FFolder / "instance.socket").string());
  QLocalServer::removeServer(SocketName);
  FServer = std::make_unique<QLocalServer>();
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  connect(FServer.get(), &QLocalServer::newConnection, this, &TSingleInstance::ServeConnection);
  FServer->listen(SocketName);
  return true;
}

void TSingleInstance::ServeConnection() {
  while (QLocalSocket* Socket = FServer->nextPendingConnection()) {
    connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
    connect(Socket, &QLocalSocket::readyRead, this, [this, Socket] {
      if (!Socket->canReadLine()) return;
      const QByteArray Line = Socket->readLine();
      if (Line == RaiseRequest) {
        emit RaiseRequested();
        Socket->write(RaiseAnswer);
        Socket->flush();
      }
      Socket->disconnectFromServer();
    });
  }
}

bool TSingleInstance::RaiseRunning(int TimeoutMs) {
  QLocalSocket Socket;
  Socket.connectToServer(QString::fromStdString((FFolder / "instance.socket").string()));
  if (!Socket.waitForConnected(TimeoutMs)) return false;
  Socket.write(RaiseRequest);
  if (!Socket.waitForBytesWritten(TimeoutMs)) return false;
  while (!Socket.canReadLine())
    if (!Socket.waitForReadyRead(TimeoutMs)) return false;
  return Socket.readLine() == RaiseAnswer;
}

#include "platform/ui/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace halvex {

TSingleInstance::TSingleInstance(const QString &Folder, QObject *Parent) : QObject(Parent), FFolder(Folder) {
  if (FFolder.isEmpty())
    FFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (FFolder.isEmpty())
    FFolder = QDir::tempPath();
  QDir().mkpath(FFolder);
  connect(&FServer, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket *socket = FServer.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
      if (socket->bytesAvailable() > 0)
        ReadRequest(socket);
    }
  });
}

TSingleInstance::~TSingleInstance() {
  FServer.close();
  if (FLockFd >= 0)
    close(FLockFd);
}

QString TSingleInstance::LockFileName() const { return FFolder + "/" + MutexName + ".lock"; }
QString TSingleInstance::ServerName() const { return FFolder + "/" + MutexName; }

bool TSingleInstance::Acquire(const QStringList &Files) {
  const QByteArray lockName = LockFileName().toLocal8Bit();
  FLockFd = open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (FLockFd >= 0 && flock(FLockFd, LOCK_EX | LOCK_NB) == 0) {
    // First instance. A socket file left by a killed instance is stale: nobody holds the lock.
    QLocalServer::removeServer(ServerName());
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    FServer.listen(ServerName());
    return true;
  }
  if (FLockFd >= 0) {
    close(FLockFd);
    FLockFd = -1;
  }
  // The running instance may still be starting: give it a moment to listen.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (SendToRunning(Files))
      return false;
    QThread::msleep(100);
  }
  return false;
}

bool TSingleInstance::SendToRunning(const QStringList &Files) {
  QLocalSocket socket;
  socket.connectToServer(ServerName());
  if (!socket.waitForConnected(500))
    return false;
  QByteArray request = "raise\n";
  for (const QString &file : Files)
    request += "open\t" + file.toUtf8() + "\n";
  request += "end\n";
  socket.write(request);
  socket.waitForBytesWritten(1000);
  // Wait for the answer so that the request is handled before this process ends.
  socket.waitForReadyRead(1000);
  socket.disconnectFromServer();
  return true;
}

void TSingleInstance::ReadRequest(QLocalSocket *Socket) {
  // Requests end with "end"; a partial one waits for more bytes.
  if (!Socket->peek(Socket->bytesAvailable()).contains("end\n"))
    return;
  QStringList files;
  bool raise = false;
  while (Socket->canReadLine()) {
    const QByteArray line = Socket->readLine().chopped(1);
    if (line == "raise")
      raise = true;
    else if (line.startsWith("open\t"))
      files << QString::fromUtf8(line.mid(5));
    else if (line == "end")
      break;
  }
  Socket->write("ok\n");
  Socket->flush();
  if (raise || !files.isEmpty())
    emit RaiseRequested(files);
}

} // namespace halvex

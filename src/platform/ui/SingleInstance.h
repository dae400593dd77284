#pragma once
// One running instance per user: a lock file held with flock (released by the system however
// the holder ends, kill -9 included) and a local socket beside it, both named after "Velmora
// Tarnel". The first instance holds the lock and listens; a later start connects, sends "raise"
// and the files it was given, and ends.
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace halvex {

class TSingleInstance : public QObject {
  Q_OBJECT
public:
  static constexpr const char *MutexName = "Velmora Tarnel";

  // Folder: where the lock file and the socket live (empty: the user's runtime folder).
  explicit TSingleInstance(const QString &Folder = QString(), QObject *Parent = nullptr);
  ~TSingleInstance() override;

  // True when this process is the first instance (it now listens). False for a later start,
  // which has handed Files (absolute paths) to the running one; the caller then ends.
  bool Acquire(const QStringList &Files = {});

  QString LockFileName() const;
  QString ServerName() const;

signals:
  // A later start asked the running instance to come to the front and to import these files.
  void RaiseRequested(const QStringList &Files);

private:
  void ReadRequest(class QLocalSocket *Socket);
  bool SendToRunning(const QStringList &Files);

  QString FFolder;
  int FLockFd = -1;
  QLocalServer FServer;
};

} // namespace halvex

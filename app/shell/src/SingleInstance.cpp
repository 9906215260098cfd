/*
 * Keeps the program to one running instance per runtime folder and lets a later start bring the
 * earlier one's window forward. The lock file alone decides who is first; the local socket only
 * carries the request. CheckSingleInstance tries the lock, and a loser sends one line of
 * tab-separated window titles and reads back a one-line code. The first instance answers from Qt
 * signals, so it replies only while its event loop runs.
 */
#include "shell/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <chrono>

namespace {

constexpr char kLockName[] = "OrlaMica.lock";
constexpr char kServerName[] = "OrlaMica.instance";
constexpr int kAskTimeoutMs = 500;
constexpr int kRetryPauseMs = 100;

// A relative XDG_RUNTIME_DIR is ignored, because the lock path would then depend on the working
// directory and two starts could miss each other.
QString RuntimeFolder() {
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(xdg))) return QString::fromLocal8Bit(xdg);
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

}  // namespace

bool SingleInstance_RaiseWindow(const QStringList& titles) {
  const QWidgetList windows = QApplication::topLevelWidgets();
  // The order of the titles is their priority: every window is tried against the first title
  // before the second is looked at.
  for (const QString& title : titles) {
    if (title.isEmpty()) continue;
    for (QWidget* window : windows) {
      if (!window->isVisible() || window->windowTitle() != title) continue;
      if (window->isMinimized()) {
        window->showNormal();
      } else {
        window->raise();
      }
      window->activateWindow();
      // An open modal dialog blocks input to the window just raised, so it is brought up last and
      // ends on top.
      if (QWidget* popup = QApplication::activeModalWidget()) {
        popup->raise();
        popup->activateWindow();
      }
      return true;
    }
  }
  return false;
}

CSingleInstance::CSingleInstance(QString folder, int waitMs)
    : m_folder(folder.isEmpty() ? RuntimeFolder() : std::move(folder)), m_waitMs(waitMs) {}

CSingleInstance::~CSingleInstance() {
  // The server closes before the lock is released, so a successor that gets the lock does not
  // start while this one still listens.
  if (m_server) m_server->close();
  if (m_lock) m_lock->unlock();
}

QString CSingleInstance::LockPath() const { return QDir(m_folder).filePath(QLatin1String(kLockName)); }
QString CSingleInstance::ServerName() const { return QDir(m_folder).filePath(QLatin1String(kServerName)); }

bool CSingleInstance::BecomeFirst() {
  QDir().mkpath(m_folder);
  auto lock = std::make_unique<QLockFile>(LockPath());
  // A lock whose process is gone is stale whatever its age; a live one never is.
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return false;
  m_lock = std::move(lock);
  // A crashed process can leave its socket file behind, which would make listen fail. Removing it
  // must wait until the lock is held, or it would cut off a live instance.
  QLocalServer::removeServer(ServerName());
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server.get(), &QLocalServer::newConnection, this, &CSingleInstance::OnConnection);
  m_server->listen(ServerName());
  return true;
}

void CSingleInstance::OnConnection() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      // Data may arrive in pieces. An incomplete line stays buffered in the socket and is looked
      // at again on the next readyRead.
      if (!socket->canReadLine()) return;
      const QStringList titles = QString::fromUtf8(socket->readLine()).trimmed().split(QLatin1Char('\t'));
      const bool raised = SingleInstance_RaiseWindow(titles);
      if (raised) {
        ++m_raised;
        emit RaiseRequested();
      }
      socket->write(raised ? "3\n" : "4\n");
      socket->flush();
      socket->disconnectFromServer();
    });
  }
}

// Returns -1 when there is no connection or no reply. Each wait has its own 500 ms limit, so one
// call can take longer than that in total.
int CSingleInstance::AskEarlierInstance(const QStringList& titles) {
  QLocalSocket socket;
  socket.connectToServer(ServerName());
  if (!socket.waitForConnected(kAskTimeoutMs)) return -1;
  QStringList clean;
  // Tab separates titles and newline ends the request, so neither may occur inside a title: "A\tB"
  // goes out as "A B". The loop works on copies and leaves the caller's list alone.
  for (QString title : titles) clean << title.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  socket.write(clean.join(QLatin1Char('\t')).toUtf8() + "\n");
  if (!socket.waitForBytesWritten(kAskTimeoutMs)) return -1;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kAskTimeoutMs)) return -1;
  }
  const QByteArray answer = socket.readLine().trimmed();
  return answer == "3" ? SINGLE_INSTANCE_RAISED : SINGLE_INSTANCE_NO_WINDOW;
}

int CSingleInstance::CheckSingleInstance(const QStringList& titles) {
  if (BecomeFirst()) return SINGLE_INSTANCE_FIRST;
  // An earlier instance holds the lock. While it is still starting it has no window (or no
  // server yet) to answer with, so keep asking for a while before calling it lost.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_waitMs);
  for (;;) {
    const int answer = AskEarlierInstance(titles);
    if (answer == SINGLE_INSTANCE_RAISED) return answer;
    // Tested after asking, so even a wait of 0 ms asks once. No reply and "no window" are both
    // retried until then.
    if (std::chrono::steady_clock::now() >= deadline) return SINGLE_INSTANCE_NO_WINDOW;
    // The earlier instance may have ended meanwhile: then this one is the first.
    if (BecomeFirst()) return SINGLE_INSTANCE_FIRST;
    QThread::msleep(kRetryPauseMs);
  }
}

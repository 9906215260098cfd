#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLockFile;

// One running program per user session: a lock file in the runtime folder ($XDG_RUNTIME_DIR,
// else Qt's runtime location) and a local server beside it, through which a later start asks
// the first to bring its main window to the front. The lock belongs to a process, so a first
// instance that was killed leaves no lock that counts.
//
// Results of CheckSingleInstance.
enum : int {
  SINGLE_INSTANCE_FIRST = 2,      // this process is the first instance
  SINGLE_INSTANCE_RAISED = 3,     // an earlier instance was found and brought to the front
  SINGLE_INSTANCE_NO_WINDOW = 4,  // an earlier instance runs but showed no window in time
};

class CSingleInstance : public QObject {
  Q_OBJECT
 public:
  // `folder` empty: the runtime folder. `waitMs`: how long a later start keeps asking an
  // earlier one that has no window yet.
  explicit CSingleInstance(QString folder = {}, int waitMs = 8000);
  ~CSingleInstance() override;

  // The three window titles, in the order they are tried, are sent to the earlier instance.
  int CheckSingleInstance(const QStringList& titles);

  QString LockPath() const;
  QString ServerName() const;
  // Raise requests answered so far (as the first instance).
  int RaiseCount() const { return m_raised; }

 signals:
  void RaiseRequested();

 private:
  bool BecomeFirst();
  // One attempt to reach the earlier instance: 3 raised, 4 no window (yet), -1 unreachable.
  int AskEarlierInstance(const QStringList& titles);
  void OnConnection();

  QString m_folder;
  int m_waitMs;
  std::unique_ptr<QLockFile> m_lock;
  std::unique_ptr<QLocalServer> m_server;
  int m_raised = 0;
};

// Raises the top-level window whose title is one of `titles` (tried in order): restored when
// minimised, else lifted, activated, and its active popup after it. False when none has one.
bool SingleInstance_RaiseWindow(const QStringList& titles);

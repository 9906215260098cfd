// Single instance: a later start brings the first window forward and ends silently, also while
// the first is still starting; a first instance killed with SIGKILL leaves no lock that counts.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <QThread>

#include <csignal>

#include "ShellTestSupport.h"
#include "shell/SingleInstance.h"

namespace {

QString Probe() { return QCoreApplication::applicationDirPath() + QStringLiteral("/shell_instance_probe"); }

// Runs a later start in another process while this one keeps answering.
int RunCheck(const QString& folder) {
  QProcess process;
  process.start(Probe(), {QStringLiteral("check"), folder});
  EXPECT_TRUE(process.waitForStarted(5000));
  PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
  return process.exitCode();
}

const QStringList kTitles{QStringLiteral("OrlaMica"), QStringLiteral("OrlaMica"),
                          QStringLiteral("OrlaMica - 1.0.1.0")};

TEST(SingleInstance, ALaterStartRaisesTheFirstWindowAndEnds) {
  QTemporaryDir folder;
  CSingleInstance first(folder.path());
  ASSERT_EQ(first.CheckSingleInstance(kTitles), SINGLE_INSTANCE_FIRST);
  QWidget window;
  window.setWindowTitle(QStringLiteral("OrlaMica - 1.0.1.0"));
  window.show();
  window.showMinimized();
  EXPECT_EQ(RunCheck(folder.path()), SINGLE_INSTANCE_RAISED);
  EXPECT_EQ(first.RaiseCount(), 1);
  EXPECT_FALSE(window.isMinimized());  // restored
}

TEST(SingleInstance, ALaterStartWaitsForAFirstInstanceThatIsStillStarting) {
  QTemporaryDir folder;
  CSingleInstance first(folder.path());
  ASSERT_EQ(first.CheckSingleInstance(kTitles), SINGLE_INSTANCE_FIRST);
  QWidget window;
  window.setWindowTitle(QStringLiteral("OrlaMica"));
  QProcess process;
  process.start(Probe(), {QStringLiteral("check"), folder.path()});
  ASSERT_TRUE(process.waitForStarted(5000));
  // No window for a second, and no answers at all for the first half of it.
  QThread::msleep(500);
  Pump(500);
  window.show();
  PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 20000);
  EXPECT_EQ(process.exitCode(), SINGLE_INSTANCE_RAISED);
}

TEST(SingleInstance, AFirstInstanceThatNeverShowsAWindowIsReportedAfterTheWait) {
  QTemporaryDir folder;
  CSingleInstance first(folder.path());
  ASSERT_EQ(first.CheckSingleInstance(kTitles), SINGLE_INSTANCE_FIRST);
  EXPECT_EQ(RunCheck(folder.path()), SINGLE_INSTANCE_NO_WINDOW);
}

TEST(SingleInstance, AKilledFirstInstanceLeavesNoLockThatCounts) {
  QTemporaryDir folder;
  QProcess holder;
  holder.start(Probe(), {QStringLiteral("hold"), folder.path(), QStringLiteral("OrlaMica"), QStringLiteral("0")});
  ASSERT_TRUE(holder.waitForStarted(5000));
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  EXPECT_EQ(holder.readLine().trimmed(), "first");
  {
    CSingleInstance later(folder.path(), 1000);
    EXPECT_EQ(later.CheckSingleInstance(kTitles), SINGLE_INSTANCE_RAISED);
  }
  ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
  ASSERT_TRUE(holder.waitForFinished(5000));
  CSingleInstance next(folder.path(), 1000);
  EXPECT_EQ(next.CheckSingleInstance(kTitles), SINGLE_INSTANCE_FIRST);
}

}  // namespace

namespace {

// A peer of the first instance's socket that is cut off, or not.
bool CutOff(QLocalSocket& peer) {
  return PumpUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 20000);
}

}  // namespace

TEST(SingleInstance, ARequestWithoutEndOrThatNeverComesIsCutOffAndAnswersGoOn) {
  QTemporaryDir folder;
  CSingleInstance first(folder.path());
  ASSERT_EQ(first.CheckSingleInstance(kTitles), SINGLE_INSTANCE_FIRST);

  {  // 8 MiB without a line end: the first instance stops at 4 KiB and drops the peer
    QLocalSocket flood;
    flood.connectToServer(first.ServerName());
    ASSERT_TRUE(flood.waitForConnected(5000));
    flood.write(QByteArray(8 * 1024 * 1024, 'x'));
    EXPECT_TRUE(CutOff(flood));
  }
  {  // connected, silent: dropped after the time limit
    QLocalSocket silent;
    silent.connectToServer(first.ServerName());
    ASSERT_TRUE(silent.waitForConnected(5000));
    EXPECT_TRUE(CutOff(silent));
  }
  // A well-formed request of a later start is still answered.
  QWidget window;
  window.setWindowTitle(QStringLiteral("OrlaMica"));
  window.show();
  EXPECT_EQ(RunCheck(folder.path()), SINGLE_INSTANCE_RAISED);
}

TEST(SingleInstance, TheDefaultFolderIsQtsCheckedRuntimeLocationNotAnUncheckedVariable) {
  QTemporaryDir open;
  ASSERT_TRUE(QFile::setPermissions(open.path(), QFileDevice::Permissions(0x7777)));  // rwx for all
  const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", open.path().toLocal8Bit());
  CSingleInstance instance;
  const QString lock = instance.LockPath();
  if (old.isEmpty()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", old);
  }
  // Qt takes the folder only as the user's private one: made 0700 or passed over.
  const QFileInfo folder(QFileInfo(lock).absolutePath());
  EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
            QFileDevice::Permissions()) << lock.toStdString();
}

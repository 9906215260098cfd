#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "shell/MainFrame.h"

// Drives the program for scripts/screenshot: once every listed recorder is connected it opens a
// live pane of the first one through the program's own viewer command, waits until the pane's
// cells show decoded pictures, writes the ready file, and closes the program (confirming the
// quit prompt itself) once the done file exists. Gives up with exit code 3 after `boundMs`.
class CDemoDriver : public QObject {
  Q_OBJECT
 public:
  CDemoDriver(CMainFrame* frame, QString readyFile, QString doneFile, int boundMs = 120000);

  // The quit prompt's answer in this mode.
  class AutoPrompt : public IShellPrompt {
   public:
    bool Confirm(QWidget*, const std::string&, const std::string&) override { return true; }
    void Inform(QWidget*, const std::string&, const std::string&) override {}
  };

  // True when the image of `pane` holds a picture rather than one flat fill per cell.
  static bool ShowsPictures(QWidget* pane);

 private:
  void Step();

  QPointer<CMainFrame> m_frame;
  QString m_readyFile;
  QString m_doneFile;
  int m_boundMs;
  QTimer m_timer;
  QElapsedTimer m_clock;
  enum class Phase { WaitConnected, WaitVideo, WaitDone, Closing } m_phase = Phase::WaitConnected;
  qint64 m_videoSince = -1;
  qint64 m_lastNote = -1;
};

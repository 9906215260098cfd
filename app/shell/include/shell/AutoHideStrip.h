#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

class QDockWidget;
class QLabel;
class QMainWindow;
class QToolButton;
class QVBoxLayout;

// Qt's dock widgets have no auto-hide. The strip keeps auto-hidden panes out of the dock
// layout: each has a side button; pressing it slides the pane over the central area. A slid-in
// pane slides back when the operator presses anywhere else in the main window (a cell, a
// toolbar, the strip) or when the mouse has left it, unless a menu, a dialog or an editor of
// the pane is open. Every pane the strip has taken carries a title bar with a pin: pressing it
// docks an auto-hidden pane beside the central area, and pressing it on the docked pane hides
// it automatically again. An auto-hidden pane cannot float. UI thread.
class CAutoHideStrip : public QWidget {
  Q_OBJECT
 public:
  // How long a slid-in pane waits after the mouse went before it slides back.
  static constexpr int kLeaveDelayMs = 600;

  // The strip sits at the left edge of `window`; panes slide over `overlayParent`.
  CAutoHideStrip(QMainWindow* window, QWidget* overlayParent);
  ~CAutoHideStrip() override;

  // Takes the docked pane into the strip (true) or gives it back to the dock area (false).
  void SetAutoHide(QDockWidget* pane, bool autoHide, Qt::DockWidgetArea area = Qt::LeftDockWidgetArea);
  bool IsAutoHidden(QDockWidget* pane) const;
  // Slides an auto-hidden pane in or out.
  void SlideIn(QDockWidget* pane);
  void SlideOut(QDockWidget* pane);
  bool IsSlidIn(QDockWidget* pane) const;
  QToolButton* ButtonOf(QDockWidget* pane) const;
  // The pin and close buttons of a pane's title bar (null for a pane the strip never took).
  QToolButton* PinOf(QDockWidget* pane) const;
  QToolButton* CloseOf(QDockWidget* pane) const;

 signals:
  // A pane was taken into the strip or docked again by its pin.
  void autoHideChanged(QDockWidget* pane, bool autoHidden);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    QPointer<QDockWidget> pane;
    QToolButton* button = nullptr;
    Qt::DockWidgetArea area = Qt::LeftDockWidgetArea;
  };
  const Entry* Find(QDockWidget* pane) const;
  void Place(QDockWidget* pane);
  void GiveTitleBar(QDockWidget* pane);
  void UpdatePin(QDockWidget* pane);
  void OnPressAnywhere(QWidget* target);
  void OnLeaveTimer();
  bool MayStaySlidIn(QDockWidget* pane, QToolButton* button) const;
  void WatchApplication();

  QMainWindow* m_window;
  QWidget* m_overlayParent;
  QVBoxLayout* m_layout;
  std::vector<Entry> m_entries;
  std::vector<QPointer<QDockWidget>> m_titled;  // panes given a title bar with a pin
  QTimer m_leaveTimer;
  bool m_watchingApplication = false;
};

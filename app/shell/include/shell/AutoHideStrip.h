#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class QDockWidget;
class QMainWindow;
class QToolButton;
class QVBoxLayout;

// Qt's dock widgets have no auto-hide. The strip keeps auto-hidden panes out of the dock
// layout: each has a side button; pressing it slides the pane over the central area, and
// pressing it again (or clicking into the central area) hides it again. UI thread.
class CAutoHideStrip : public QWidget {
  Q_OBJECT
 public:
  // The strip sits at the left edge of `window`; panes slide over `overlayParent`.
  CAutoHideStrip(QMainWindow* window, QWidget* overlayParent);

  // Takes the docked pane into the strip (true) or gives it back to the dock area (false).
  void SetAutoHide(QDockWidget* pane, bool autoHide, Qt::DockWidgetArea area = Qt::LeftDockWidgetArea);
  bool IsAutoHidden(QDockWidget* pane) const;
  // Slides an auto-hidden pane in or out.
  void SlideIn(QDockWidget* pane);
  void SlideOut(QDockWidget* pane);
  bool IsSlidIn(QDockWidget* pane) const;
  QToolButton* ButtonOf(QDockWidget* pane) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    QPointer<QDockWidget> pane;
    QToolButton* button = nullptr;
  };
  const Entry* Find(QDockWidget* pane) const;
  void Place(QDockWidget* pane);

  QMainWindow* m_window;
  QWidget* m_overlayParent;
  QVBoxLayout* m_layout;
  std::vector<Entry> m_entries;
};

#pragma once

#include <QObject>
#include <QMenu>
#include <QPointer>

class QMdiArea;
class QPoint;
class QTabBar;

// The MDI area's tabs as the main window wants them: a close button on the active tab only,
// and the document menu (a right click on the tabs) listing every open pane to switch to it.
// Attached to a tabbed QMdiArea, which must outlive it. UI thread.
class CMdiTabs : public QObject {
  Q_OBJECT
 public:
  explicit CMdiTabs(QMdiArea* area);

  QTabBar* TabBar() const;
  // The close button of the active tab, null without tabs.
  QWidget* CloseButton() const;
  // The document menu while it is open (or the last one shown), null before.
  QMenu* DocumentMenu() const { return m_menu; }

 private:
  void MoveCloseButton(int current);
  void ShowDocumentMenu(const QPoint& at);

  QMdiArea* m_area;
  QPointer<QWidget> m_close;
  QPointer<QMenu> m_menu;
};

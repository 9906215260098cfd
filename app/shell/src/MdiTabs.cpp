/*
 * Keeps a single close button on the active tab of an MDI area and offers a context menu of its
 * panes. The constructor connects both to the area's own tab bar, which must exist by then:
 * without one, nothing is connected. Tab changes and subwindow activations both lead to
 * MoveCloseButton, which can run twice for one switch and then leaves the button alone.
 */
#include "shell/MdiTabs.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>

namespace {

// The style decides the side, so placing and looking up a button must both use this answer.
QTabBar::ButtonPosition CloseSide(const QTabBar* tabs) {
  return static_cast<QTabBar::ButtonPosition>(
      tabs->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabs));
}

}  // namespace

CMdiTabs::CMdiTabs(QMdiArea* area) : QObject(area), m_area(area) {
  // The area's own close buttons sit on every tab; this one follows the active tab.
  m_area->setTabsClosable(false);
  QTabBar* tabs = TabBar();
  if (tabs == nullptr) return;
  connect(tabs, &QTabBar::currentChanged, this, &CMdiTabs::MoveCloseButton);
  // The area adds a pane's tab with the bar's signals blocked: its activation follows.
  connect(m_area, &QMdiArea::subWindowActivated, this, [this] {
    if (QTabBar* bar = TabBar()) MoveCloseButton(bar->currentIndex());
  });
  tabs->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs, &QWidget::customContextMenuRequested, this, &CMdiTabs::ShowDocumentMenu);
}

// Direct children only, so that a tab bar inside a pane is not taken for the area's own.
QTabBar* CMdiTabs::TabBar() const { return m_area->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly); }

QWidget* CMdiTabs::CloseButton() const { return m_close; }

void CMdiTabs::MoveCloseButton(int current) {
  QTabBar* tabs = TabBar();
  if (tabs == nullptr) return;
  const QTabBar::ButtonPosition side = CloseSide(tabs);
  // Sweeps all tabs instead of remembering the last one, because indexes shift as tabs close or
  // move.
  for (int i = 0; i < tabs->count(); ++i) {
    QWidget* button = tabs->tabButton(i, side);
    if (i == current || button == nullptr) continue;
    tabs->setTabButton(i, side, nullptr);
    // Deferred, since the button may still be delivering the click that led here.
    button->deleteLater();
  }
  // The index is -1 once the last tab is gone.
  if (current < 0 || current >= tabs->count() || tabs->tabButton(current, side) != nullptr) return;
  auto* close = new QToolButton(tabs);
  close->setObjectName(QStringLiteral("MdiTabClose"));
  close->setAutoRaise(true);
  close->setText(QStringLiteral("\u00d7"));
  close->setToolTip(QStringLiteral("Close"));
  connect(close, &QToolButton::clicked, this, [this] {
    if (QMdiSubWindow* active = m_area->activeSubWindow()) active->close();
  });
  tabs->setTabButton(current, side, close);
  m_close = close;
}

void CMdiTabs::ShowDocumentMenu(const QPoint& at) {
  QTabBar* tabs = TabBar();
  if (tabs == nullptr || tabs->count() == 0) return;
  delete m_menu.data();
  auto* menu = new QMenu(tabs);
  menu->setObjectName(QStringLiteral("MdiDocumentMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QMdiSubWindow* active = m_area->activeSubWindow();
  for (QMdiSubWindow* sub : m_area->subWindowList(QMdiArea::CreationOrder)) {
    if (sub->isHidden()) continue;  // as on the tabs
    QAction* entry = menu->addAction(sub->windowTitle());
    entry->setCheckable(true);
    entry->setChecked(sub == active);
    // The subwindow may be destroyed while the menu is open; the entry then does nothing.
    QPointer<QMdiSubWindow> guarded(sub);
    connect(entry, &QAction::triggered, this, [this, guarded] {
      if (guarded != nullptr) m_area->setActiveSubWindow(guarded);
    });
  }
  m_menu = menu;
  menu->popup(tabs->mapToGlobal(at));
}

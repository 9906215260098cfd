/*
 * Keeps docked panes out of the main window's layout and shows them on demand over the central
 * area. SetAutoHide moves a pane from the window to the overlay parent and gives it a button in
 * the strip; a click on that button slides the pane in or out, and a resize of or press on the
 * overlay parent, seen through an event filter, re-places or hides it. The entry list ties pane
 * and button together and decides whether a pane counts as auto-hidden.
 */
#include "shell/AutoHideStrip.h"

#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>
#include <QToolButton>
#include <QVBoxLayout>

CAutoHideStrip::CAutoHideStrip(QMainWindow* window, QWidget* overlayParent)
    : QWidget(window), m_window(window), m_overlayParent(overlayParent), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(1, 4, 1, 4);
  m_layout->setSpacing(4);
  // The stretch stays the last layout item and pushes the buttons to the top.
  m_layout->addStretch(1);
  setFixedWidth(28);
  m_overlayParent->installEventFilter(this);
  hide();
}

const CAutoHideStrip::Entry* CAutoHideStrip::Find(QDockWidget* pane) const {
  for (const Entry& entry : m_entries) {
    if (entry.pane == pane) return &entry;
  }
  return nullptr;
}

bool CAutoHideStrip::IsAutoHidden(QDockWidget* pane) const { return pane != nullptr && Find(pane) != nullptr; }

QToolButton* CAutoHideStrip::ButtonOf(QDockWidget* pane) const {
  const Entry* entry = Find(pane);
  return entry != nullptr ? entry->button : nullptr;
}

void CAutoHideStrip::SetAutoHide(QDockWidget* pane, bool autoHide, Qt::DockWidgetArea area) {
  // Asking for the state the pane already has does nothing, so a pane never gets two buttons. The
  // area matters only on the way back to the window.
  if (pane == nullptr || IsAutoHidden(pane) == autoHide) return;
  if (autoHide) {
    m_window->removeDockWidget(pane);
    pane->setParent(m_overlayParent);
    pane->setFloating(false);
    pane->setAutoFillBackground(true);  // it lies over the central area
    pane->hide();
    auto* button = new QToolButton(this);
    button->setText(pane->windowTitle().left(1));
    button->setToolTip(pane->windowTitle());
    button->setCheckable(true);
    // Inserted just ahead of the stretch: with two buttons the count is 3, so the new one goes to
    // index 2.
    m_layout->insertWidget(m_layout->count() - 1, button);
    // The button can outlive its pane; the guarded pointer then reads null and the click is
    // ignored.
    QPointer<QDockWidget> guarded(pane);
    // Listens to clicked, not toggled: SlideIn and SlideOut call setChecked, which does not emit
    // clicked, so they cannot trigger this handler again.
    connect(button, &QToolButton::clicked, this, [this, guarded](bool checked) {
      if (guarded == nullptr) return;
      if (checked) {
        SlideIn(guarded);
      } else {
        SlideOut(guarded);
      }
    });
    // The button is the context object, so deleting it also ends this connection.
    connect(pane, &QWidget::windowTitleChanged, button, [button](const QString& title) {
      button->setText(title.left(1));
      button->setToolTip(title);
    });
    m_entries.push_back({guarded, button});
    show();
    return;
  }
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->pane != pane) continue;
    delete it->button;
    m_entries.erase(it);
    break;
  }
  pane->setParent(m_window);
  m_window->addDockWidget(area, pane);
  pane->show();
  if (m_entries.empty()) hide();
}

void CAutoHideStrip::Place(QDockWidget* pane) {
  // A third of the overlay width, capped at 320 but never below the size hint. With a hint of 250,
  // an overlay of 1200 gives 320 and one of 600 gives 250.
  const int width = std::max(pane->sizeHint().width(), std::min(320, m_overlayParent->width() / 3));
  pane->setGeometry(0, 0, width, m_overlayParent->height());
}

void CAutoHideStrip::SlideIn(QDockWidget* pane) {
  const Entry* entry = Find(pane);
  if (entry == nullptr) return;
  // Placed on every slide-in, because the overlay may have been resized while the pane was hidden.
  Place(pane);
  pane->show();
  pane->raise();
  entry->button->setChecked(true);
}

void CAutoHideStrip::SlideOut(QDockWidget* pane) {
  const Entry* entry = Find(pane);
  if (entry == nullptr) return;
  pane->hide();
  entry->button->setChecked(false);
}

// Asks for real visibility, so a pane inside a window that is not shown itself does not count as
// slid in.
bool CAutoHideStrip::IsSlidIn(QDockWidget* pane) const { return IsAutoHidden(pane) && pane->isVisible(); }

bool CAutoHideStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_overlayParent) {
    if (event->type() == QEvent::Resize) {
      for (const Entry& entry : m_entries) {
        if (entry.pane != nullptr && !entry.pane->isHidden()) Place(entry.pane);
      }
    } else if (event->type() == QEvent::MouseButtonPress) {
      // A click into the central area beside a slid-in pane hides it again.
      for (const Entry& entry : m_entries) {
        if (entry.pane != nullptr && !entry.pane->isHidden()) SlideOut(entry.pane);
      }
    }
  }
  // The event is passed on, so the click that hides a pane still reaches the central area.
  return QWidget::eventFilter(watched, event);
}

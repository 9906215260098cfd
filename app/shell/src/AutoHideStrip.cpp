/*
 * Moves dock panes between the main window's dock layout and a narrow strip of buttons, and slides
 * an auto-hidden pane over the central area and back. SetAutoHide makes the switch, and a pane
 * counts as auto-hidden exactly while m_entries lists it. SlideIn shows such a pane and starts the
 * leave timer; the pane goes back through its button, the timer or a mouse press elsewhere in the
 * window. One event filter, set on the panes, the overlay parent and later the application,
 * supplies the presses, resizes and leave events that drive this.
 */
#include "shell/AutoHideStrip.h"

#include <QApplication>
#include <QDockWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/qt/EventHandOff.h"

namespace {

// The title bar of a pane the strip manages: its title, the pin and the close button. The
// label lets presses through, so the docked pane is still dragged by its title bar.
class CPaneTitleBar : public QWidget {
 public:
  // The pin is left unconnected here, because the strip has to decide what a click on it does. The
  // close button goes through QWidget::close, so the pane gets an ordinary close event.
  explicit CPaneTitleBar(QDockWidget* pane) : QWidget(pane) {
    setObjectName(QStringLiteral("PaneTitleBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 2, 2);
    row->setSpacing(2);
    m_title = new QLabel(pane->windowTitle(), this);
    m_title->setTextFormat(Qt::PlainText);
    row->addWidget(m_title, 1);
    m_pin = new QToolButton(this);
    m_pin->setObjectName(QStringLiteral("PanePin"));
    m_pin->setAutoRaise(true);
    row->addWidget(m_pin);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("PaneClose"));
    m_close->setAutoRaise(true);
    m_close->setText(QStringLiteral("\u00d7"));
    m_close->setToolTip(QStringLiteral("Close"));
    row->addWidget(m_close);
    connect(pane, &QWidget::windowTitleChanged, m_title, &QLabel::setText);
    connect(m_close, &QToolButton::clicked, pane, &QWidget::close);
  }
  QToolButton* Pin() const { return m_pin; }
  QToolButton* Close() const { return m_close; }

 private:
  QLabel* m_title;
  QToolButton* m_pin;
  QToolButton* m_close;
};

CPaneTitleBar* TitleBarOf(const QDockWidget* pane) {
  // CPaneTitleBar has no Q_OBJECT, hence dynamic_cast. A pane with some other title bar, or none,
  // gives null.
  return pane != nullptr ? dynamic_cast<CPaneTitleBar*>(pane->titleBarWidget()) : nullptr;
}

bool IsInside(const QWidget* widget, const QWidget* container) {
  return widget != nullptr && container != nullptr && (widget == container || container->isAncestorOf(widget));
}

}  // namespace

CAutoHideStrip::CAutoHideStrip(QMainWindow* window, QWidget* overlayParent)
    : QWidget(window), m_window(window), m_overlayParent(overlayParent), m_layout(new QVBoxLayout(this)) {
  m_layout->setContentsMargins(1, 4, 1, 4);
  m_layout->setSpacing(4);
  // This stretch stays the last item; buttons are inserted before it and so gather at the top.
  m_layout->addStretch(1);
  setFixedWidth(28);
  m_overlayParent->installEventFilter(this);
  m_leaveTimer.setSingleShot(true);
  m_leaveTimer.setInterval(kLeaveDelayMs);
  connect(&m_leaveTimer, &QTimer::timeout, this, &CAutoHideStrip::OnLeaveTimer);
  hide();
}

CAutoHideStrip::~CAutoHideStrip() {
  if (m_watchingApplication && qApp != nullptr) qApp->removeEventFilter(this);
}

// The result points into m_entries and is valid only until an entry is added or erased.
const CAutoHideStrip::Entry* CAutoHideStrip::Find(QDockWidget* pane) const {
  for (const Entry& entry : m_entries) {
    if (entry.pane == pane) return &entry;
  }
  return nullptr;
}

// Null is ruled out first, so that it cannot match an entry whose pane has gone.
bool CAutoHideStrip::IsAutoHidden(QDockWidget* pane) const { return pane != nullptr && Find(pane) != nullptr; }

QToolButton* CAutoHideStrip::ButtonOf(QDockWidget* pane) const {
  const Entry* entry = Find(pane);
  return entry != nullptr ? entry->button : nullptr;
}

QToolButton* CAutoHideStrip::PinOf(QDockWidget* pane) const {
  CPaneTitleBar* bar = TitleBarOf(pane);
  return bar != nullptr ? bar->Pin() : nullptr;
}

QToolButton* CAutoHideStrip::CloseOf(QDockWidget* pane) const {
  CPaneTitleBar* bar = TitleBarOf(pane);
  return bar != nullptr ? bar->Close() : nullptr;
}

void CAutoHideStrip::GiveTitleBar(QDockWidget* pane) {
  // A pane gets its bar once and keeps it when docked again, so the pin is not connected twice.
  if (TitleBarOf(pane) != nullptr) return;
  auto* bar = new CPaneTitleBar(pane);
  pane->setTitleBarWidget(bar);
  QPointer<QDockWidget> guarded(pane);
  connect(bar->Pin(), &QToolButton::clicked, this, [this, guarded] {
    if (guarded == nullptr) return;
    const Entry* entry = Find(guarded);
    // A listed pane returns to the area stored in its entry; an unlisted one is auto-hidden with
    // the left area remembered. The area is passed by value, as SetAutoHide erases the entry.
    SetAutoHide(guarded, entry == nullptr, entry != nullptr ? entry->area : Qt::LeftDockWidgetArea);
  });
  m_titled.emplace_back(pane);
}

// The text names what the next click will do, not the present state, so call this after m_entries
// has changed.
void CAutoHideStrip::UpdatePin(QDockWidget* pane) {
  QToolButton* pin = PinOf(pane);
  if (pin == nullptr) return;
  if (IsAutoHidden(pane)) {
    pin->setText(QStringLiteral("Dock"));
    pin->setToolTip(QStringLiteral("Dock the pane beside the live panes"));
  } else {
    pin->setText(QStringLiteral("Auto-hide"));
    pin->setToolTip(QStringLiteral("Hide the pane at the side until it is wanted"));
  }
}

void CAutoHideStrip::SetAutoHide(QDockWidget* pane, bool autoHide, Qt::DockWidgetArea area) {
  // Asking for the state the pane already has does nothing, so autoHideChanged is emitted only for
  // a real switch. When hiding, `area` is stored for the way back; when docking, it is where the
  // pane goes.
  if (pane == nullptr || IsAutoHidden(pane) == autoHide) return;
  GiveTitleBar(pane);
  if (autoHide) {
    // The pane leaves the dock layout before it becomes a child of the overlay parent, where Place
    // alone sets its geometry.
    m_window->removeDockWidget(pane);
    pane->setParent(m_overlayParent);
    pane->setFloating(false);
    // An auto-hidden pane lives in the strip: it cannot float away from it.
    pane->setFeatures(pane->features() & ~QDockWidget::DockWidgetFloatable);
    pane->setAutoFillBackground(true);  // it lies over the central area
    pane->hide();
    pane->installEventFilter(this);
    auto* button = new QToolButton(this);
    button->setText(pane->windowTitle().left(1));
    button->setToolTip(pane->windowTitle());
    // The pane's own image stands for it; the initial stays the button's text.
    button->setIcon(pane->windowIcon());
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setCheckable(true);
    // With two buttons and the stretch the count is 3, so the new button goes in at index 2, just
    // above the stretch.
    m_layout->insertWidget(m_layout->count() - 1, button);
    QPointer<QDockWidget> guarded(pane);
    // A checkable button has already toggled when clicked arrives, so `checked` is the new state:
    // true means slide in.
    connect(button, &QToolButton::clicked, this, [this, guarded](bool checked) {
      if (guarded == nullptr) return;
      if (checked) {
        SlideIn(guarded);
      } else {
        SlideOut(guarded);
      }
    });
    // The button is the context object, so deleting it when the pane is docked again also ends
    // this connection.
    connect(pane, &QWidget::windowTitleChanged, button, [button](const QString& title) {
      button->setText(title.left(1));
      button->setToolTip(title);
    });
    m_entries.push_back({guarded, button, area});
    show();
    UpdatePin(pane);
    emit autoHideChanged(pane, true);
    return;
  }
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->pane != pane) continue;
    // Deleting the button also takes it out of the layout. The loop must stop after the erase,
    // which invalidates the iterator.
    delete it->button;
    m_entries.erase(it);
    break;
  }
  pane->removeEventFilter(this);
  pane->setParent(m_window);
  pane->setFeatures(pane->features() | QDockWidget::DockWidgetFloatable);
  pane->setAutoFillBackground(false);
  m_window->addDockWidget(area, pane);
  pane->show();
  if (m_entries.empty()) hide();
  UpdatePin(pane);
  emit autoHideChanged(pane, false);
}

void CAutoHideStrip::Place(QDockWidget* pane) {
  // At least the size hint, otherwise a third of the overlay up to 320, and never wider than the
  // overlay. An overlay of 900 with a hint of 200 gives 300; one of 250 with a hint of 280 gives
  // 250.
  const int width = std::max(pane->sizeHint().width(), std::min(320, m_overlayParent->width() / 3));
  pane->setGeometry(0, 0, std::min(width, m_overlayParent->width()), m_overlayParent->height());
}

void CAutoHideStrip::SlideIn(QDockWidget* pane) {
  const Entry* entry = Find(pane);
  if (entry == nullptr) return;
  Place(pane);
  pane->show();
  pane->raise();
  // setChecked does not emit clicked, so this cannot call back into SlideIn.
  entry->button->setChecked(true);
  WatchApplication();
  // Unless the mouse comes to it, the pane slides back after a while.
  m_leaveTimer.start();
}

void CAutoHideStrip::SlideOut(QDockWidget* pane) {
  const Entry* entry = Find(pane);
  if (entry == nullptr) return;
  pane->hide();
  entry->button->setChecked(false);
}

bool CAutoHideStrip::IsSlidIn(QDockWidget* pane) const { return IsAutoHidden(pane) && pane->isVisible(); }

void CAutoHideStrip::WatchApplication() {
  if (m_watchingApplication || qApp == nullptr) return;
  // Installed at the first slide-in and kept until the destructor; the flag prevents a second
  // installation.
  qApp->installEventFilter(this);
  m_watchingApplication = true;
}

bool CAutoHideStrip::MayStaySlidIn(QDockWidget* pane, QToolButton* button) const {
  if (pane->underMouse() || (button != nullptr && button->underMouse())) return true;
  // A menu, a dialog or an editor the operator opened keeps the pane where it is, and so does a
  // button held down: a drag from the pane to a live cell must not lose its source.
  if (QApplication::activePopupWidget() != nullptr || QApplication::activeModalWidget() != nullptr) return true;
  if (QGuiApplication::mouseButtons() != Qt::NoButton) return true;
  // Only a focused line edit inside the pane holds it open; focus on another kind of widget does
  // not.
  QWidget* focus = QApplication::focusWidget();
  return qobject_cast<QLineEdit*>(focus) != nullptr && IsInside(focus, pane);
}

void CAutoHideStrip::OnLeaveTimer() {
  bool anyStays = false;
  for (const Entry& entry : m_entries) {
    if (entry.pane == nullptr || entry.pane->isHidden()) continue;
    if (MayStaySlidIn(entry.pane, entry.button)) {
      anyStays = true;
    } else {
      SlideOut(entry.pane);
    }
  }
  // The timer is single shot, so it is started again only while some pane stays in. Once all are
  // out, the checking stops until the next slide-in or leave event.
  if (anyStays) m_leaveTimer.start();
}

void CAutoHideStrip::OnPressAnywhere(QWidget* target) {
  // Presses in menus, dialogs and other windows (a pane's own popups among them) do not count.
  if (target == nullptr || target->window() != m_window) return;
  for (const Entry& entry : m_entries) {
    if (entry.pane == nullptr || entry.pane->isHidden()) continue;
    // The pane's own button is exempt because its click does the toggling. If the press slid the
    // pane out and unchecked the button, the release would check it again and bring the pane
    // straight back.
    if (IsInside(target, entry.pane) || IsInside(target, entry.button)) continue;
    SlideOut(entry.pane);
  }
}

bool CAutoHideStrip::eventFilter(QObject* watched, QEvent* event) {
  // Installed on the application after the hand-off filter, so it sees posted events first.
  EventHandOff_Receive();
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (!m_entries.empty()) {
        // A press nobody takes travels up to the parents; what counts is the widget pressed on.
        const auto* press = static_cast<QMouseEvent*>(event);
        QWidget* target = QApplication::widgetAt(press->globalPosition().toPoint());
        // widgetAt gives null when no widget of the program lies under the point; the watched
        // object then serves, if it is a widget.
        OnPressAnywhere(target != nullptr ? target : qobject_cast<QWidget*>(watched));
      }
      break;
    case QEvent::Resize:
      if (watched == m_overlayParent) {
        for (const Entry& entry : m_entries) {
          if (entry.pane != nullptr && !entry.pane->isHidden()) Place(entry.pane);
        }
      }
      break;
    case QEvent::Leave:
      if (auto* pane = qobject_cast<QDockWidget*>(watched); pane != nullptr && IsAutoHidden(pane)) {
        // Leaving only starts the delay, so a mouse that returns in time keeps the pane in.
        m_leaveTimer.start();
      }
      break;
    case QEvent::Hide:
      // However it went (slid back, closed), its button no longer shows it in.
      if (auto* pane = qobject_cast<QDockWidget*>(watched); pane != nullptr) {
        // The application filter also reports docked panes; those have no entry and are passed
        // over.
        if (const Entry* entry = Find(pane)) entry->button->setChecked(false);
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

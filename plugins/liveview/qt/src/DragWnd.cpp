/*
 * Shows a translucent white rectangle that follows the pointer while a cell is dragged. The
 * operation is armed with the press point and cell size, builds the window on the first move past
 * the drag threshold, moves it on later ones and destroys it at the end. The window takes neither
 * input nor focus, so it does not get between the pointer and the widget being dragged over.
 */
#include "mosavel/DragWnd.h"

#include <QApplication>
#include <QPainter>

#include "mosavel/CellGrid.h"

CDragWnd::CDragWnd()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("ORLA.CDragWnd"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setEnabled(false);
}

bool CDragWnd::Create(const QRect& screenRect) {
  if (!screenRect.isValid()) return false;
  setGeometry(screenRect);
  return true;
}

void CDragWnd::ShowGhost() {
  setWindowOpacity(kOpacity / 255.0);
  show();
}

void CDragWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}

CDragWndOperation::~CDragWndOperation() { EndDrag(); }

QSize CDragWndOperation::DragThreshold() {
  const int d = QApplication::startDragDistance();
  return QSize(d, d);
}

void CDragWndOperation::Arm(const QPoint& press, const QSize& cellSize) {
  m_press = press;
  m_size = cellSize;
  // Offset from the pointer to the ghost's top left corner: an 80x60 cell gives (-40, -30), which
  // centres the ghost on the pointer.
  m_offset = QPoint(-cellSize.width() / 2, -cellSize.height() / 2);
  m_armed = true;
}

void CDragWndOperation::OnMouseMove(const QPoint& p) {
  if (!m_armed || !m_owner) return;
  if (!m_ghost) {
    const QSize t = DragThreshold();
    if (!DragGhost_HasLeftThreshold(m_press.x(), m_press.y(), p.x(), p.y(), t.width(), t.height())) return;
    // Held locally until created and shown, so a failed Create leaves m_ghost null and the next
    // move tries again.
    auto ghost = std::make_unique<CDragWnd>();
    const QRect local(p + m_offset, m_size);
    if (!ghost->Create(QRect(m_owner->mapToGlobal(local.topLeft()), m_size))) return;  // no ghost; the drag goes on
    ghost->ShowGhost();
    m_ghost = std::move(ghost);
  }
  m_ghost->move(m_owner->mapToGlobal(p + m_offset));
  m_ghost->update();
}

void CDragWndOperation::EndDrag() {
  if (m_ghost) {
    m_ghost->hide();
    m_ghost.reset();
  }
  // Disarms even without a ghost, so moves after a plain click start nothing.
  m_armed = false;
}

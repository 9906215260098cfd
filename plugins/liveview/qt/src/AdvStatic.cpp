#include "mosavel/AdvStatic.h"

#include <QFontMetrics>
#include <QPainter>

#include "glimp/CellSurfaceQt.h"

const QColor CAdvStatic::kMessageGrey(192, 192, 192);
const QColor CAdvStatic::kMessageGreen(0, 255, 0);
const QColor CAdvStatic::kFrameRed(255, 0, 0);

CAdvStatic::CAdvStatic(QWidget* parent) : QWidget(parent), m_surface(std::make_shared<CCellSurface>()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
  CellSurface_ConnectRepaint(*m_surface, this);
  CellSurface_UpdateFromWidget(*m_surface, *this);
  // Viewers may draw two frames closer together than the window paints: the later one waits
  // for the next paint rather than hiding the earlier one unseen (a judder on moving scenes).
  m_surface->SetKeepUnpaintedFrame(true);
}

CAdvStatic::~CAdvStatic() {
  // Drawers may still hold the surface; they must no longer reach this window.
  m_surface->SetRepaintNotify(nullptr);
  m_surface->SetVisible(false);
}

// Counts the non-zero bytes of each UTF-16 unit, so a Latin letter such as 0x0041 counts 1 and
// 0x4E2D counts 2. The sum serves as a text width in average characters.
int CAdvStatic::MessageWidthCount(const QString& text) {
  int count = 0;
  for (QChar c : text) {
    const ushort u = c.unicode();
    count += ((u & 0xFF) != 0 ? 1 : 0) + ((u >> 8) != 0 ? 1 : 0);
  }
  return count;
}

void CAdvStatic::SetMessageText(int index, const QString& text, int widthCount) {
  if (index < 0 || index >= kMessages) return;
  m_messages[index] = text;
  m_widthCounts[index] = widthCount;
}

QString CAdvStatic::GetMessageText(int index) const {
  return index >= 0 && index < kMessages ? m_messages[index] : QString();
}

void CAdvStatic::SetShowFlag(int index, bool show) {
  if (index >= 0 && index < kMessages) m_show[index] = show;
}

// An index outside the range matches no flag, so it clears them all and the cell shows no message.
void CAdvStatic::ShowMessage(int index) {
  for (int i = 0; i < kMessages; ++i) m_show[i] = i == index;
  update();
}

// SetShowFlag can leave several flags set; the lowest index then wins.
int CAdvStatic::GetShownMessage() const {
  for (int i = 0; i < kMessages; ++i) {
    if (m_show[i]) return i;
  }
  return -1;
}

CellText CAdvStatic::CentredLine(const QString& text) const {
  const QFontMetrics metrics(font());
  CellText line;
  line.text = text.toStdString();
  line.x = std::max(0, (width() - metrics.horizontalAdvance(text)) / 2);
  line.y = std::max(0, (height() - metrics.height()) / 2);
  return line;
}

void CAdvStatic::ShowMessageOverPicture(int index) {
  if (index < 0 || index >= kMessages) return;
  ShowMessage(index);
  m_surfaceLine = CentredLine(m_messages[index]);
  m_surface->SetMessage({m_surfaceLine});
}

void CAdvStatic::SetHighlight(bool on) {
  m_highlighted = on;
  // Qt paints only in paint events; both states come with the next one (queued at once).
  update();
}

void CAdvStatic::MoveToStoredRect() {
  setGeometry(m_cellRect.x, m_cellRect.y, m_cellRect.width, m_cellRect.height);
}

QPoint CAdvStatic::GetCentre() const {
  // Qt delivers the resize of a hidden widget only when it is shown, so the centre is taken
  // from the current client rectangle.
  const QRect r = rect();
  // QRect::right() is left + width - 1, hence the + 1: a width of 160 gives (0 + 159 + 1) / 2 =
  // 80.
  return QPoint(std::max((r.left() + r.right() + 1) / 2, 0), std::max((r.top() + r.bottom() + 1) / 2, 0));
}

void CAdvStatic::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  CellSurface_UpdateFromWidget(*m_surface, *this);
  // The line was placed for the old size; a smaller cell would clip it away.
  if (!m_surfaceLine.text.empty()) {
    const CellText line = CentredLine(QString::fromStdString(m_surfaceLine.text));
    m_surfaceLine = m_surface->ReplaceMessage({m_surfaceLine}, {line}) ? line : CellText();
  }
}

void CAdvStatic::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  CellSurface_UpdateFromWidget(*m_surface, *this);
}

void CAdvStatic::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  m_surface->SetVisible(false);
}

void CAdvStatic::DrawCentredText(QPainter& painter, const QRect& rect, const QString& text, int widthCount,
                                 const QColor& colour) {
  const QFontMetrics fm(font());
  int left = 0;
  int top = 0;
  if (!text.isEmpty()) {
    // With centre 80, count 10 and an average width of 7, the text starts at 80 - 35 = 45. The
    // clamp keeps the beginning of an overlong text in view.
    left = std::max(GetCentre().x() - widthCount * fm.averageCharWidth() / 2, 0);
    top = std::max(GetCentre().y() - fm.height() / 2, 0);
  }
  painter.save();
  painter.setClipRect(rect);
  painter.setFont(font());
  painter.setPen(colour);
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setBackground(Qt::black);
  // drawText takes the baseline, not the top edge, so the ascent is added.
  painter.drawText(QPoint(left, top + fm.ascent()), text);
  painter.restore();
}

void CAdvStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Painting works from a snapshot because another thread may draw into the surface meanwhile.
  const CellSurfaceSnapshot snapshot = m_surface->Snapshot();
  const QRect client = rect();
  if (!CellSurface_Paint(painter, snapshot, client, CellSurface_OverlayFont(*this), font())) {
    painter.fillRect(client, Qt::black);
    const int shown = GetShownMessage();
    if (shown >= 0) {
      DrawCentredText(painter, client, m_messages[shown], m_widthCounts[shown],
                      shown == MessageConnection ? kMessageGreen : kMessageGrey);
    }
  }
  if (m_highlighted) {
    painter.setPen(kFrameRed);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the rectangle's size; without the -1 the
    // right and bottom edges would fall outside the widget.
    painter.drawRect(client.adjusted(0, 0, -1, -1));
  }
}

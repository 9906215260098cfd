#include "glimp/CellSurfaceQt.h"

#include <QFontMetrics>
#include <QImage>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "foundation/qt/EventHandOff.h"

namespace {

CellTextMetrics Measure(const QFont& font, const QWidget& widget) {
  QFontMetrics fm(font, const_cast<QWidget*>(&widget));
  CellTextMetrics m;
  m.charHeight = fm.height();
  m.avgCharWidth = fm.averageCharWidth();
  if (m.avgCharWidth < 1) m.avgCharWidth = fm.horizontalAdvance(QLatin1Char('x'));
  return m;
}

QColor Colour(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

void PaintText(QPainter& painter, const CellText& t, const QFont& font) {
  const QString text = QString::fromUtf8(t.text.data(), static_cast<qsizetype>(t.text.size()));
  QFontMetrics fm(font);
  const QRect box(t.x, t.y, fm.horizontalAdvance(text), fm.height());
  painter.fillRect(box, Colour(t.backColour));
  painter.setFont(font);
  painter.setPen(Colour(t.textColour));
  painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

}  // namespace

QFont CellSurface_OverlayFont(const QWidget& widget) {
  QFont font(QStringLiteral("Arial"));
  // 8 points high at the widget's vertical resolution.
  const int dpiY = widget.logicalDpiY() > 0 ? widget.logicalDpiY() : 96;
  font.setPixelSize(qMax(1, (8 * dpiY + 36) / 72));
  font.setStretch(QFont::SemiCondensed);
  return font;
}

void CellSurface_UpdateMetrics(CCellSurface& surface, const QWidget& widget) {
  surface.SetTextMetrics(CellFont::Overlay, Measure(CellSurface_OverlayFont(widget), widget));
  surface.SetTextMetrics(CellFont::Message, Measure(widget.font(), widget));
}

void CellSurface_UpdateFromWidget(CCellSurface& surface, const QWidget& widget) {
  const QRect r = widget.contentsRect();
  surface.SetClientSize(r.width(), r.height());
  surface.SetVisible(widget.isVisible());
  CellSurface_UpdateMetrics(surface, widget);
}

namespace {

// Lives on the UI thread as a child of the cell widget and updates it when a repaint event
// arrives. The drawing threads post a plain event made before the post (not a queued functor,
// which Qt fills in after), so the hand-off is one a ThreadSanitizer build can follow.
class CRepaintReceiver : public QObject {
 public:
  using QObject::QObject;
  static QEvent::Type EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  bool event(QEvent* e) override {
    if (e->type() != EventType()) return QObject::event(e);
    if (auto* w = qobject_cast<QWidget*>(parent())) w->update();
    return true;
  }
};

}  // namespace

void CellSurface_ConnectRepaint(CCellSurface& surface, QWidget* widget) {
  // The widget clears the hook before it goes (and so before this child of it goes).
  QPointer<QObject> receiver(new CRepaintReceiver(widget));
  surface.SetRepaintNotify([receiver]() {
    // Runs on drawing threads; update() belongs to the UI thread.
    QObject* r = receiver.data();
    if (r == nullptr) return;
    auto* event = new QEvent(CRepaintReceiver::EventType());
    EventHandOff_Post();
    QCoreApplication::postEvent(r, event);
  });
}

bool CellSurface_Paint(QPainter& painter, const CellSurfaceSnapshot& s, const QRect& client,
                       const QFont& overlayFont, const QFont& messageFont) {
  if (!s.painted) return false;
  painter.save();
  painter.setClipRect(client);
  painter.translate(client.topLeft());
  const QRect area(0, 0, client.width(), client.height());
  // Under a picture too: left out, the picture's drawing took as much longer as the fill takes
  // (the fill brings the window's pixels into the cache), so it costs nothing.
  painter.fillRect(area, Qt::black);
  if (s.frame && s.frameWidth > 0 && s.frameHeight > 0) {
    const QImage image(reinterpret_cast<const uchar*>(s.frame->data()), s.frameWidth, s.frameHeight,
                       s.frameWidth * 4, QImage::Format_RGB32);
    painter.drawImage(area, image);
  }
  for (const CellText& t : s.messages) {
    PaintText(painter, t, t.font == CellFont::Overlay ? overlayFont : messageFont);
  }
  for (const CellText& t : s.overlay) {
    PaintText(painter, t, t.font == CellFont::Overlay ? overlayFont : messageFont);
  }
  if (s.selectionFrame && client.width() > 0 && client.height() > 0) {
    painter.setPen(QPen(QColor(255, 0, 0), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
  }
  painter.restore();
  return true;
}

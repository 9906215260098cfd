#include "glimp/CellSurfaceQt.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPointer>
#include <QTimerEvent>

#include <atomic>
#include <vector>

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

class CRepaintPacer;

// Lives on the UI thread as a child of the cell widget. Drawing threads mark it wanted; the
// pacer updates the widget at its next turn.
class CRepaintReceiver : public QObject {
 public:
  CRepaintReceiver(QWidget* widget, CRepaintPacer* pacer);
  ~CRepaintReceiver() override;
  std::atomic<bool> wanted{false};

 private:
  QPointer<CRepaintPacer> m_pacer;
};

// Updates the cells that asked for a repaint together, at most once per
// kCellRepaintSpacingMs. A page of small cells otherwise ran a repaint cycle of the window, and
// woke the UI thread, for every frame of every cell, where one cycle for many cells costs little
// more than one for a single cell. Recorders send a tick's frames of all channels together, so
// the cells of one tick come in a burst: a request after a quiet spell is served at once, the
// rest of its burst a few milliseconds later in one cycle.
class CRepaintPacer : public QObject {
 public:
  // The application's pacer (UI thread; made with the first cell window).
  static CRepaintPacer* Get() {
    static QPointer<CRepaintPacer> pacer;
    if (!pacer) pacer = new CRepaintPacer(QCoreApplication::instance());
    return pacer;
  }

  void Add(CRepaintReceiver* receiver) { m_receivers.push_back(receiver); }
  void Remove(CRepaintReceiver* receiver) { std::erase(m_receivers, receiver); }

  // Any thread. One event is on its way until the next turn, however many cells ask.
  void Request(CRepaintReceiver* receiver) {
    receiver->wanted.store(true, std::memory_order_release);
    if (m_scheduled.exchange(true, std::memory_order_acq_rel)) return;
    auto* event = new QEvent(EventType());
    EventHandOff_Post();
    QCoreApplication::postEvent(this, event);
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() != EventType()) return QObject::event(e);
    const qint64 spacingNs = qint64{kCellRepaintSpacingMs} * 1000000;
    const qint64 sinceNs = m_sinceTurn.isValid() ? m_sinceTurn.nsecsElapsed() : spacingNs;
    if (sinceNs >= spacingNs) {
      Turn();
    } else if (!m_timer.isActive()) {
      // Rounded up, so that turns are never closer than the spacing.
      m_timer.start(static_cast<int>((spacingNs - sinceNs + 999999) / 1000000), Qt::PreciseTimer, this);
    }
    return true;
  }

  void timerEvent(QTimerEvent* e) override {
    if (e->timerId() != m_timer.timerId()) return QObject::timerEvent(e);
    Turn();
  }

 private:
  explicit CRepaintPacer(QObject* parent) : QObject(parent) {}

  static QEvent::Type EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }

  void Turn() {
    m_timer.stop();
    m_sinceTurn.start();
    // Cleared first: a cell that asks from now on posts again, and every request that came
    // before is seen below.
    m_scheduled.exchange(false, std::memory_order_acq_rel);
    for (CRepaintReceiver* receiver : m_receivers) {
      if (!receiver->wanted.exchange(false, std::memory_order_acq_rel)) continue;
      if (auto* widget = qobject_cast<QWidget*>(receiver->parent())) widget->update();
    }
  }

  std::atomic<bool> m_scheduled{false};
  std::vector<CRepaintReceiver*> m_receivers;  // UI thread
  QBasicTimer m_timer;
  QElapsedTimer m_sinceTurn;
};

CRepaintReceiver::CRepaintReceiver(QWidget* widget, CRepaintPacer* pacer) : QObject(widget), m_pacer(pacer) {
  if (pacer) pacer->Add(this);
}

CRepaintReceiver::~CRepaintReceiver() {
  if (m_pacer) m_pacer->Remove(this);
}

}  // namespace

void CellSurface_ConnectRepaint(CCellSurface& surface, QWidget* widget) {
  CRepaintPacer* pacer = CRepaintPacer::Get();
  // The widget clears the hook before it goes (and so before this child of it goes); the
  // pacer, a child of the application object, outlives every cell window.
  auto* receiver = new CRepaintReceiver(widget, pacer);
  surface.SetRepaintNotify([receiver, pacer]() { pacer->Request(receiver); });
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

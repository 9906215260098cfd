/*
 * The docked form of a viewer pane: it registers itself, routes posted messages to HandleMessage,
 * rearranges its content on resize and can be rebuilt as a floating pane.
 */
#include "FixedStreamView.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "PaneRegistry.h"
#include "foundation/qt/PostTarget.h"

CFixedStreamView::CFixedStreamView(QWidget* parent) : QWidget(parent), CPaneView_Operate(PANE_KIND_FIXED) {
  // Qt no longer clears the background, so paintEvent must fill the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_doc.m_kind = PANE_KIND_FIXED;
  m_doc.SetTitleSink([this](const QString& title) { setWindowTitle(title); });
  PaneRegistry::Add(this, this);
  BuildToolBar();
}

CFixedStreamView::~CFixedStreamView() {
  // Teardown runs while the pane is still registered; the title sink goes too, because it captures
  // this.
  Teardown();
  PaneRegistry::Remove(this);
  m_doc.SetTitleSink(nullptr);
}

QWidget* CFixedStreamView::Create(QWidget* parent) {
  auto* view = new CFixedStreamView(parent);
  PaneRegistry::NoteFixedViewMade(view);
  return view;
}

bool CFixedStreamView::MoveToOtherKind() {
  // The new floating pane opens one icon size below and right of this pane's frame.
  QWidget* frame = parentWidget() != nullptr ? parentWidget() : this;
  const QRect client(frame->mapToGlobal(QPoint(0, 0)), frame->size());
  const QScreen* screen = frame->screen() != nullptr ? frame->screen() : QGuiApplication::primaryScreen();
  const QRect full = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  const MOS_RECT rect = PaneView_PopOutRect(client, 32, 32, full);
  return RebuildAs(PANE_KIND_FLOATING, &rect);
}

void CFixedStreamView::ClosePane() {
  QWidget* frame = parentWidget() != nullptr ? parentWidget() : this;
  // Closing waits for the event loop, so the calling handler returns first; with the frame as
  // context, the call is dropped if the frame is destroyed before then.
  QTimer::singleShot(0, frame, [frame] { frame->close(); });
}

bool CFixedStreamView::event(QEvent* e) {
  if (const CMessageEvent* m = CMessageEvent::From(e)) {
    // A message that HandleMessage declines still reaches QWidget.
    if (HandleMessage(*m)) return true;
  }
  return QWidget::event(e);
}

void CFixedStreamView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

void CFixedStreamView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  ArrangeNow(true);
}

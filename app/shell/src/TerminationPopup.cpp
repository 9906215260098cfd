/*
 * Shows a small always-on-top progress window during shutdown and tells the owner to exit once the
 * progress is full. ShowWorking resets the bar and opens the queue; text added to the queue
 * triggers a posted message, and the event handler then takes what is queued, applies it to the
 * progress state and updates the widgets from that.
 */
#include "shell/TerminationPopup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include "shell/ShellMessages.h"

CTerminationPopup::CTerminationPopup(CTerminationReportQueue& queue, const CPostTarget& owner)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_queue(queue),
      m_owner(owner),
      m_self(this),
      m_bar(new QProgressBar(this)),
      m_text(new QLabel(this)) {
  setObjectName(QStringLiteral("TerminationPane"));
  setWindowOpacity(192.0 / 255.0);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->addWidget(m_bar);
  layout->addWidget(m_text);
  m_text->setTextFormat(Qt::PlainText);
  m_bar->setTextVisible(false);
  resize(500, 100);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // Centres the 500 by 100 window: on a 1920 by 1080 screen at the origin it lands at 710, 490.
    move(area.x() + (area.width() - 500) / 2, area.y() + (area.height() - 100) / 2);
  }
  const CPostTarget self = m_self;
  // The callback holds a copy of the post target and touches no widget itself; the update runs
  // later, from event().
  m_queue.SetNotify([self] { self.PostMessage(WM_TERMINATION_UPDATE, 1, 0); });
}

CTerminationPopup::~CTerminationPopup() {
  // The queue is only referenced and can outlive the popup, so its callback is removed before the
  // target is reset.
  m_queue.SetNotify({});
  m_self.Reset();
}

void CTerminationPopup::ShowWorking() {
  m_progress.SetState(CTerminationProgress::STATE_WORKING);
  m_progress.SetRange(0, CTerminationProgress::kRangeMaximum);
  m_bar->setRange(0, CTerminationProgress::kRangeMaximum);
  m_bar->setValue(0);
  m_queue.Open();
  show();
}

void CTerminationPopup::AddText(const std::string& text) { m_queue.AddText(text); }

void CTerminationPopup::OnUpdateProgress() {
  const bool full = m_progress.Apply(m_queue.Take());
  m_bar->setValue(m_progress.Position());
  m_text->setText(QString::fromStdString(m_progress.Text()));
  if (full) m_owner.PostMessage(WM_MAINFRAME_WORK, MAINFRAME_WORK_EXIT, 0);
}

bool CTerminationPopup::event(QEvent* event) {
  if (const CMessageEvent* message = CMessageEvent::From(event)) {
    if (message->Message() == WM_TERMINATION_UPDATE && message->WParam() == 1) OnUpdateProgress();
    return true;
  }
  return QWidget::event(event);
}

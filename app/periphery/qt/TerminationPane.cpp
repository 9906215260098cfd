/*
 * Shows a small popup with a progress bar and a text line while the program shuts down. Reports go
 * into a queue shared by host and pane; its notify posts WM_TERMINATION_UPDATE to the host, whose
 * event method has the pane take and show them. Once the progress counts as finished, the pane
 * posts the notify message to the owner. The host creates and deletes the pane and opens and
 * closes the queue with it.
 */
#include "periphery/TerminationPane.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

namespace {
constexpr int kPopupWidth = 500;
constexpr int kPopupHeight = 100;
// 192 / 255 gives a window opacity of about 0.75.
constexpr int kOpacity = 192;  // of 255
}  // namespace

// The pane has no parent widget, so Qt does not delete it; its creator has to.
CTerminationPane::CTerminationPane(std::shared_ptr<CTerminationReportQueue> queue, CPostTarget owner,
                                   uint32_t notifyMessage, int notifyWParam)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_bar(new QProgressBar(this)),
      m_text(new QLabel(this)),
      m_queue(std::move(queue)),
      m_owner(std::move(owner)),
      m_notifyMessage(notifyMessage),
      m_notifyWParam(notifyWParam) {
  setObjectName("TerminationPane");
  m_bar->setTextVisible(false);
  m_bar->setRange(m_progress.Minimum(), m_progress.Maximum());
  m_bar->setValue(0);
  m_text->setTextFormat(Qt::PlainText);
  setAutoFillBackground(false);
}

CTerminationPane::~CTerminationPane() { m_progress.SetState(CTerminationProgress::STATE_IDLE); }

// Centres the popup: on a 1920 x 1080 screen it goes to x = (1920 - 500) / 2 = 710 and y = (1080 -
// 100) / 2 = 490. Without a primary screen it sits at 0, 0.
bool CTerminationPane::CreatePopup() {
  QRect screen(0, 0, kPopupWidth, kPopupHeight);
  if (QScreen* primary = QGuiApplication::primaryScreen()) screen = primary->geometry();
  setGeometry(screen.x() + (screen.width() - kPopupWidth) / 2, screen.y() + (screen.height() - kPopupHeight) / 2,
              kPopupWidth, kPopupHeight);
  setWindowOpacity(kOpacity / 255.0);
  show();
  ArrangeControls();
  return isVisible();
}

void CTerminationPane::AddText(const std::string& text) {
  if (m_queue) m_queue->AddText(text);
}

void CTerminationPane::AddProgress(int position, int allowFull, int finished) {
  if (m_queue) m_queue->AddProgress(position, allowFull, finished);
}

// Takes the queued reports and throws them away unshown.
void CTerminationPane::ClearData() {
  if (m_queue) m_queue->Take();
}

// Applies what the queue holds to m_progress and shows the outcome. The owner is told only after
// the last position and text are set.
void CTerminationPane::OnUpdateProgress() {
  if (!m_queue) return;
  bool finished = m_progress.Apply(m_queue->Take());
  m_bar->setValue(m_progress.Position());
  m_text->setText(QString::fromStdString(m_progress.Text()));
  m_bar->update();
  m_text->update();
  if (finished) m_owner.PostMessage(m_notifyMessage, uintptr_t(m_notifyWParam), 0);
}

// The bar gets the limits as m_progress keeps them, not the raw arguments, so the two cannot
// disagree.
void CTerminationPane::SetRange(int minimum, int maximum) {
  m_progress.SetRange(minimum, maximum);
  m_bar->setRange(m_progress.Minimum(), m_progress.Maximum());
  m_bar->setValue(m_progress.Position());
}

void CTerminationPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ArrangeControls();
}

// Automatic background filling is off, so this fill is what paints the background.
void CTerminationPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Button));
}

// With a height of 100 the bar starts at 40 and the text right below it at 60; both are 20 high
// and leave 20 free on either side.
void CTerminationPane::ArrangeControls() {
  QRect client = rect();
  int top = client.top() + (client.height() - 20) / 2;
  m_bar->setGeometry(client.left() + 20, top, client.width() - 40, 20);
  m_text->setGeometry(client.left() + 20, top + 20, client.width() - 40, 20);
}

CTerminationPaneHost::CTerminationPaneHost(QObject* parent, const CVerbaloManager* texts, CPostTarget owner)
    : QObject(parent),
      m_queue(std::make_shared<CTerminationReportQueue>()),
      m_reporter(*m_queue, texts),
      m_self(this),
      m_owner(std::move(owner)) {
  CPostTarget self = m_self;
  // The lambda holds its own copy of the post target instead of `this`, because the queue is
  // shared and can outlive the host.
  m_queue->SetNotify([self] { self.PostMessage(WM_TERMINATION_UPDATE, 1, 0); });
}

// Posting is cut off before the pane is deleted, so later reports no longer address a host that is
// going away.
CTerminationPaneHost::~CTerminationPaneHost() {
  m_self.Reset();
  m_queue->SetNotify(nullptr);
  DestroyTerminationPane();
}

void CTerminationPaneHost::ShowTerminationPane() {
  if (m_pane == nullptr) {
    m_pane = new CTerminationPane(m_queue, m_owner, WM_MAINFRAME_WORK, kMainFrameWorkExit);
    m_pane->CreatePopup();
  }
  m_pane->SetState(CTerminationProgress::STATE_WORKING);
  m_queue->Open();
  // Packs the range into one value, minimum in the low 16 bits and maximum in the high ones: 0 to
  // 100 would travel as 0x00640000.
  m_self.PostMessage(WM_TERMINATION_UPDATE, 2, intptr_t(uint32_t(CTerminationProgress::kRangeMaximum) << 16));
  m_pane->show();
}

// May be called with no pane, since deleting null does nothing. The null pointer makes the next
// ShowTerminationPane build a new one.
void CTerminationPaneHost::DestroyTerminationPane() {
  m_queue->Close();
  delete m_pane;
  m_pane = nullptr;
}

void CTerminationPaneHost::AddText(const std::string& text) { m_queue->AddText(text); }

bool CTerminationPaneHost::event(QEvent* event) {
  const CMessageEvent* message = CMessageEvent::From(event);
  if (message == nullptr || message->Message() != WM_TERMINATION_UPDATE) return QObject::event(event);
  if (m_pane == nullptr) {
    m_queue->Take();  // reports for a popup that is gone
    return true;
  }
  if (message->WParam() == 1) {
    m_pane->OnUpdateProgress();
  } else if (message->WParam() == 2) {
    uint32_t range = uint32_t(message->LParam());
    // Each half is read as a signed 16-bit number, so 0x00640000 gives 0 and 100, and a half of
    // 0xFFFF gives -1.
    m_pane->SetRange(int(int16_t(range & 0xFFFF)), int(int16_t(range >> 16)));
  }
  return true;
}

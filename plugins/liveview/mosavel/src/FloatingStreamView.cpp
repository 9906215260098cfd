#include "FloatingStreamView.h"

#include <QCloseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>

#include <bitset>

#include "PaneRegistry.h"
#include "foundation/qt/PostTarget.h"
#include "icons/OrlaIcons.h"

namespace {

constexpr int kFirstId = 4352;
constexpr int kIds = 256;
std::bitset<kIds> g_idsTaken;

// The black area that holds the toolbar and the cells.
class CFloatingContent : public QWidget {
 public:
  CFloatingContent(CFloatingStreamView* view, QWidget* parent) : QWidget(parent), m_view(view) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    m_view->ArrangeNow(true);
  }

 private:
  CFloatingStreamView* m_view;
};

}  // namespace

// Hands out the lowest free id. With 4352 and 4353 taken and 4352 given back, the next call
// returns 4352 again.
int FloatingPane_TakeId() {
  for (int i = 0; i < kIds; ++i) {
    if (!g_idsTaken.test(static_cast<size_t>(i))) {
      g_idsTaken.set(static_cast<size_t>(i));
      return kFirstId + i;
    }
  }
  return -1;
}

void FloatingPane_FreeId(int id) {
  // The range test lets a pane that never got an id pass its -1 here without effect.
  if (id >= kFirstId && id < kFirstId + kIds) g_idsTaken.reset(static_cast<size_t>(id - kFirstId));
}

CFloatingStreamBaseView::CFloatingStreamBaseView(QWidget* parent)
    : QDockWidget(parent), m_doc(std::make_unique<CFloatingStreamDoc>()) {
  m_doc->SetTitleSink([this](const QString& title) { setWindowTitle(title); });
}

// The sink holds `this`, so it is removed before the document goes. Since the document belongs to
// this base, it is still there when the derived destructor tears down.
CFloatingStreamBaseView::~CFloatingStreamBaseView() { m_doc->SetTitleSink(nullptr); }

bool CFloatingStreamBaseView::event(QEvent* e) {
  switch (e->type()) {
    // A double click on the caption would dock the pane; a right click would offer docking.
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
      return true;
    default:
      return QDockWidget::event(e);
  }
}

CFloatingStreamView::CFloatingStreamView() : CPaneView_Operate(PANE_KIND_FLOATING) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAllowedAreas(Qt::NoDockWidgetArea);
  setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  m_content = new CFloatingContent(this, this);
  setWidget(m_content);
  Doc().m_kind = PANE_KIND_FLOATING;
  PaneRegistry::Add(this, this);
}

CFloatingStreamView::~CFloatingStreamView() {
  // After a normal close this is the second call, as closeEvent has already made one, so Teardown
  // must stand being repeated.
  Teardown();
  PaneRegistry::Remove(this);
  FloatingPane_FreeId(m_id);
}

bool CFloatingStreamView::Create(QWidget* parent, PFN_FloatingPane_Created created, const MOS_RECT& rect) {
  m_id = FloatingPane_TakeId();
  if (parent != nullptr) setParent(parent, windowFlags());
  setObjectName(QStringLiteral("FloatingStreamPane%1").arg(m_id));
  setFloating(true);
  // The pane's own small icon (the component keeps it for the pane's life).
  SetIcon(Icons_Get("pane-live"));
  setWindowIcon(Icons_Get("pane-live"));
  resize(rect.right - rect.left, rect.bottom - rect.top);
  BuildToolBar();
  InitialUpdate();
  if (created != nullptr) created(this);
  show();
  // Floated at the rectangle, its top raised by the caption.
  const int caption = style() != nullptr ? style()->pixelMetric(QStyle::PM_TitleBarHeight) : 0;
  setGeometry(rect.left, rect.top - caption, rect.right - rect.left, rect.bottom - rect.top);
  return true;
}

bool CFloatingStreamView::MoveToOtherKind() {
  // Hidden first; shown again when the fixed pane cannot be made.
  hide();
  const bool moved = RebuildAs(PANE_KIND_FIXED, nullptr);
  if (!moved) {
    m_closing = false;
    show();
  }
  return moved;
}

void CFloatingStreamView::ClosePane() {
  QTimer::singleShot(0, this, [this] { close(); });
}

bool CFloatingStreamView::event(QEvent* e) {
  if (const CMessageEvent* m = CMessageEvent::From(e)) {
    if (HandleMessage(*m)) return true;
  }
  return CFloatingStreamBaseView::event(e);
}

void CFloatingStreamView::closeEvent(QCloseEvent* e) {
  // Torn down now, while the window and the grid still stand; the object goes with
  // WA_DeleteOnClose.
  Teardown();
  CFloatingStreamBaseView::closeEvent(e);
}

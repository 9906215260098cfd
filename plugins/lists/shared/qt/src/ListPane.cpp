#include "lists/qt/ListPane.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QStyle>

#include "foundation/Paths.h"
#include "icons/OrlaIcons.h"
#include "lists/qt/AdvListCtrl.h"

CListPane::CListPane(const char* languageFile, const char* captionKey)
    : m_prompt(&ListPrompt_MessageBox()), m_captionKey(captionKey) {
  m_texts.InitializeObject();
  // A missing file leaves every text as its key.
  m_texts.OpenXmlFile(Path_GetLanguageFolder() + languageFile);
}

// Pairs with InitializeObject in the constructor.
CListPane::~CListPane() { m_texts.ReleaseObject(); }

QString CListPane::Text(const char* key) const {
  return QString::fromStdString(m_texts.ReadDataFromXml(key, VERBALO_FLAG_NONE, LANGUAGE_LOCALIZED_DEFAULT));
}

CAdvMFCToolBar* CListPane::CreateToolbar(QWidget* parent, int cursor2, int cursor3, int cursor4) {
  m_toolbar = new CAdvMFCToolBar(parent);
  m_toolbar->setMovable(false);
  m_toolbar->setFloatable(false);
  m_toolbar->setIconSize(QSize(24, 24));
  m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  m_toolbar->LoadCursorResource(2, cursor2, 1);
  m_toolbar->LoadCursorResource(3, cursor3, 2);
  m_toolbar->LoadCursorResource(4, cursor4, 3);
  // An action whose data is not an integer is skipped, so it cannot pass as command 0. With this
  // pane as context object, the connection ends when the pane is destroyed.
  connect(m_toolbar, &QToolBar::actionTriggered, this, [this](QAction* action) {
    bool ok = false;
    const int command = action->data().toInt(&ok);
    if (ok) OnToolbarCommand(command);
  });
  return m_toolbar;
}

QAction* CListPane::AddCommand(int command, const char* textKey, bool enabled, const char* imageName) {
  const QString text =
      textKey != nullptr
          ? QString::fromStdString(m_texts.ReadDataFromXml(textKey, VERBALO_FLAG_CAPTION, LANGUAGE_LOCALIZED_DEFAULT))
          : QString();
  const QIcon image = imageName != nullptr ? Icons_Get(imageName) : QIcon();
  QAction* action = m_toolbar->AddCommandButton(command, image, text);
  action->setEnabled(enabled);
  m_toolbar->AddControlData(command, enabled ? 1 : 0, text);
  m_toolbar->ApplyQueuedControls();
  return action;
}

void CListPane::EnableCommand(int command, bool enabled) {
  if (m_toolbar == nullptr) return;
  m_toolbar->EnableControl(command, enabled ? 1 : 0);
  m_toolbar->ApplyQueuedControls();  // on the UI thread already
}

bool CListPane::IsCommandEnabled(int command) const {
  if (m_toolbar == nullptr) return false;
  // Applies waiting state changes first, so that the answer reflects them.
  m_toolbar->ApplyQueuedControls();
  const CAdvMFCToolBar_ControlData* entry = m_toolbar->FindControlData(command);
  return entry != nullptr && entry->state != 0;
}

void CListPane::MoveRow(CAdvListCtrl* list, int how) {
  if (how == CAdvListCtrl::MOVE_FIRST) {
    list->MoveSelection(CAdvListCtrl::MOVE_FIRST, false);
    return;
  }
  list->MoveSelection(how, false);
}

// With 5 rows, row 0 enables next and last, row 4 enables first and prev, and row 2 enables the
// four of them. No selection (row -1) or a single row disables them.
void CListPane::UpdateMoves(int first, int prev, int next, int last, int row, int count) {
  const bool many = row >= 0 && count > 1;
  EnableCommand(first, many && row != 0);
  EnableCommand(prev, many && row != 0);
  EnableCommand(next, many && row != count - 1);
  EnableCommand(last, many && row != count - 1);
}

void CListPane::ShowMessage(const QString& text, IListPrompt::Icon icon) {
  m_prompt->ShowMessage(this, text, Caption(), icon);
}

void CListPane::OpenViewer(const PlayRequest& play, QWidget* list) {
  if (m_canOpen != nullptr) {
    char16_t message[300] = {};
    if (!m_canOpen(play.type, &play.identity, play.time.m_dt, play.time.m_status, message, 300)) {
      // Ends the text inside the buffer even if the callback filled its 300 units, because
      // fromUtf16 reads up to a zero.
      message[299] = 0;
      ShowMessage(QString::fromUtf16(message), IListPrompt::ICON_INFORMATION);
      return;
    }
  }
  if (m_open == nullptr) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (list != nullptr) list->setEnabled(false);
  // Kept in a local so that the pointer from c_str() stays valid during the call.
  const std::u16string title = Caption().toStdU16String();
  const int result = m_open(play.type, &play.identity, play.time.m_dt, play.time.m_status, PANE_KIND_FIXED,
                            &play.request, 1, -1, title.c_str(), u"");
  // Results 1 to 5 are reported as failures; other values pass silently. The list stays disabled
  // until the message is closed.
  if (result >= 1 && result <= 5) ShowMessage(Text("OPERATION_FAILURE"), IListPrompt::ICON_INFORMATION);
  if (list != nullptr) list->setEnabled(true);
  QApplication::restoreOverrideCursor();
}

void CListPane::ExecRowMenu(int command, const QString& text, bool enabled, QWidget* list) {
  QMenu menu(list);
  QAction* item = menu.addAction(text);
  item->setEnabled(enabled);
  item->setData(command);
  if (menu.exec(QCursor::pos()) == item) {
    // Queued, so the command runs after this method has returned and the menu is gone, and is
    // dropped if the pane is destroyed first.
    QMetaObject::invokeMethod(this, [this, command] { OnToolbarCommand(command); }, Qt::QueuedConnection);
  }
}

// "Open" and "12:30" give "Open [12:30]"; an empty menu text gives "[12:30]" without a leading
// space.
QString ListPane_RowMenuText(const QString& menuText, const QString& timeCell) {
  QString text = menuText;
  if (!text.isEmpty()) text += QLatin1Char(' ');
  return text + QLatin1Char('[') + timeCell + QLatin1Char(']');
}

void CListPaneBody::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_layout) m_layout();
}

void CListPaneBody::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (m_framed == nullptr) return;
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Dark));
  // drawRect with a one-pixel pen covers one pixel more than the width and height. For a geometry
  // of x 10, width 100, the lines fall on x 9 and 110, just outside the framed widget, which would
  // otherwise cover them.
  painter.drawRect(m_framed->geometry().adjusted(-1, -1, 0, 0));
}

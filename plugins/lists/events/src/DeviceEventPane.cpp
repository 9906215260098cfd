/*
 * Shows device events as rows of a dock pane and opens a viewer on the selected one. An event
 * comes in through an AddEvent overload of the pane, becomes a CDeviceEvent with UTF-8 texts, goes
 * into the store inside the list control and is then announced to the view. Row selection and
 * count changes both end in OnListItemChanged, which sets the toolbar state, while commands run
 * through OnToolbarCommand. CreatePane has to succeed before rows, menus or commands are used,
 * because it makes the list they work on.
 */
#include "alertix/DeviceEventPane.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QStyle>

#include "foundation/Text.h"
#include "icons/OrlaIcons.h"
#include "lists/ListCells.h"
#include "lists/qt/ListDateTimeQt.h"

namespace {

// These ids are private to this file, and the tests pass the bare numbers, so a changed value must
// be changed there too.
enum : int {
  CMD_RESTORE = 32831,
  CMD_PLAY = 32832,
  CMD_FIRST = 32833,
  CMD_PREV = 32834,
  CMD_NEXT = 32835,
  CMD_LAST = 32836,
  MENU_PLAY = 1224,
};

// A null text becomes an empty one, so callers may leave out a memo or an alias.
std::string Utf8(const char16_t* text) { return text != nullptr ? Text_Utf16ToUtf8(text) : std::string(); }

}  // namespace

// One width per column, in the order of the titles that CreatePane builds. The vector is static,
// so the returned reference stays valid.
const std::vector<int>& CDeviceEventListCtrl::DefaultWidths() {
  static const std::vector<int> widths{50, 300, 100, 100, 150, 200, 200};
  return widths;
}

// The base receives this object as its row source before m_store is constructed, so the base
// constructor must not ask for cell texts or updates.
CDeviceEventListCtrl::CDeviceEventListCtrl(const QStringList& titles, QWidget* parent)
    : CRecordListCtrl(*this, titles, DefaultWidths(), parent) {
  // Channels are counted from 0 but shown from 1: channel 0 appears as "1".
  m_store.m_channelBase = 1;
  m_store.m_dateTime = ListCtrl_DateTimeFormat(QLocale());
}

void CDeviceEventListCtrl::AddEvent(std::unique_ptr<CDeviceEvent> event) {
  if (!event) return;
  m_store.AddEvent(std::move(event));
  // The store must hold the record before this call, which makes the view catch up with it.
  UpdateItemCount();
  // The selected event moved down by the new row on top: keep it in sight.
  if (const int selected = GetLastSelectedItem(); selected >= 0) {
    scrollTo(model()->index(selected, 0));
    // The focus moves only while a row is selected; without a selection it stays where the
    // operator left it.
    setFocus(Qt::OtherFocusReason);
  }
  viewport()->update();
}

// Returns false when the row has no sequence number or its record can't be copied. The result goes
// into the caller's own object.
bool CDeviceEventListCtrl::GetRowRecord(int row, CDeviceEvent& out) const {
  const int64_t seq = SeqOfRow(row);
  return seq >= 0 && m_store.Records().CopyRecord(seq, out);
}

CDeviceEventPane::CDeviceEventPane() : CListPane("Alertix.xml", "DEVICE_EVENT_PANE_CAPTION") {
  setObjectName(QStringLiteral("DeviceEventPane"));
}

CDeviceEventPane::~CDeviceEventPane() = default;

// Builds the body, toolbar, list and connections in that order, then does the first layout.
// Returns false if the toolbar can't be made.
bool CDeviceEventPane::CreatePane(QWidget* parent) {
  setParent(parent);
  setWindowTitle(Caption());
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetClosable);
  setWindowIcon(Icons_Get("pane-events"));
  // On a 1920 x 1080 screen the pane starts at 1440 x 360.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    resize(screen->size().width() * 3 / 4, screen->size().height() / 3);
  }
  // The body calls back into AdjustLayout, which returns early until m_list is set further down.
  auto* body = new CListPaneBody([this] { AdjustLayout(); });
  m_body = body;
  // This pane's toolbar takes its cursors from its own resources 180, 181 and 183.
  CAdvMFCToolBar::RegisterCursorResource(180, Icons_Cursor("cursor-hand-open"));
  CAdvMFCToolBar::RegisterCursorResource(181, Icons_Cursor("cursor-hand-closed"));
  CAdvMFCToolBar::RegisterCursorResource(183, Icons_Cursor("cursor-hand-point"));
  // The cursors have to be registered first, since the toolbar gets the same three numbers. On
  // failure m_list stays null, and later events are dropped.
  if (CreateToolbar(m_body, 180, 181, 183) == nullptr) return false;
  // Restoring columns needs no selected row, so OnListItemChanged leaves this command alone and
  // switches the other five.
  AddCommand(CMD_RESTORE, "LISTCTRL_RESTORE_LAYOUT", true, "columns-restore");
  GetToolbar()->addSeparator();
  AddCommand(CMD_PLAY, "DEVICE_EVENT_TOOLBAR_PLAY_STREAM", false, "play");
  GetToolbar()->addSeparator();
  AddCommand(CMD_FIRST, "LISTCTRL_MOVE_FIRST", false, "row-first");
  AddCommand(CMD_PREV, "LISTCTRL_MOVE_PREV", false, "row-previous");
  AddCommand(CMD_NEXT, "LISTCTRL_MOVE_NEXT", false, "row-next");
  AddCommand(CMD_LAST, "LISTCTRL_MOVE_LAST", false, "row-last");

  // Seven titles, in the same order as DefaultWidths; column 2 is the event type and column 5 the
  // device.
  const QStringList titles{Text("DEVICE_EVENT_PANE_COLUMN_ID"),           Text("DEVICE_EVENT_PANE_COLUMN_TIME"),
                           Text("DEVICE_EVENT_PANE_COLUMN_STATUS"),       Text("DEVICE_EVENT_PANE_COLUMN_CHANNEL_ID"),
                           Text("DEVICE_EVENT_PANE_COLUMN_CHANNEL_ALIAS"), Text("DEVICE_EVENT_PANE_COLUMN_DEVICE"),
                           Text("DEVICE_EVENT_PANE_COLUMN_MEMO")};
  m_list = new CDeviceEventListCtrl(titles, m_body);
  m_list->SetSettingKeys(QStringLiteral("DeviceEvent"), QStringLiteral("ListCtrl_Device_ColumnOrder"),
                         QStringLiteral("ListCtrl_Device_ColumnWidth"));
  m_list->Store().m_typeTexts = ListTexts_ReadByKey(m_texts, "DEVICE_EVENT_TYPE_", kDeviceEventTypeCount, true);
  QStringList typeTexts;
  for (const std::string& text : m_list->Store().m_typeTexts) typeTexts.push_back(QString::fromStdString(text));
  // Widens the default of the type column where an event name needs more than 100 pixels. This
  // must come before AdjustLayout, which applies the defaults once.
  m_list->FitDefaultWidth(2, typeTexts);
  body->SetFramed(m_list);

  connect(m_list, &CAdvListCtrl::RowSelected, this, &CDeviceEventPane::OnListItemChanged);
  // A new event changes both the row number of the selected record and the row count, so the
  // commands are worked out again even though the operator selected nothing new.
  connect(m_list, &CRecordListCtrl::CountUpdated, this, [this] { OnListItemChanged(m_list->GetLastSelectedItem()); });
  connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // Queued, so the list finishes handling the double click before a viewer opens. Qt drops the
    // call if the pane is destroyed first. Play then reads the selected row, not this index.
    if (index.isValid()) QMetaObject::invokeMethod(this, [this] { OnToolbarCommand(CMD_PLAY); }, Qt::QueuedConnection);
  });
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_list, &QWidget::customContextMenuRequested, this, &CDeviceEventPane::ShowRowMenu);
  setWidget(m_body);
  m_body->setFocusProxy(m_list);  // the pane's focus goes to the event list
  setFocusProxy(m_list);
  AdjustLayout();
  return true;
}

// Puts the toolbar across the top and leaves one pixel around the list for its frame. With a 1200
// x 500 body and a 30 pixel toolbar, the list is at 1, 31 and measures 1198 x 468.
void CDeviceEventPane::AdjustLayout() {
  if (m_body == nullptr || m_list == nullptr) return;
  const int w = m_body->width();
  const int h = m_body->height();
  const int toolbarHeight = GetToolbar()->sizeHint().height();
  GetToolbar()->setGeometry(0, 0, w, toolbarHeight);
  m_list->setGeometry(1, toolbarHeight + 1, w - 2, h - toolbarHeight - 2);
  // The default widths are set by the first layout only, so a restored or operator's layout
  // survives later resizes.
  if (!m_laidOut) m_list->ApplyDefaultWidths();
  m_laidOut = true;
}

// The stored layout is read through the callback last given to SetProfileCallbacks, so that call
// comes first.
void CDeviceEventPane::Reload() {
  setWindowTitle(Caption());
  if (m_list != nullptr) m_list->RestoreStoredLayout(m_read);
}

void CDeviceEventPane::SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) {
  m_read = read;
  m_write = write;
  if (m_list != nullptr) m_list->SetProfileCallbacks(read, write);
}

// The form for an event of one channel. Events that arrive before the list exists are dropped.
void CDeviceEventPane::AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo,
                                bool playable, const GUID* device, const char16_t* address, int port,
                                const char16_t* alias, int channel, const char16_t* channelAlias) {
  if (m_list == nullptr) return;
  m_list->AddEvent(std::make_unique<CDeviceEvent>(id, time.m_dt, time.m_status, timeFlag, type, Utf8(memo), playable,
                                                  device, Utf8(address), port, Utf8(alias), channel,
                                                  Utf8(channelAlias)));
}

// The form for an event of a device as a whole; its channel cell stays blank.
void CDeviceEventPane::AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo,
                                bool playable, const GUID* device, const char16_t* address, int port,
                                const char16_t* alias) {
  if (m_list == nullptr) return;
  m_list->AddEvent(std::make_unique<CDeviceEvent>(id, time.m_dt, time.m_status, timeFlag, type, Utf8(memo), playable,
                                                  device, Utf8(address), port, Utf8(alias)));
}

// The form for an event without a device; its record carries GUID_NULL and its device cell is
// empty.
void CDeviceEventPane::AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo,
                                bool playable) {
  if (m_list == nullptr) return;
  m_list->AddEvent(
      std::make_unique<CDeviceEvent>(id, time.m_dt, time.m_status, timeFlag, type, Utf8(memo), playable));
}

bool CDeviceEventPane::IsRowPlayable(int row) const {
  CDeviceEvent event;
  return m_list->GetRowRecord(row, event) && event.m_playable != 0;
}

// Any row outside the list, such as -1 for no selection, turns off playing and the four moves.
void CDeviceEventPane::OnListItemChanged(int row) {
  const int count = m_list->GetRowCount();
  if (row < 0 || row >= count) {
    for (int command : {CMD_PLAY, CMD_FIRST, CMD_PREV, CMD_NEXT, CMD_LAST}) EnableCommand(command, false);
    return;
  }
  EnableCommand(CMD_PLAY, IsRowPlayable(row));
  UpdateMoves(CMD_FIRST, CMD_PREV, CMD_NEXT, CMD_LAST, row, count);
}

void CDeviceEventPane::OnToolbarCommand(int command) {
  switch (command) {
    case CMD_RESTORE:
      // Restoring also writes the default order and widths to the profile, replacing the stored
      // layout.
      m_list->ResetColumnOrder(true);
      m_list->SetDefaultColumnWidths(true);
      m_list->viewport()->update();
      break;
    case CMD_PLAY:
    case MENU_PLAY:
      Play();
      break;
    case CMD_FIRST:
      MoveRow(m_list, CAdvListCtrl::MOVE_FIRST);
      break;
    case CMD_PREV:
      MoveRow(m_list, CAdvListCtrl::MOVE_PREV);
      break;
    case CMD_NEXT:
      MoveRow(m_list, CAdvListCtrl::MOVE_NEXT);
      break;
    case CMD_LAST:
      MoveRow(m_list, CAdvListCtrl::MOVE_LAST);
      break;
    default:
      break;
  }
}

void CDeviceEventPane::Play() {
  CDeviceEvent event;
  const int row = m_list->GetLastSelectedItem();
  // Checked again here because a command can arrive while its button is disabled. Channel -1 is
  // accepted, anything lower is not.
  if (row < 0 || !m_list->GetRowRecord(row, event) || event.m_channel < -1 || event.m_playable == 0) return;
  PlayRequest play;
  play.type = PANE_TYPE_DEVICE_EVENT;
  // The device GUID travels in identity; the request itself names the device by address and port.
  play.identity = event.m_device;
  play.time = event.m_time;
  play.request.Reset();
  play.request.SetName(QString::fromStdString(event.m_identity.m_address).toStdU16String().c_str());
  play.request.port = event.m_identity.m_port;
  play.request.channel = event.m_channel;
  play.request.streamIndex = -1;
  play.request.begin = event.m_time;
  // The request begins at the event's time, while its end is the date value 0.0 marked valid.
  play.request.end = COleDateTime(0.0, COleDateTime::valid);
  OpenViewer(play, m_list);
}

// The entry quotes the row's time cell in brackets. A time that is already bracketed in the list
// therefore gets two pairs. When the row doesn't exist, text and enabled are left untouched.
bool CDeviceEventPane::GetRowMenu(int row, QString& text, bool& enabled) const {
  if (row < 0 || row >= m_list->GetRowCount()) return false;
  text = ListPane_RowMenuText(Text("DEVICE_EVENT_MENU_PLAY_STREAM"),
                              QString::fromStdString(m_list->CellText(m_list->SeqOfRow(row), EVENT_COLUMN_TIME)));
  enabled = IsRowPlayable(row);
  return true;
}

void CDeviceEventPane::ShowRowMenu(const QPoint& pos) {
  const QModelIndex index = m_list->indexAt(pos);
  QString text;
  bool enabled = false;
  // A click below the last row has no valid index and opens no menu.
  if (!index.isValid() || !GetRowMenu(index.row(), text, enabled)) return;
  ExecRowMenu(CMD_PLAY, text, enabled, m_list);
}

#include "lists/qt/DataListPane.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>

#include <algorithm>

#include "icons/OrlaIcons.h"
#include "interfaces/DeviceOperate.h"
#include "lists/qt/ListMessages.h"

CDataListPane::CDataListPane(const CDataListPaneConfig& config)
    : CListPane(config.languageFile, config.captionKey),
      m_request(config.beginStatus, config.endStatus),
      m_config(config) {
  m_requestTimer.setInterval(500);
  connect(&m_requestTimer, &QTimer::timeout, this, &CDataListPane::CheckRequestTimeout);
}

// The override cursor belongs to the whole application, so a pane destroyed during a request must
// take its own back.
CDataListPane::~CDataListPane() {
  m_post.Reset();
  SetWaitCursor(false);
}

bool CDataListPane::CreatePane(QWidget* parent) {
  setParent(parent);
  setWindowTitle(Caption());
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetClosable);
  if (m_config.paneImage != nullptr) setWindowIcon(Icons_Get(m_config.paneImage));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    resize(screen->size().width() * 3 / 4, screen->size().height() / 3);
  }
  m_body = new CListPaneBody([this] { AdjustLayout(); });
  m_devices = CreateDeviceList(m_body);
  CreateToolbar(m_body);
  m_list = CreateDataList(m_body);
  if (m_devices == nullptr || GetToolbar() == nullptr || m_list == nullptr) return false;
  m_devices->setObjectName(QStringLiteral("DeviceList"));
  m_list->setObjectName(QStringLiteral("DataList"));
  static_cast<CListPaneBody*>(m_body)->SetFramed(m_config.dataListMargins ? m_list : nullptr);

  AddCommand(m_config.cmdRestore, "LISTCTRL_RESTORE_LAYOUT", true, "columns-restore");
  GetToolbar()->addSeparator();
  AddCommand(m_config.cmdPlay, m_config.playTextKey, false, "play");
  GetToolbar()->addSeparator();
  AddCommand(m_config.cmdFirst, "LISTCTRL_MOVE_FIRST", false, "row-first");
  AddCommand(m_config.cmdPrev, "LISTCTRL_MOVE_PREV", false, "row-previous");
  AddCommand(m_config.cmdNext, "LISTCTRL_MOVE_NEXT", false, "row-next");
  AddCommand(m_config.cmdLast, "LISTCTRL_MOVE_LAST", false, "row-last");
  GetToolbar()->addSeparator();
  AddCommand(m_config.cmdRefresh, "LISTCTRL_REFRESH", false, "refresh");
  if (m_config.cmdBlank != 0) {
    GetToolbar()->addSeparator();
    QAction* blank = AddCommand(m_config.cmdBlank, nullptr, false, nullptr);
    blank->setText(QString(50, QLatin1Char(' ')));
  }

  connect(m_devices, &CAdvListCtrl::RowSelected, this, &CDataListPane::OnDeviceRowSelected);
  connect(m_devices, &CDeviceListCtrl::DeviceDisconnected, this, &CDataListPane::OnDisconnected);
  connect(m_list, &CAdvListCtrl::RowSelected, this, &CDataListPane::UpdateToolbar);
  connect(m_list, &CRecordListCtrl::CountUpdated, this, [this] { UpdateToolbar(m_list->GetLastSelectedItem()); });
  connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && index.row() >= 0) {
      QMetaObject::invokeMethod(this, [this] { OnToolbarCommand(m_config.cmdPlay); }, Qt::QueuedConnection);
    }
  });
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_list, &QWidget::customContextMenuRequested, this, &CDataListPane::ShowRowMenu);

  setWidget(m_body);
  m_body->setFocusProxy(m_list);  // the pane's focus goes to the data list
  setFocusProxy(m_list);
  m_post = CPostTarget(this);
  AdjustLayout();
  return true;
}

// Gives the device list a quarter of the width but at least 200 pixels, and the toolbar and
// records the rest. A body of 1000 by 400 with a toolbar 30 high has a strip of 250; with margins
// the records get x 251, y 31, width 748 and height 368, which leaves one free pixel on each side
// for the frame. At a width of 600 the strip is 200, not 150.
void CDataListPane::AdjustLayout() {
  if (m_body == nullptr || m_devices == nullptr || m_list == nullptr) return;
  const int w = m_body->width();
  const int h = m_body->height();
  const int strip = std::max(200, w / 4);
  m_devices->setGeometry(1, 0, strip - 1, h);
  m_devices->setColumnWidth(0, strip - 1);
  const int toolbarHeight = GetToolbar()->sizeHint().height();
  GetToolbar()->setGeometry(strip, 0, w - strip, toolbarHeight);
  if (m_config.dataListMargins) {
    m_list->setGeometry(strip + 1, toolbarHeight + 1, w - strip - 2, h - toolbarHeight - 2);
  } else {
    m_list->setGeometry(strip, toolbarHeight + 1, w - strip, h - toolbarHeight - 2);
  }
  // The default widths are set by the first layout only, so a restored or operator's layout
  // survives later resizes.
  if (!m_laidOut) m_list->ApplyDefaultWidths();
  m_laidOut = true;
}

// Takes the title from the texts again and restores the columns. Setting the profile callbacks
// does not restore anything by itself, so they have to be set before this call.
void CDataListPane::DoReload() {
  setWindowTitle(Caption());
  if (m_list != nullptr) m_list->RestoreStoredLayout(m_read);
}

void CDataListPane::DoSetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) {
  m_read = read;
  m_write = write;
  if (m_list != nullptr) m_list->SetProfileCallbacks(read, write);
}

void CDataListPane::ReportDevice(int op, const GUID* device, const char16_t* address, int port,
                                 const char16_t* alias) {
  if (m_devices != nullptr) m_devices->QueueDevice(op, device, address, port, alias);
}

void CDataListPane::ReportChannel(int op, const GUID* device, const char16_t* address, int port,
                                  const char16_t* alias, int channel, const char16_t* channelAlias) {
  if (m_devices != nullptr) m_devices->QueueChannel(op, device, address, port, alias, channel, channelAlias);
}

void CDataListPane::ReportConnection(int state, const GUID* device, const char16_t* address, int port,
                                     const char16_t* alias) {
  if (m_devices != nullptr) m_devices->QueueConnection(state, device, address, port, alias);
}

void CDataListPane::ReportDataError(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                                    const char16_t* text) {
  // Checked before queueing, so no record is queued for a pane that can no longer be notified.
  if (!m_post.IsAlive()) return;
  const int kind = PostDataError(device, address, port, alias, text);
  m_post.PostMessage(WM_LISTPANE_DATASTATUS, static_cast<uintptr_t>(kind), 0);
}

void CDataListPane::ReportDataStatus(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                                     int status) {
  if (status != m_config.beginStatus && status != m_config.endStatus) return;
  if (!m_post.IsAlive()) return;
  // On the reporting thread, in order with the rows that follow it.
  if (status == m_config.beginStatus && device != nullptr) RestartRows(*device);
  // Posted, never sent: the caller may hold the dispatcher's locks that the UI thread waits for.
  const int kind = PostDataStatus(device, address, port, alias, status);
  m_post.PostMessage(WM_LISTPANE_DATASTATUS, static_cast<uintptr_t>(kind), 0);
}

bool CDataListPane::event(QEvent* event) {
  if (const CMessageEvent* message = CMessageEvent::From(event)) {
    if (message->Message() == WM_LISTPANE_DATASTATUS) OnDataStatusNotify(static_cast<int>(message->WParam()));
    // Every posted message ends here, also one with an unknown number; it does not reach the base
    // class.
    return true;
  }
  return CListPane::event(event);
}

void CDataListPane::SetWaitCursor(bool on) {
  // Qt stacks override cursors. Both the selection and a begin status switch the cursor on, so
  // without this test one restore would leave a wait cursor behind.
  if (on == m_waitCursor) return;
  m_waitCursor = on;
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

// Starts the cycle for a device row; also called directly by the refresh command, because
// selecting the same row again would not signal a change. The old records go even when the device
// is not connected, but only a connected one is asked for data.
void CDataListPane::OnDeviceRowSelected(int row) {
  if (row < 0) {
    EnableCommand(m_config.cmdRefresh, false);
    return;
  }
  const GUID device = m_devices->GetItemGuid(row);
  const bool connected = m_devices->IsItemConnected(row) != 0;
  if (m_dataRequest == nullptr || device == GUID_NULL) {
    ShowMessage(Text("OPERATION_FAILURE"), IListPrompt::ICON_EXCLAMATION);
    EnableCommand(m_config.cmdRefresh, false);
    return;
  }
  SetWaitCursor(true);
  // Keeps the user from picking another device while this one is being asked; EndBusy or the
  // branch for an unconnected device enables the list again.
  m_devices->setEnabled(false);
  ClearRows(device);
  m_list->UpdateItemCount();
  m_list->viewport()->update();
  m_list->setFocus(Qt::OtherFocusReason);
  if (connected) {
    OnRecorderSelected(row);
    // Recorded before the host is called, so that a refusal, a return of 0, finds the request it
    // has to end. The time comes from the same clock that CheckRequestTimeout uses.
    m_request.Request(device, m_clock());
    m_requestTimer.start();
    // A request the host did not place will not be answered.
    if (m_dataRequest(m_config.requestType, device) == 0 &&
        m_request.OnDataError(device) == CListRequestState::EFFECT_END) {
      EndBusy();
    }
    UpdateToolbar(-1);
  } else {
    m_request.Forget(device);
    m_devices->setEnabled(true);
    SetWaitCursor(false);
  }
  // Comes last because UpdateToolbar and EndBusy may have enabled the command above; this method
  // leaves it disabled on both branches.
  EnableCommand(m_config.cmdRefresh, false);
}

void CDataListPane::OnDataStatusNotify(int kind) {
  CDeviceCallbackData record;
  // The message carries only the kind, and the record comes from the queue. If none is waiting,
  // the pane is just repainted.
  if (TakeData(kind, record)) {
    CListRequestState::Effect effect = CListRequestState::EFFECT_NONE;
    if (record.Kind == CBDATA_DATA_STATUS) {
      effect = m_request.OnStatus(record.Device, record.DataStatus);
    } else if (record.Kind == CBDATA_DATA_ERROR) {
      effect = m_request.OnDataError(record.Device);
    }
    if (effect == CListRequestState::EFFECT_BEGIN) {
      SetWaitCursor(true);
      EnableCommand(m_config.cmdRefresh, false);
      m_devices->setEnabled(false);
      m_list->viewport()->update();
      m_list->setFocus(Qt::OtherFocusReason);
    } else if (effect == CListRequestState::EFFECT_END) {
      EndBusy();
    }
  }
  update();
}

void CDataListPane::EndBusy() {
  m_requestTimer.stop();
  SetWaitCursor(false);
  EnableCommand(m_config.cmdRefresh, m_devices->GetLastSelectedItem() >= 0);
  // Enabled before it is given the focus, since a disabled widget cannot take it.
  m_devices->setEnabled(true);
  m_devices->setFocus(Qt::OtherFocusReason);
  m_list->viewport()->update();
}

void CDataListPane::OnDisconnected(const GUID& device) {
  // The request state tells whether this device was the one being waited for; other disconnections
  // leave the pane as it is.
  if (m_request.OnDisconnected(device) == CListRequestState::EFFECT_END) EndBusy();
}

void CDataListPane::CheckRequestTimeout() {
  if (m_request.OnTick(m_clock()) != CListRequestState::EFFECT_END) return;
  RefuseRows();
  EndBusy();
}

void CDataListPane::UpdateToolbar(int row) {
  const int count = m_list->GetRowCount();
  // A row past the end counts as no row, which turns play off: with 5 records, row 5 becomes -1.
  if (row >= count) row = -1;
  EnableCommand(m_config.cmdPlay, row >= 0 && IsRowPlayable(row));
  UpdateMoves(m_config.cmdFirst, m_config.cmdPrev, m_config.cmdNext, m_config.cmdLast, row, count);
  // The record list can change while a request runs, so the busy test keeps refresh from being
  // enabled halfway.
  EnableCommand(m_config.cmdRefresh, m_devices->GetLastSelectedItem() >= 0 && !m_request.IsBusy());
  if (m_config.cmdBlank != 0) EnableCommand(m_config.cmdBlank, false);
}

void CDataListPane::OnToolbarCommand(int command) {
  if (command == m_config.cmdRestore) {
    // Order and widths are both reset with saving on, so the stored layout is replaced as well.
    m_list->ResetColumnOrder(true);
    m_list->SetDefaultColumnWidths(true);
    m_list->viewport()->update();
  } else if (command == m_config.cmdPlay || command == m_config.menuPlay) {
    Play();
  } else if (command == m_config.cmdFirst) {
    MoveRow(m_list, CAdvListCtrl::MOVE_FIRST);
  } else if (command == m_config.cmdPrev) {
    MoveRow(m_list, CAdvListCtrl::MOVE_PREV);
  } else if (command == m_config.cmdNext) {
    MoveRow(m_list, CAdvListCtrl::MOVE_NEXT);
  } else if (command == m_config.cmdLast) {
    MoveRow(m_list, CAdvListCtrl::MOVE_LAST);
  } else if (command == m_config.cmdRefresh) {
    m_devices->setFocus(Qt::OtherFocusReason);
    const int row = m_devices->GetLastSelectedItem();
    if (row >= 0) OnDeviceRowSelected(row);
  }
}

void CDataListPane::Play() {
  PlayRequest play;
  if (!GetPlayRequest(play)) return;
  OpenViewer(play, m_list);
}

// Works out the menu without showing it. False means there is no such row, and then `text` and
// `enabled` are untouched.
bool CDataListPane::GetRowMenu(int row, QString& text, bool& enabled) const {
  if (row < 0 || row >= m_list->GetRowCount()) return false;
  text = ListPane_RowMenuText(Text(m_config.menuTextKey), RowTimeText(row));
  enabled = IsRowPlayable(row);
  return true;
}

void CDataListPane::ShowRowMenu(const QPoint& pos) {
  // The view gives the menu position in viewport coordinates, which is what indexAt expects.
  const QModelIndex index = m_list->indexAt(pos);
  QString text;
  bool enabled = false;
  if (!index.isValid() || !GetRowMenu(index.row(), text, enabled)) return;
  ExecRowMenu(m_config.cmdPlay, text, enabled, m_list);
}

#pragma once

#include <QTimer>
#include <QWidget>

#include <string>

#include "foundation/qt/PostTarget.h"
#include "lists/RequestState.h"
#include "lists/qt/DeviceListCtrl.h"
#include "lists/qt/ListPane.h"
#include "lists/qt/RecordListCtrl.h"
#include "plugincommon/CallbackDataProcessor.h"

// The numbers and keys by which the device-log and the recorded-time panes differ.
struct CDataListPaneConfig {
  const char* languageFile;
  const char* captionKey;
  const char* playTextKey;
  const char* menuTextKey;
  int cmdRestore, cmdPlay, cmdFirst, cmdPrev, cmdNext, cmdLast, cmdRefresh;
  int cmdBlank;  // 0: none
  int menuPlay;
  int requestType;  // of PFN_DataList_Request
  int beginStatus, endStatus;
  bool dataListMargins;  // one-pixel margins left and right of the data list
  const char* paneImage = nullptr;  // the pane's small icon, in the program's image set
};

// A pane with the registered recorders on the left and, on the right, rows fetched on request
// for the selected recorder: the common part of the device-log and recorded-time panes.
//
// Threads: the report slots (ReportDevice .. ReportDataStatus, and the derived panes' row
// slots) run on any thread; they only queue and post, and never wait for the UI thread.
// Everything else runs on the UI thread.
//
// Busy state: selecting a connected recorder clears the rows, asks the host for that
// recorder's rows and makes the pane busy (wait cursor, device list and refresh disabled). It
// ends with the end status, a data error or a disconnection of that recorder, or when no begin
// status came within CListRequestState::kBeginBoundMs. Rows and statuses of any other device
// are dropped. A request given up takes no rows of its late answer, and every begin of an
// answer starts the rows afresh, so a late answer and the answer to a refresh that followed it
// list the recorder's rows once.
class CDataListPane : public CListPane, public CDeviceCallbackDataProcessor {
  Q_OBJECT

 public:
  explicit CDataListPane(const CDataListPaneConfig& config);
  ~CDataListPane() override;

  // Creates the windows under `parent`; false when that fails.
  bool CreatePane(QWidget* parent);

  // Interface slots 0 to 3.
  void DoReload();
  void DoSetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write);
  void DoSetDataListCallback(PFN_DataList_Request request) { m_dataRequest = request; }

  // Interface slots 4 to 8 (any thread).
  void ReportDevice(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias);
  void ReportChannel(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias,
                     int channel, const char16_t* channelAlias);
  void ReportConnection(int state, const GUID* device, const char16_t* address, int port, const char16_t* alias);
  void ReportDataError(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                       const char16_t* text);
  void ReportDataStatus(const GUID* device, const char16_t* address, int port, const char16_t* alias, int status);

  CDeviceListCtrl* GetDeviceList() const { return m_devices; }
  CRecordListCtrl* GetDataList() const { return m_list; }
  QWidget* GetBody() const { return m_body; }
  bool IsBusy() const { return m_request.IsBusy(); }
  const CListRequestState& GetRequestState() const { return m_request; }
  void SetClock(CListClock clock) { m_clock = std::move(clock); }

  // UI thread handlers (also what tests drive).
  void OnDeviceRowSelected(int row);
  void OnDataStatusNotify(int kind);
  void CheckRequestTimeout();
  void OnToolbarCommand(int command) override;
  void UpdateToolbar(int row);
  // The row menu of data row `row`: its text and whether play is enabled; false for no row.
  bool GetRowMenu(int row, QString& text, bool& enabled) const;
  void AdjustLayout();

 protected:
  virtual CDeviceListCtrl* CreateDeviceList(QWidget* parent) = 0;
  virtual CRecordListCtrl* CreateDataList(QWidget* parent) = 0;
  // Clears the rows and takes from now on only rows of `device`.
  virtual void ClearRows(const GUID& device) = 0;
  // An answer for `device` begins (reporting thread): rows of an earlier answer go.
  virtual void RestartRows(const GUID& device) = 0;
  // The request was given up: no row is taken until the next ClearRows.
  virtual void RefuseRows() = 0;
  // The connected recorder of device row `row` was selected, before its rows are asked for.
  virtual void OnRecorderSelected(int row) { (void)row; }
  virtual bool IsRowPlayable(int row) const = 0;
  // The time cell text of a row for its menu.
  virtual QString RowTimeText(int row) const = 0;
  // The request to play the selected row; false when it cannot be played.
  virtual bool GetPlayRequest(PlayRequest& play) const = 0;
  bool event(QEvent* event) override;

  CDeviceListCtrl* m_devices = nullptr;
  CRecordListCtrl* m_list = nullptr;
  CListRequestState m_request;

 private:
  void Play();
  void ShowRowMenu(const QPoint& pos);
  void SetWaitCursor(bool on);
  void EndBusy();
  void OnDisconnected(const GUID& device);

  const CDataListPaneConfig m_config;
  QWidget* m_body = nullptr;
  PFN_Profile_ReadString m_read = nullptr;
  PFN_Profile_WriteString m_write = nullptr;
  PFN_DataList_Request m_dataRequest = nullptr;
  CListClock m_clock = ListClock_Steady;
  QTimer m_requestTimer;
  bool m_waitCursor = false;
  bool m_laidOut = false;
  CPostTarget m_post;
};

// Slots 0 to 8 of the device-log and recorded-time interfaces, which are the same; the pane adds
// slot 9, its row slot.
template <class Interface>
class CDataListPaneOperate : public CDataListPane, public Interface {
 public:
  using CDataListPane::CDataListPane;

  void Reload() override { DoReload(); }
  void SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) override {
    DoSetProfileCallbacks(read, write);
  }
  void SetViewerCallbacks(PFN_Viewer_CanOpen canOpen, PFN_Viewer_Open open) override {
    StoreViewerCallbacks(canOpen, open);
  }
  void SetDataListCallback(PFN_DataList_Request request) override { DoSetDataListCallback(request); }
  void OnDeviceOperate(int op, const GUID* device, const char16_t* address, int port,
                       const char16_t* alias) override {
    ReportDevice(op, device, address, port, alias);
  }
  void OnDeviceChannelOperate(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias,
                              int channel, const char16_t* channelAlias) override {
    ReportChannel(op, device, address, port, alias, channel, channelAlias);
  }
  void OnDeviceConnectionOperate(int state, const GUID* device, const char16_t* address, int port,
                                 const char16_t* alias) override {
    ReportConnection(state, device, address, port, alias);
  }
  void OnDeviceDataError(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                         const char16_t* text) override {
    ReportDataError(device, address, port, alias, text);
  }
  void OnDeviceDataStatus(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                          int status) override {
    ReportDataStatus(device, address, port, alias, status);
  }
};

#pragma once

#include <QStringList>

#include "interfaces/Retrova.h"
#include "lists/Recorded.h"
#include "lists/qt/DataListPane.h"

// The recorder list of the recorded-time pane.
class CRecordedListCtrlA final : public CDeviceListCtrl {
 public:
  using CDeviceListCtrl::CDeviceListCtrl;
};

// The recorded ranges of the selected recorder cut into hours, newest first (at most 50000).
class CRecordedListCtrlC final : public CRecordListCtrl, public IListRowSource {
 public:
  static const std::vector<int>& DefaultWidths();

  CRecordedListCtrlC(const QStringList& titles, QWidget* parent);

  // Reporting thread: one range of `device` (dropped unless it is the recorder shown).
  void AddRecorded(const GUID* device, const COleDateTime& begin, const COleDateTime& end);
  // UI thread.
  void RemoveAllRows(const GUID& device);
  bool GetRowRecord(int row, CRecorded& out) const;
  std::string CellText(int64_t seq, int column) const override { return m_store.CellText(seq, column); }
  CListRowWindow TakeUpdate() override { return m_store.Records().TakeUpdate(); }
  CRecordedStore& Store() { return m_store; }

 private:
  CRecordedStore m_store;
};

// The recorded-time pane (Retrova).
class CRecordedPane final : public CDataListPane, public IRTV_RecordedOperate {
  Q_OBJECT

 public:
  static const CDataListPaneConfig& Config();

  CRecordedPane();
  ~CRecordedPane() override;

  CRecordedListCtrlC* GetRecordedList() const { return m_rows; }

  // IRTV_RecordedOperate.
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
  void OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) override;

 protected:
  CDeviceListCtrl* CreateDeviceList(QWidget* parent) override;
  CRecordListCtrl* CreateDataList(QWidget* parent) override;
  void ClearRows(const GUID& device) override;
  bool IsRowPlayable(int row) const override;
  QString RowTimeText(int row) const override;
  bool GetPlayRequest(PlayRequest& play) const override;

 private:
  CRecordedListCtrlC* m_rows = nullptr;
};

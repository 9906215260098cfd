#pragma once

#include <QStringList>

#include "interfaces/Journex.h"
#include "lists/DeviceLogs.h"
#include "lists/qt/DataListPane.h"

// The recorder list of the device-log pane.
class CDeviceLogsListCtrlA final : public CDeviceListCtrl {
 public:
  using CDeviceListCtrl::CDeviceListCtrl;
};

// The log rows of the selected recorder, newest first (at most 50000).
class CDeviceLogsListCtrlB final : public CRecordListCtrl, public IListRowSource {
 public:
  static const std::vector<int>& DefaultWidths();

  CDeviceLogsListCtrlB(const QStringList& titles, QWidget* parent);

  // Reporting thread: one entry of `device` (dropped unless it is the recorder shown).
  void AddLog(const GUID* device, COleDateTime time, int type, int channel, bool playable);
  // UI thread: no rows; only `device`'s entries are taken from now on.
  void RemoveAllRows(const GUID& device);
  // A new answer for `device` begins (any thread); a given-up request takes no rows.
  void RestartRows(const GUID& device);
  void RefuseRows();
  bool GetRowRecord(int row, CDeviceLogs& out) const;
  void SetChannels(const CDeviceChannelDataList& channels) { m_store.SetChannels(channels); }
  std::string CellText(int64_t seq, int column) const override { return m_store.CellText(seq, column); }
  CListRowWindow TakeUpdate() override { return m_store.Records().TakeUpdate(); }
  CDeviceLogsStore& Store() { return m_store; }

 private:
  CDeviceLogsStore m_store;
};

// The device-log pane (Journex).
class CDeviceLogsPane final : public CDataListPaneOperate<IJRX_LogsOperate> {
 public:
  static const CDataListPaneConfig& Config();

  CDeviceLogsPane();
  ~CDeviceLogsPane() override;

  CDeviceLogsListCtrlB* GetLogList() const { return m_logs; }

  // IJRX_LogsOperate slot 9.
  void OnDeviceLogData(const GUID* device, COleDateTime time, int type, int channel, bool playable) override;

 protected:
  CDeviceListCtrl* CreateDeviceList(QWidget* parent) override;
  CRecordListCtrl* CreateDataList(QWidget* parent) override;
  void ClearRows(const GUID& device) override;
  void RestartRows(const GUID& device) override;
  void RefuseRows() override;
  void OnRecorderSelected(int row) override;
  bool IsRowPlayable(int row) const override;
  QString RowTimeText(int row) const override;
  bool GetPlayRequest(PlayRequest& play) const override;

 private:
  CDeviceLogsListCtrlB* m_logs = nullptr;
};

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
  // A new answer for `device` begins (any thread); a given-up request takes no rows.
  void RestartRows(const GUID& device);
  void RefuseRows();
  bool GetRowRecord(int row, CRecorded& out) const;
  std::string CellText(int64_t seq, int column) const override { return m_store.CellText(seq, column); }
  CListRowWindow TakeUpdate() override { return m_store.Records().TakeUpdate(); }
  CRecordedStore& Store() { return m_store; }

 private:
  CRecordedStore m_store;
};

// The recorded-time pane (Retrova).
class CRecordedPane final : public CDataListPaneOperate<IRTV_RecordedOperate> {
 public:
  static const CDataListPaneConfig& Config();

  CRecordedPane();
  ~CRecordedPane() override;

  CRecordedListCtrlC* GetRecordedList() const { return m_rows; }

  // IRTV_RecordedOperate slot 9.
  void OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) override;

 protected:
  CDeviceListCtrl* CreateDeviceList(QWidget* parent) override;
  CRecordListCtrl* CreateDataList(QWidget* parent) override;
  void ClearRows(const GUID& device) override;
  void RestartRows(const GUID& device) override;
  void RefuseRows() override;
  bool IsRowPlayable(int row) const override;
  QString RowTimeText(int row) const override;
  bool GetPlayRequest(PlayRequest& play) const override;

 private:
  CRecordedListCtrlC* m_rows = nullptr;
};

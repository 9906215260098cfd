#pragma once

#include <QStringList>

#include <memory>

#include "interfaces/Alertix.h"
#include "lists/DeviceEvent.h"
#include "lists/qt/ListPane.h"
#include "lists/qt/RecordListCtrl.h"

// The event rows, newest first (at most 5000). UI thread only.
class CDeviceEventListCtrl final : public CRecordListCtrl, public IListRowSource {
 public:
  static const std::vector<int>& DefaultWidths();

  CDeviceEventListCtrl(const QStringList& titles, QWidget* parent);

  // Adds the row on top (ownership passes; null does nothing). The rows are announced at once,
  // so a selected record stays selected (unless it was among the oldest dropped), and then the
  // list takes the focus.
  void AddEvent(std::unique_ptr<CDeviceEvent> event);
  bool GetRowRecord(int row, CDeviceEvent& out) const;
  std::string CellText(int64_t seq, int column) const override { return m_store.CellText(seq, column); }
  CListRowWindow TakeUpdate() override { return m_store.Records().TakeUpdate(); }
  CDeviceEventStore& Store() { return m_store; }

 private:
  CDeviceEventStore m_store;
};

// The device-event pane (Alertix).
class CDeviceEventPane final : public CListPane, public IALX_EventOperate {
  Q_OBJECT

 public:
  CDeviceEventPane();
  ~CDeviceEventPane() override;

  bool CreatePane(QWidget* parent);
  CDeviceEventListCtrl* GetEventList() const { return m_list; }
  QWidget* GetBody() const { return m_body; }

  // IALX_EventOperate.
  void Reload() override;
  void SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) override;
  void SetViewerCallbacks(PFN_Viewer_CanOpen canOpen, PFN_Viewer_Open open) override {
    StoreViewerCallbacks(canOpen, open);
  }
  void AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo, bool playable,
                const GUID* device, const char16_t* address, int port, const char16_t* alias, int channel,
                const char16_t* channelAlias) override;
  void AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo, bool playable,
                const GUID* device, const char16_t* address, int port, const char16_t* alias) override;
  void AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo, bool playable) override;

  // UI handlers (also what tests drive).
  void OnToolbarCommand(int command) override;
  void OnListItemChanged(int row);
  bool GetRowMenu(int row, QString& text, bool& enabled) const;
  void AdjustLayout();

 private:
  bool IsRowPlayable(int row) const;
  void Play();
  void ShowRowMenu(const QPoint& pos);

  QWidget* m_body = nullptr;
  CDeviceEventListCtrl* m_list = nullptr;
  PFN_Profile_ReadString m_read = nullptr;
  PFN_Profile_WriteString m_write = nullptr;
  bool m_laidOut = false;
};

#pragma once

#include <QAbstractListModel>

#include <memory>
#include <string>
#include <vector>

#include "foundation/qt/PostTarget.h"
#include "lists/DeviceListData.h"
#include "lists/qt/AdvListCtrl.h"
#include "plugincommon/CallbackDataProcessor.h"

// Rows of the device list: the text shown and the row's item data (owned by the row).
class CDeviceListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  ~CDeviceListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Append(const QString& text, std::unique_ptr<CDeviceListItemData> data);
  void SetText(int row, const QString& text);
  QString GetText(int row) const;
  void Remove(int row);
  void RemoveAll();
  CDeviceListItemData* GetData(int row) const;

 private:
  struct Row {
    QString text;
    std::unique_ptr<CDeviceListItemData> data;
  };
  std::vector<Row> m_rows;
};

// The registered recorders beside a data list, in the order they were added, with their
// channels and connection state. Fed only by device reports: the pane's report slots queue a
// record here (any thread) and post WM_CALLBACKDATA_NOTIFY; the list applies the oldest
// waiting record of the notified kind on the UI thread, from a copy taken under the queue's
// lock.
// One column "Device Lists", no header, no stored layout.
class CDeviceListCtrl : public CAdvListCtrl, public CDeviceCallbackDataProcessor {
  Q_OBJECT

 public:
  explicit CDeviceListCtrl(QWidget* parent = nullptr);
  ~CDeviceListCtrl() override;

  // Any thread: queue a report and post its notice. Nothing once the list is gone.
  void QueueDevice(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias);
  void QueueChannel(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias,
                    int channel, const char16_t* channelName);
  void QueueConnection(int state, const GUID* device, const char16_t* address, int port, const char16_t* alias);

  // UI thread. A row of -1 is the last selected row; a missing row gives the default.
  int FindItem(const GUID* device) const;
  GUID GetItemGuid(int row) const;
  std::string GetItemAddress(int row) const;
  int GetItemPort(int row) const;
  int IsItemConnected(int row) const;
  CDeviceListItemData* GetItemData(int row) const;
  QString GetItemText(int row) const;
  int GetRowCount() const;

  // What WM_CALLBACKDATA_NOTIFY does: applies the oldest waiting record of `kind`.
  void OnCallbackData(int kind);

 signals:
  // A connection report set the row of `device` to not connected.
  void DeviceDisconnected(const GUID& device);

 protected:
  bool event(QEvent* event) override;

 private:
  int ResolveRow(int row) const;
  void Apply(const CDeviceCallbackData& record, bool& disconnected);

  CDeviceListModel* m_rows;
  CPostTarget m_post;
};

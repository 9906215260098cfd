#pragma once

#include <QStringList>

#include <vector>

#include "foundation/qt/PostTarget.h"
#include "lists/qt/AdvListCtrl.h"
#include "lists/qt/ListRowModel.h"

// An owner-data row list over a record array: the base of the log, recorded-time and event
// lists. Appending threads call PostCountUpdate once per pending update (the array says when);
// the list then takes the latest count on the UI thread and announces it through its model.
class CRecordListCtrl : public CAdvListCtrl {
  Q_OBJECT

 public:
  CRecordListCtrl(IListRowSource& source, const QStringList& titles, std::vector<int> defaultWidths,
                  QWidget* parent = nullptr);
  ~CRecordListCtrl() override;

  // Any thread.
  void PostCountUpdate() const;

  // UI thread.
  void SetDefaultColumnWidths(bool save);
  const std::vector<int>& GetDefaultWidths() const { return m_defaultWidths; }
  // Sets each column that differs from its default width back to it, without storing.
  void ApplyDefaultWidths();
  // Widens a column's default, where needed, to show each of `texts` whole (the fixed texts
  // the column shows, from the language file); applies the defaults again.
  void FitDefaultWidth(int column, const QStringList& texts);
  CListRowModel& RowModel() { return *m_model; }
  // The record sequence number that a row shows, -1 for none.
  int64_t SeqOfRow(int row) const { return m_model->SeqOfRow(row); }
  int GetRowCount() const { return m_model->rowCount(); }
  // What WM_LISTCTRL_UPDATE_COUNT does: take the latest count now.
  void UpdateItemCount();

 signals:
  void CountUpdated();

 protected:
  bool event(QEvent* event) override;

 private:
  CListRowModel* m_model;
  std::vector<int> m_defaultWidths;
  CPostTarget m_post;
};

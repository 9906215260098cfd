#pragma once

#include <QString>
#include <QTableView>

#include <vector>

#include "interfaces/HostCallbacks.h"

// The list control of the list plug-ins: a table view whose column layout (display order and
// widths) is written to the host's profile whenever the operator changes it, with the Left and
// Right keys jumping to the first and last row and the selection moves of the pane toolbars.
// UI thread only.
//
// The layout is written only when section, key and the write callback are all set: once when
// a column drag ends (the order) and once when a divider drag or a divider double-click ends
// (the widths), never at the widths a drag passes through, and never for layout changes the
// code makes itself.
class CAdvListCtrl : public QTableView {
  Q_OBJECT

 public:
  // MoveSelection targets.
  enum { MOVE_FIRST = 1, MOVE_PREV = 2, MOVE_NEXT = 3, MOVE_LAST = 4 };

  explicit CAdvListCtrl(QWidget* parent = nullptr);
  ~CAdvListCtrl() override;

  void SetSettingKeys(const QString& section, const QString& orderKey, const QString& widthKey);
  void SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write);
  const QString& GetSection() const { return m_section; }
  const QString& GetOrderKey() const { return m_orderKey; }
  const QString& GetWidthKey() const { return m_widthKey; }

  // Display order 0..n-1; stored when `save`.
  virtual void ResetColumnOrder(bool save);
  // Sets widths[i] (its low 16 bits) for each column below both the column count and `count`;
  // stores all widths when `save`. Nothing for null widths, a negative count or no columns.
  virtual void SetColumnWidths(const int* widths, int count, bool save);

  // Stores the given order, or the header's when `order` is null or `count` is not positive.
  void SaveColumnOrder(const int* order, int count);
  void SaveColumnWidths();

  // The stored layout, read with `read` (when set) from the list's section and keys: widths
  // first, then the order; nothing is written back. A stored order is applied only when it is
  // a permutation of the columns.
  void RestoreStoredLayout(PFN_Profile_ReadString read);

  // The display order: the column index at each position.
  std::vector<int> GetColumnOrder() const;
  void SetColumnOrder(const std::vector<int>& order);
  int GetColumnCount() const;

  // The last selected row, -1 when none.
  int GetLastSelectedItem() const;
  // Selects the target row (MOVE_*) alone, makes it current, scrolls to it and takes the focus.
  // With needSelection and no selected row nothing happens.
  void MoveSelection(int how, bool needSelection);
  // Selects `row` alone (current, scrolled to, focused); -1 clears the selection.
  void SelectRow(int row);

 signals:
  // After each change of the selection: the selected row, -1 when none is.
  void RowSelected(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

  // Layout changes made by the code, not by the operator.
  class QuietLayout {
   public:
    explicit QuietLayout(CAdvListCtrl* list) : m_list(list), m_was(list->m_quiet) { list->m_quiet = true; }
    ~QuietLayout() { m_list->m_quiet = m_was; }

   private:
    CAdvListCtrl* m_list;
    bool m_was;
  };

 private:
  void OnSectionMoved(int logical, int oldVisual, int newVisual);
  void OnSectionResized(int logical, int oldSize, int newSize);
  void OnHandleDoubleClicked(int logical);
  void Write(const QString& key, const QString& value);

  PFN_Profile_ReadString m_read = nullptr;
  PFN_Profile_WriteString m_write = nullptr;
  QString m_section;
  QString m_orderKey;
  QString m_widthKey;
  bool m_quiet = false;
  bool m_resizedByMouse = false;
  bool m_mouseDown = false;
};

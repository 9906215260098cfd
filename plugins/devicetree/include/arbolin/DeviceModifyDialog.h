#pragma once

#include <QDialog>
#include <QString>

#include "arbolin/ArbolinTexts.h"
#include "foundation/DeviceRecords.h"
#include "interfaces/HostCallbacks.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The modal dialog through which the operator enters a new recorder, changes the alias,
// account and password of a stored one, or looks at a stored one. The pane fills the device
// values before a modify or information run, calls InitDialog, runs it through the prompt
// interface and reads the values after OK. The password field never starts with a stored
// password: it is empty in modify mode (empty means unchanged) and in information mode.
// UI thread only.
enum EM_DeviceModifyDialog_Mode : int {
  DEVICEDIALOG_MODE_ADD = 1,
  DEVICEDIALOG_MODE_MODIFY = 2,
  DEVICEDIALOG_MODE_INFORMATION = 3,
};

class CDeviceModifyDialog : public QDialog {
  Q_OBJECT

 public:
  // Control ids of the fields and buttons.
  enum : int {
    IDC_ADDRESS = 1000,
    IDC_PORT = 1001,
    IDC_ALIAS = 1002,
    IDC_ACCOUNT = 1003,
    IDC_PASSWORD = 1004,
    IDC_OK = 1,
    IDC_CANCEL = 2,
  };
  static constexpr int kAddressMaxChars = 128;
  static constexpr int kPortMaxChars = 5;
  static constexpr int kTextMaxChars = 128;

  CDeviceModifyDialog(PFN_Device_IsInList isInList, QWidget* parent, int mode);
  ~CDeviceModifyDialog() override;

  // Titles, texts, limits and, in modify and information mode, the fields from the values.
  void InitDialog();
  // The OK command (Enter sends it too): walks the fields, then checks and closes.
  void OnOK();
  // Leaving a filled address field while the alias is empty fills the alias.
  void OnAddressKillFocus();

  QLineEdit* Field(int id) const;
  QPushButton* Button(int id) const;
  int Mode() const { return m_mode; }

  // The device values: filled by the pane before the run (without a password), read after OK.
  CDeviceIdentity m_identity;
  CDeviceAccount m_account;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Refuse(const QString& text, QLineEdit* focus);
  QString EmptyMessage(const char* fieldKey) const;

  PFN_Device_IsInList m_isInList;
  int m_mode;
  CArbolinTexts m_texts;
  QLabel* m_labels[5] = {};
  QLineEdit* m_fields[5] = {};
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  // The alias holds the address copied into it, untouched since: the first key typed replaces
  // it, however the field got the focus (a click places the cursor and drops the selection).
  bool m_aliasCopied = false;
};

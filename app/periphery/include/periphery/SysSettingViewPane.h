#pragma once

#include <QDialog>

#include <string>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class CVerbaloManager;

// The modal "System Settings" dialog: automatic or manual stream choice and the streams for
// multi and single view. Reads SystemSetting.xml when it opens and writes it whenever it
// closes (however it closes); the main window reads the file again afterwards.
class CSysSettingViewPane : public QDialog {
  Q_OBJECT
 public:
  // Control ids of the dialog.
  enum : int {
    IDC_AUTOMATIC = 1011,
    IDC_MANUAL = 1012,
    IDC_SINGLE_VIEW_STREAM = 1013,
    IDC_MULTI_VIEW_STREAM = 1014,
    IDC_SINGLE_VIEW_LABEL = 1015,
    IDC_MULTI_VIEW_LABEL = 1016,
    IDC_GROUP = 1017,
  };

  // `texts` may be null (keys show as they are); `path` is SystemSetting.xml.
  CSysSettingViewPane(QWidget* parent, const CVerbaloManager* texts, std::string path);

  // The control with that id (object name "control_<id>"), the exit button for 1.
  QWidget* Control(int id) const;
  // MODE, MULTI_VIEW, SINGLE_VIEW as the dialog holds them.
  const int* Values() const { return m_values; }

  void done(int result) override;

 private:
  void OnInitDialog();
  void OnMultiViewChanged(int index);
  void OnSingleViewChanged(int index);
  void OnDestroy();
  QString Text(const char* key, bool caption = false) const;

  const CVerbaloManager* m_texts;
  std::string m_path;
  int m_values[3] = {0, 0, 1};
  bool m_written = false;

  QGroupBox* m_group;
  QRadioButton* m_automatic;
  QRadioButton* m_manual;
  QButtonGroup* m_modes;
  QLabel* m_multiLabel;
  QLabel* m_singleLabel;
  QComboBox* m_multi;
  QComboBox* m_single;
  QPushButton* m_exit;
};

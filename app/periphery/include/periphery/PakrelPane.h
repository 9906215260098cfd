#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include <functional>
#include <string>

#include "periphery/SettingsPackage.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QLabel;
class CVerbaloManager;

// What the settings dialogs ask of the desktop; tests replace each one.
struct CPeripheryPrompts {
  // A message box with plain text; answers the button pressed.
  std::function<QMessageBox::StandardButton(QWidget* parent, const QString& caption, const QString& text,
                                            QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)>
      messageBox;
  // A folder or a package file; empty when cancelled.
  std::function<QString(QWidget* parent, const QString& start)> pickFolder;
  std::function<QString(QWidget* parent, const QString& start)> pickFile;
  // Shows a folder in the desktop's file manager.
  std::function<bool(const QUrl& url)> openUrl;

  // The desktop's own dialogs and QDesktopServices.
  static CPeripheryPrompts Desktop();
};

// The modal settings export and import dialog. Its creator sets the import steps (and the
// writer that replaces DeviceLists.xml under its lock) before exec().
class CPakrelPane : public QDialog {
  Q_OBJECT
 public:
  enum : int {
    IDC_EXPORT = 1047,
    IDC_IMPORT = 1048,
    IDC_FILENAME_LABEL = 1049,
    IDC_FOLDER_LABEL = 1050,
    IDC_PACKAGE_LABEL = 1051,
    IDC_FILENAME = 1052,
    IDC_FOLDER = 1053,
    IDC_PACKAGE = 1054,
    IDC_BROWSE_FOLDER = 1055,
    IDC_BROWSE_FILE = 1056,
    IDC_EXPORT_OPERATION = 1057,
    IDC_IMPORT_OPERATION = 1058,
  };
  static constexpr int kFileNameLimit = 259 - int(sizeof("tvxsettings") - 1);  // 248
  static constexpr int kPathLimit = 260;

  CPakrelPane(QWidget* parent, const CVerbaloManager* texts, CPeripheryPrompts prompts = CPeripheryPrompts::Desktop());

  void SetImportSteps(CSettingsImportSteps steps) { m_steps = std::move(steps); }
  void SetDeviceListsWriter(SettingsFileWriter writer) { m_deviceListsWriter = std::move(writer); }

  // The control with that id (object name "control_<id>"), the exit button for 1.
  QWidget* Control(int id) const;

  void OnExport();
  void OnImport();

 private:
  void OnInitDialog();
  void UpdateModeControls();
  void UpdateOperationButtons();
  void OnBrowseFolder();
  void OnBrowseFile();
  QString Text(const char* key, bool caption = false) const;
  QString ResultText(const char* key, const char* builtin, const std::string& path) const;
  QMessageBox::StandardButton Message(const QString& text, QMessageBox::Icon icon,
                                      QMessageBox::StandardButtons buttons = QMessageBox::Ok);

  const CVerbaloManager* m_texts;
  CPeripheryPrompts m_prompts;
  CSettingsImportSteps m_steps;
  SettingsFileWriter m_deviceListsWriter;

  QRadioButton* m_export;
  QRadioButton* m_import;
  QLabel* m_fileNameLabel;
  QLabel* m_folderLabel;
  QLabel* m_packageLabel;
  QLineEdit* m_fileName;
  QLineEdit* m_folder;
  QLineEdit* m_package;
  QPushButton* m_browseFolder;
  QPushButton* m_browseFile;
  QPushButton* m_exportOperation;
  QPushButton* m_importOperation;
  QPushButton* m_exit;
};

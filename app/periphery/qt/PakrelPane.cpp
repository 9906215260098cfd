/*
 * Shows a modal dialog that exports the program's settings to a package file or imports them from
 * one. Two radio buttons choose the mode: UpdateModeControls enables the controls of that mode,
 * then UpdateOperationButtons decides whether its run button may be pressed. OnExport and OnImport
 * check the input again, call the SettingsPackage functions and close the dialog only on success.
 * Questions, pickers and the opening of the folder go through the callbacks in m_prompts, any of
 * which may be empty.
 */
#include "periphery/PakrelPane.h"

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "disk/Dorvik.h"
#include "periphery/Texts.h"

namespace {
constexpr char kExportFailure[] = "The settings could not be exported to %s.";
constexpr char kExportSuccess[] = "The settings were exported to %s.";
constexpr char kImportFailure[] = "The settings could not be imported from %s.";
constexpr char kImportSuccess[] = "The settings were imported from %s.";
constexpr char kImportPasswords[] =
    "The passwords of these devices could not be read here and must be entered again: %s";

// Where an export goes unless the operator picks another folder: the program's own folder is
// not writable once installed.
QString DefaultExportFolder() {
  // Qt returns an empty string when it cannot determine the location; the home folder stands in
  // then.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return folder.isEmpty() ? QDir::homePath() : folder;
}
}  // namespace

// Fills the callbacks with the real Qt dialogs. They block until the operator answers, and a
// cancelled picker returns an empty string, which the browse handlers take as "no change".
CPeripheryPrompts CPeripheryPrompts::Desktop() {
  CPeripheryPrompts prompts;
  prompts.messageBox = [](QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon,
                          QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, parent);
    // The text can contain paths and error messages; as plain text, a "<" in them shows as it is
    // and is not read as markup.
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
  };
  prompts.pickFolder = [](QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, QString(), start);
  };
  prompts.pickFile = [](QWidget* parent, const QString& start) {
    return QFileDialog::getOpenFileName(parent, QString(), start,
                                        QString("Settings Files (*.%1);;All Files (*)").arg(kSettingsPackageExtension));
  };
  prompts.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return prompts;
}

CPakrelPane::CPakrelPane(QWidget* parent, const CVerbaloManager* texts, CPeripheryPrompts prompts)
    : QDialog(parent),
      m_texts(texts),
      m_prompts(std::move(prompts)),
      m_export(new QRadioButton(this)),
      m_import(new QRadioButton(this)),
      m_fileNameLabel(new QLabel(this)),
      m_folderLabel(new QLabel(this)),
      m_packageLabel(new QLabel(this)),
      m_fileName(new QLineEdit(this)),
      m_folder(new QLineEdit(this)),
      m_package(new QLineEdit(this)),
      m_browseFolder(new QPushButton("...", this)),
      m_browseFile(new QPushButton("...", this)),
      m_exportOperation(new QPushButton(this)),
      m_importOperation(new QPushButton(this)),
      m_exit(new QPushButton(this)) {
  setModal(true);
  // Each widget is named after its id so that Control can find it: id 1 becomes "control_1", the
  // exit button.
  const std::pair<QWidget*, int> ids[] = {
      {m_export, IDC_EXPORT},           {m_import, IDC_IMPORT},
      {m_fileNameLabel, IDC_FILENAME_LABEL}, {m_folderLabel, IDC_FOLDER_LABEL},
      {m_packageLabel, IDC_PACKAGE_LABEL},   {m_fileName, IDC_FILENAME},
      {m_folder, IDC_FOLDER},           {m_package, IDC_PACKAGE},
      {m_browseFolder, IDC_BROWSE_FOLDER},   {m_browseFile, IDC_BROWSE_FILE},
      {m_exportOperation, IDC_EXPORT_OPERATION}, {m_importOperation, IDC_IMPORT_OPERATION},
      {m_exit, 1}};
  for (const auto& [widget, id] : ids) widget->setObjectName(QString("control_%1").arg(id));
  // Language texts, never markup.
  for (QLabel* label : {m_fileNameLabel, m_folderLabel, m_packageLabel}) label->setTextFormat(Qt::PlainText);

  auto* grid = new QGridLayout(this);
  grid->addWidget(m_export, 0, 0, 1, 3);
  grid->addWidget(m_fileNameLabel, 1, 0);
  grid->addWidget(m_fileName, 1, 1, 1, 2);
  grid->addWidget(m_folderLabel, 2, 0);
  grid->addWidget(m_folder, 2, 1);
  grid->addWidget(m_browseFolder, 2, 2);
  grid->addWidget(m_exportOperation, 3, 2);
  grid->addWidget(m_import, 4, 0, 1, 3);
  grid->addWidget(m_packageLabel, 5, 0);
  grid->addWidget(m_package, 5, 1);
  grid->addWidget(m_browseFile, 5, 2);
  grid->addWidget(m_importOperation, 6, 2);
  grid->addWidget(m_exit, 7, 2);
  m_exit->setDefault(true);

  // Runs before the signals are connected, so filling in the fields triggers no handler;
  // OnInitDialog calls the two update methods itself at its end.
  OnInitDialog();
  connect(m_fileName, &QLineEdit::textChanged, this, &CPakrelPane::UpdateOperationButtons);
  connect(m_folder, &QLineEdit::textChanged, this, &CPakrelPane::UpdateOperationButtons);
  connect(m_package, &QLineEdit::textChanged, this, &CPakrelPane::UpdateOperationButtons);
  // A change of mode fires on both buttons, so this runs twice, which does no harm as both methods
  // only read the current state. Their order matters: UpdateModeControls enables the run button
  // without looking at the fields, and UpdateOperationButtons disables it again when they are
  // incomplete.
  for (QRadioButton* mode : {m_export, m_import})
    connect(mode, &QRadioButton::toggled, this, [this] {
      UpdateModeControls();
      UpdateOperationButtons();
    });
  connect(m_browseFolder, &QPushButton::clicked, this, &CPakrelPane::OnBrowseFolder);
  connect(m_browseFile, &QPushButton::clicked, this, &CPakrelPane::OnBrowseFile);
  connect(m_exportOperation, &QPushButton::clicked, this, &CPakrelPane::OnExport);
  connect(m_importOperation, &QPushButton::clicked, this, &CPakrelPane::OnImport);
  // Leaves with the same result code as a finished export or import, so the code does not tell a
  // caller whether anything was done.
  connect(m_exit, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns null for an id that no widget carries.
QWidget* CPakrelPane::Control(int id) const { return findChild<QWidget*>(QString("control_%1").arg(id)); }

QString CPakrelPane::Text(const char* key, bool caption) const {
  return QString::fromStdString(Periphery_Text(m_texts, key, caption));
}

// `path` fills the one %s of `builtin`.
QString CPakrelPane::ResultText(const char* key, const char* builtin, const std::string& path) const {
  return QString::fromStdString(Periphery_FormattedText(m_texts, key, VERBALO_FLAG_CAPTION, builtin, {path}));
}

// Without a messageBox callback the answer is NoButton. The callers that ask a question go on only
// with Yes, so neither an overwrite nor an import happens unasked.
QMessageBox::StandardButton CPakrelPane::Message(const QString& text, QMessageBox::Icon icon,
                                                 QMessageBox::StandardButtons buttons) {
  if (!m_prompts.messageBox) return QMessageBox::NoButton;
  return m_prompts.messageBox(this, Text("APP_NAME"), text, icon, buttons);
}

void CPakrelPane::OnInitDialog() {
  setWindowTitle(Text("MAINFRAME_TOOLBAR_EXPORT_OPERATION", true));
  m_export->setText(Text("SETTINGS_PACKAGE_EXPORT"));
  m_fileNameLabel->setText(Text("SETTINGS_PACKAGE_FILENAME"));
  m_folderLabel->setText(Text("SETTINGS_PACKAGE_FILELOCATION"));
  m_exportOperation->setText(Text("SETTINGS_PACKAGE_OPERATION"));
  m_import->setText(Text("SETTINGS_PACKAGE_IMPORT"));
  m_packageLabel->setText(Text("SETTINGS_PACKAGE_FILE"));
  m_importOperation->setText(Text("SETTINGS_PACKAGE_OPERATION"));
  m_exit->setText(Text("DLG_EXIT"));
  m_fileName->setMaxLength(kFileNameLimit);
  m_folder->setMaxLength(kPathLimit);
  m_package->setMaxLength(kPathLimit);
  m_fileName->setText(QString::fromStdString(SettingsPackage_DefaultNameToday()));
  m_folder->setText(DefaultExportFolder());
  // Export is the starting mode. Both radio buttons have the same parent, so Qt keeps at most one
  // of them checked.
  m_export->setChecked(true);
  UpdateModeControls();
  UpdateOperationButtons();
}

// Reads both buttons and does not take import as the opposite of export: with neither checked, all
// these controls are disabled and no field gets the focus. The first field of the active mode is
// selected whole, so typing replaces its content.
void CPakrelPane::UpdateModeControls() {
  bool exporting = m_export->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{m_fileName, m_folder, m_browseFolder, m_exportOperation})
    w->setEnabled(exporting);
  for (QWidget* w : std::initializer_list<QWidget*>{m_package, m_browseFile, m_importOperation})
    w->setEnabled(m_import->isChecked());
  QLineEdit* first = exporting ? m_fileName : m_import->isChecked() ? m_package : nullptr;
  if (first != nullptr) {
    first->selectAll();
    first->setFocus();
  }
}

// Touches only the run button of the active mode; the other one was disabled by UpdateModeControls
// and has to stay so. The import button needs an existing file, and since this runs at each change
// of the text, it comes on only when the typed path is complete.
void CPakrelPane::UpdateOperationButtons() {
  if (m_export->isChecked())
    m_exportOperation->setEnabled(!m_fileName->text().isEmpty() && !m_folder->text().isEmpty());
  if (m_import->isChecked())
    m_importOperation->setEnabled(!m_package->text().isEmpty() &&
                                  File_CheckFileExist(m_package->text().toStdString()));
}

void CPakrelPane::OnBrowseFolder() {
  if (!m_prompts.pickFolder) return;
  QString folder = m_prompts.pickFolder(this, m_folder->text());
  if (folder.isEmpty()) return;
  m_folder->setText(folder);
  UpdateOperationButtons();
}

void CPakrelPane::OnBrowseFile() {
  if (!m_prompts.pickFile) return;
  QString file = m_prompts.pickFile(this, m_package->text());
  if (file.isEmpty()) return;
  m_package->setText(file);
  // setText sends no textChanged when the same path is picked again, though the file may have
  // appeared since, so the button is updated here as well.
  UpdateOperationButtons();
}

void CPakrelPane::OnExport() {
  // Besides repeating the button's condition, this makes sure that `folder` is not empty when
  // back() is called below.
  if (!m_export->isChecked() || m_fileName->text().isEmpty() || m_folder->text().isEmpty()) return;
  std::string name = SettingsPackage_ApplyExtension(m_fileName->text().toStdString());
  std::string folder = m_folder->text().toStdString();
  // "/data" becomes "/data/", while "/data/" and "/" stay as they are, so `target` has one slash
  // before the name.
  if (folder.back() != '/') folder += '/';
  Disk_CreateDirectory(folder);
  std::string target = folder + name;

  if (File_CheckFileExist(target)) {
    // Any answer but Yes, a closed box included, returns to the open dialog, where another name
    // can be entered.
    if (Message(Text("FILE_EXIST_AND_OVERWRITE"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
      return;
    File_SetAttribute(target, 0xFF, 0);
  }
  std::string error;
  if (!SettingsPackage_Export(target, &error)) {
    // The dialog stays open after a failure with the entries kept, so the operator can change the
    // target and try again.
    Message(ResultText("SETTINGS_PACKAGE_EXPORT_FAILURE", kExportFailure, target), QMessageBox::Warning);
    return;
  }
  Message(ResultText("SETTINGS_PACKAGE_EXPORT_SUCCESS", kExportSuccess, target), QMessageBox::Information);
  // Opens the folder and not the package, once the success message has been answered.
  if (m_prompts.openUrl) m_prompts.openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  accept();
}

void CPakrelPane::OnImport() {
  if (!m_import->isChecked()) return;
  std::string package = m_package->text().toStdString();
  // Checked again because the file may have gone since the button was enabled.
  if (package.empty() || !File_CheckFileExist(package)) {
    Message(Text("FILE_NOT_EXIST"), QMessageBox::Warning);
    return;
  }
  if (Message(Text("SETTINGS_PACKAGE_RUN_IMPORT"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No) !=
      QMessageBox::Yes)
    return;

  // The import runs on this thread and blocks the dialog. The cursor is restored right after it,
  // before either outcome shows a message, or the box would appear under a wait cursor.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  std::string error;
  std::vector<std::string> unreadable;
  bool imported = SettingsPackage_Import(package, m_steps, m_deviceListsWriter, &error, &unreadable);
  QGuiApplication::restoreOverrideCursor();

  if (!imported) {
    QString text = ResultText("SETTINGS_PACKAGE_IMPORT_FAILURE", kImportFailure, package);
    // The reason from the import, which may also name backup files that were kept, follows as a
    // paragraph of its own.
    if (!error.empty()) text += "\n\n" + QString::fromStdString(error);
    Message(text, QMessageBox::Warning);
    return;
  }
  QString text = ResultText("SETTINGS_PACKAGE_IMPORT_SUCCESS", kImportSuccess, package);
  // Unreadable passwords do not make the import fail: the success message gets a second paragraph
  // with the device names.
  if (!unreadable.empty()) {
    std::string names;
    // The names "A" and "B" become "A, B"; the first gets no separator.
    for (const std::string& name : unreadable) names += (names.empty() ? "" : ", ") + name;
    text += "\n\n" + QString::fromStdString(Periphery_FormattedText(m_texts, "SETTINGS_PACKAGE_IMPORT_PASSWORDS",
                                                                     VERBALO_FLAG_NONE, kImportPasswords, {names}));
  }
  Message(text, QMessageBox::Information);
  accept();
}

/*
 * Takes the program from launch to a shown main window and back down. InitInstance loads the
 * language texts, settles whether this process is the first instance, prepares the data folder and
 * the password cipher, and only then builds the window; a step that cannot go on returns false.
 * The window works with raw pointers to the texts and the prompt, so ExitInstance destroys it
 * before it releases the texts.
 */
#include "shell/Application.h"

#include <QGuiApplication>
#include <QScreen>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMouseEvent>

#include "device/DeviceLists.h"
#include "disk/Dorvik.h"
#include "foundation/LoadedLibrary.h"
#include "foundation/Paths.h"
#include "foundation/Trace.h"
#include "verbalo/VerbaloManager.h"

namespace {

using StartDumpMode = int (*)(const char* version, const char* buildDate);

// The crash-report library stays loaded for the rest of the process once it is: its signal
// handlers and their stack live in it, and a signal after an unload would run freed code.
CLoadedLibrary& Mortem() {
  // Held by a pointer that is not deleted, so no static destructor unloads the library at process
  // exit.
  static CLoadedLibrary* library =
      new CLoadedLibrary(Disk_GetSystemLocation(true) + "libMortem.so", "Exception_StartDumpMode");
  return *library;
}

}  // namespace

COrlaMicaApp::COrlaMicaApp() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(kOrlaMicaCompany));
  QCoreApplication::setApplicationName(QString::fromLatin1(kOrlaMicaProgram));
}

COrlaMicaApp::~COrlaMicaApp() {
  // The window goes first, and the device lists give up their raw cipher pointer before the cipher
  // is freed. After ExitInstance the first two resets find null and do nothing.
  m_frame.reset();
  m_drag.reset();
  DeviceLists_SetPasswordCipher(nullptr);
  m_cipher.reset();
}

QStringList COrlaMicaApp::InstanceTitles() const {
  const QString name = m_texts ? QString::fromStdString(m_texts->ReadDataFromXml("APP_NAME", 0, LANGUAGE_LOCALIZED_DEFAULT))
                               : QString::fromLatin1(kOrlaMicaProgram);
  return {QString::fromLatin1(kOrlaMicaProgram), name, name + QStringLiteral(" - ") + QString::fromLatin1(kOrlaMicaVersion)};
}

bool COrlaMicaApp::InitInstance(COrlaMicaOptions options) {
  m_options = options;
  if (auto start = Mortem().Entry<StartDumpMode>()) start(kOrlaMicaVersion, kOrlaMicaBuildDate);

  m_texts = std::make_unique<CVerbaloManager>();
  m_texts->InitializeObject();
  // Must come before the instance check, whose titles are read from these texts.
  if (m_texts->OpenXmlFile(Path_GetLanguageFolder() + "OrlaMica.xml") == 0) return false;

  m_instance = std::make_unique<CSingleInstance>(m_options.instanceFolder, m_options.instanceWaitMs);
  const int instance = m_instance->CheckSingleInstance(InstanceTitles());
  if (instance == SINGLE_INSTANCE_RAISED) return false;
  if (instance == SINGLE_INSTANCE_NO_WINDOW) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(m_texts->ReadDataFromXml("APP_NAME", 0, -2)),
                    QStringLiteral("System Error! (Cannot find Application.)\n\nPlease reboot the computer."));
    box.setTextFormat(Qt::PlainText);
    if (m_options.prompt != nullptr) {
      m_options.prompt->Inform(nullptr, box.text().toStdString(), box.windowTitle().toStdString());
    } else {
      box.exec();
    }
    return false;
  }

  const std::string dataFolder = Path_GetDataFolder();
  if (dataFolder.empty()) {
    Trace_Write("[OrlaMica] no absolute data location ($XDG_DATA_HOME or $HOME): not starting\n");
    return false;
  }
  // Done only once this process is known to be the first instance, as an earlier one could still
  // be using the folder.
  Disk_RemoveLocation(Path_GetStreamBufferFolder(), 0);

  // The per-user password key, looked up once before any device is read.
  m_keyFile = std::make_unique<CFileKeyStore>();
  m_cipher = std::make_unique<CPasswordCipher>(m_options.systemKeyStore, m_keyFile.get());
  std::string keyError;
  // A key that does not load is traced and does not stop start-up.
  if (!m_cipher->LoadKey(&keyError)) Trace_Write("[OrlaMica] no password key: " + keyError + "\n");
  DeviceLists_SetPasswordCipher(m_cipher.get());

  // A build without the live view passes this test; a live view that has no class for fixed panes
  // ends start-up.
  if (m_options.plugins.mos.getRuntimeClass != nullptr &&
      m_options.plugins.mos.getRuntimeClass(PANE_KIND_FIXED, false) == nullptr) {
    return false;
  }

  CMainFrameSetup setup;
  setup.deviceListsPath = Path_GetDeviceListsFile();
  setup.systemSettingPath = Path_GetSystemSettingFile();
  setup.streamBufferFolder = Path_GetStreamBufferFolder();
  setup.runtime = m_options.runtime;
  setup.texts = m_texts.get();
  setup.plugins = m_options.plugins;
  setup.prompt = m_options.prompt;
  m_drag = std::make_unique<CDragDropManager>();
  m_frame = std::make_unique<CMainFrame>(std::move(setup));
  if (!m_frame->Create()) {
    m_frame.reset();
    return false;
  }
  m_frame->CompleteStartup();
  // Maximised on its screen; the geometry first, for a screen without a window manager.
  if (QScreen* screen = QGuiApplication::primaryScreen()) m_frame->setGeometry(screen->availableGeometry());
  m_frame->showMaximized();
  return true;
}

int COrlaMicaApp::ExitInstance() {
  // The drag targets are cleared while the window still exists. The instance lock is held until
  // the window is gone.
  if (m_frame) m_frame->SetDragTargets(false);
  m_frame.reset();
  m_drag.reset();
  m_instance.reset();
  if (m_texts) {
    m_texts->ReleaseObject();
    m_texts.reset();
  }
  return 0;
}

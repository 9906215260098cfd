#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "foundation/KeyStore.h"
#include "foundation/PasswordCipher.h"
#include "periphery/DragDropManager.h"
#include "shell/MainFrame.h"
#include "shell/SingleInstance.h"

class CVerbaloManager;

// The start-up choices a test or the program makes.
struct COrlaMicaOptions {
  CPluginExports plugins;         // the hosted plug-ins
  IShellPrompt* prompt = nullptr; // null: message boxes
  const CDeviceRuntime* runtime = nullptr;
  QString instanceFolder;         // empty: the runtime folder
  int instanceWaitMs = 8000;
  // The system key store; null: none (the key file alone). Must outlive the application object.
  IKeyStore* systemKeyStore = nullptr;
};

// The program object: start-up in a fixed order (crash reports, texts, single instance,
// stream buffer, password key, pane template, main window) and the release of all of it at the
// end. UI thread.
class COrlaMicaApp : public QObject {
  Q_OBJECT
 public:
  COrlaMicaApp();
  ~COrlaMicaApp() override;

  // True when the main window is up and shown. Needs a QApplication.
  bool InitInstance(COrlaMicaOptions options);
  // Releases what InitInstance set up; answers the exit code.
  int ExitInstance();

  CMainFrame* MainFrame() const { return m_frame.get(); }
  CVerbaloManager* Texts() const { return m_texts.get(); }
  CSingleInstance* Instance() const { return m_instance.get(); }
  CPasswordCipher* Cipher() const { return m_cipher.get(); }
  // The three titles the single-instance check tries.
  QStringList InstanceTitles() const;

 private:
  std::unique_ptr<CVerbaloManager> m_texts;
  std::unique_ptr<CSingleInstance> m_instance;
  std::unique_ptr<CFileKeyStore> m_keyFile;
  std::unique_ptr<CPasswordCipher> m_cipher;
  std::unique_ptr<CDragDropManager> m_drag;
  std::unique_ptr<CMainFrame> m_frame;
  COrlaMicaOptions m_options;
};

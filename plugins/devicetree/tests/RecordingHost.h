#pragma once

#include <QApplication>
#include <QMenu>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arbolin/ArbolinImages.h"
#include "arbolin/DeviceModifyDialog.h"
#include "arbolin/DevicePane.h"
#include "arbolin/Prompt.h"
#include "interfaces/Arbolin.h"

// A host for the device pane: every callback is recorded with its arguments and answers what
// the test scripted. Callbacks are plain functions, so the host is one process-wide object.
struct HostCall {
  std::string name;
  std::vector<long long> ints;
  std::vector<std::u16string> texts;  // null texts are recorded as "<null>"
  std::vector<GUID> guids;            // null GUID pointers are recorded as GUID_NULL
  std::vector<bool> nulls;            // per pointer argument in call order: was it null
};

struct HostIdentity {
  int id = -1;
  std::u16string address;
  int port = 0;
  std::u16string alias;
  std::u16string account;
  std::u16string password;
};

class CRecordingHost {
 public:
  static CRecordingHost& Get();
  void Reset();
  // Hands every callback to the pane through its interface slots 1 to 9.
  void Register(IARB_DeviceOperate* operate);

  std::vector<HostCall> Of(const std::string& name) const;
  size_t Count(const std::string& name) const { return Of(name).size(); }

  std::vector<HostCall> calls;

  // Scripted answers.
  int deviceMaxCount = 128;
  int deviceCount = 0;
  std::set<std::vector<uint8_t>> connected;  // GUID bytes
  std::map<std::vector<uint8_t>, HostIdentity> identities;
  int addResult = 0;
  int modifyResult = 0;
  int removeResult = 0;
  int removeAllResult = 0;
  bool isInList = false;
  int profileCount = 0;
  int activeProfile = -1;
  int resolutionMode = -1;
  int resolutionStream = -1;
  bool canOpen = true;
  std::u16string canOpenMessage;
  int openResult = 0;
  std::vector<CStreamRequestData> openRequests;  // of the last Viewer_Open
  int labelMaxCount = 128;
  int labelMaxChannels = 32;
  int labelCount = 0;
  int supportMaximum = 32;
  bool labelRequestResult = true;
  bool labelChannelRequestResult = true;
  bool moveResult = true;
  bool dragResult = true;
  QSize dragImageSize;
  std::vector<CDragItemData> dragItems;

  void SetConnected(const GUID& device, bool on);
  void SetIdentity(const GUID& device, const HostIdentity& identity);
  bool IsConnected(const GUID& device) const;
};

// Answers message boxes, dialogs and popups as the test scripted, and records them.
struct PromptMessage {
  QString text;
  QString caption;
  int style = 0;
};

struct MenuEntry {
  QString text;
  int id = 0;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
  std::vector<MenuEntry> sub;
};

class CRecordingPrompt : public IArbolinPrompt {
 public:
  int ShowMessage(QWidget* parent, const QString& text, const QString& caption, int style) override;
  int RunDialog(QDialog* dialog) override;
  int TrackPopupMenu(QMenu* menu, const QPoint& globalPos) override;

  static std::vector<MenuEntry> Read(const QMenu* menu);

  std::vector<PromptMessage> messages;
  std::deque<int> answers;  // for questions; Yes when empty
  // Fills and answers a dialog; Rejected when not set.
  std::function<int(CDeviceModifyDialog*)> onDialog;
  std::vector<std::vector<MenuEntry>> menus;
  int menuAnswer = 0;
  // Runs while a popup is open, before it is answered: reports arriving meanwhile.
  std::function<void()> whileMenuOpen;
  int dialogs = 0;
};

// The QApplication of the test binary (offscreen), made once.
QApplication& TestApplication();
// Runs posted events until none are left.
void Pump();

GUID MakeGuid(uint32_t n);
// The recording host's duplicate check, for dialogs made by a test.
PFN_Device_IsInList HostIsInList();
// Finds an entry by id anywhere in a menu; null when absent.
const MenuEntry* FindEntry(const std::vector<MenuEntry>& menu, int id);
const MenuEntry* FindEntryByText(const std::vector<MenuEntry>& menu, const QString& text);

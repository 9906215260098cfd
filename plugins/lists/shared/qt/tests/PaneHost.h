/*
 * Stands in for the host when a list pane is tested: static callbacks write their arguments into
 * one process-wide PaneHost and return the answer the test put there. AttachPaneHost resets that
 * store and ProfileHost, wires prompt, clock and callbacks into the pane, then reloads and shows
 * it. A test therefore sets its own answers after attaching, because the reset puts the default
 * ones back. From then on the test drives the pane, lets queued work run with RunEvents and reads
 * the recorded vectors.
 */
#pragma once

#include <QApplication>
#include <QString>

#include <string>
#include <vector>

#include "ProfileHost.h"
#include "interfaces/HostCallbacks.h"
#include "lists/qt/ListPaneSupport.h"

// The host side of the pane tests: the viewer and data-list callbacks record their arguments
// and answer what the test set; message boxes are recorded instead of shown. One store for the
// process, since the callbacks have no context pointer.
struct PaneHost : IListPrompt {
  struct CanOpenCall {
    EM_LayoutOP_PaneType type;
    GUID identity;
    double time;
    int timeStatus;
    int messageChars;
  };
  struct OpenCall {
    EM_LayoutOP_PaneType type;
    GUID identity;
    double time;
    int timeStatus;
    EM_LayoutOP_PaneKind kind;
    std::vector<CStreamRequestData> requests;
    int singleCell;
    std::u16string title;
    std::u16string subtitle;
  };
  struct Message {
    QString text, caption;
    Icon icon;
  };

  std::vector<std::pair<int, GUID>> dataRequests;
  int dataRequestAnswer = 1;
  std::vector<CanOpenCall> canOpens;
  bool canOpenAnswer = true;
  std::u16string canOpenMessage = u"At most 1 pane";
  std::vector<OpenCall> opens;
  int openAnswer = 0;
  std::vector<Message> messages;

  static PaneHost& Get() {
    static PaneHost host;
    return host;
  }
  static void Reset() {
    PaneHost& h = Get();
    h.dataRequests.clear();
    h.dataRequestAnswer = 1;
    h.canOpens.clear();
    h.canOpenAnswer = true;
    h.opens.clear();
    h.openAnswer = 0;
    h.messages.clear();
  }

  void ShowMessage(QWidget*, const QString& text, const QString& caption, Icon icon) override {
    messages.push_back({text, caption, icon});
  }

  static int DataListRequest(int type, GUID device) {
    Get().dataRequests.emplace_back(type, device);
    return Get().dataRequestAnswer;
  }
  static bool CanOpen(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus, char16_t* message,
                      int messageChars) {
    // A null identity is recorded as GUID_NULL, so the record doesn't tell it apart from a caller
    // that passed GUID_NULL itself.
    Get().canOpens.push_back({type, identity != nullptr ? *identity : GUID_NULL, time, timeStatus, messageChars});
    if (!Get().canOpenAnswer && message != nullptr && messageChars > 0) {
      const std::u16string& text = Get().canOpenMessage;
      // One place is kept for the terminator: a buffer of 5 takes "At m" and the 0 at index 4, and
      // a buffer of 1 takes the terminator alone.
      size_t n = std::min(text.size(), static_cast<size_t>(messageChars - 1));
      for (size_t i = 0; i < n; ++i) message[i] = text[i];
      message[n] = 0;
    }
    return Get().canOpenAnswer;
  }
  static int Open(EM_LayoutOP_PaneType type, const GUID* identity, double time, int timeStatus,
                  EM_LayoutOP_PaneKind kind, const CStreamRequestData* requests, int count, int singleCell,
                  const char16_t* title, const char16_t* subtitle) {
    OpenCall call{type, identity != nullptr ? *identity : GUID_NULL, time, timeStatus, kind, {}, singleCell,
                  title != nullptr ? title : u"", subtitle != nullptr ? subtitle : u""};
    // The requests are copied by value, so the record stays usable after the caller's array is
    // gone. With a count of 0 the pointer isn't read.
    for (int i = 0; i < count; ++i) call.requests.push_back(requests[i]);
    Get().opens.push_back(call);
    return Get().openAnswer;
  }
};

inline void RunEvents(int rounds = 5) {
  // Handling one event can queue others, hence several passes; work waiting on a longer timer may
  // still be pending afterwards.
  for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

inline GUID TestDevice(uint32_t n) {
  GUID g;
  g.Data1 = n;
  g.Data4[7] = 0x5A;
  return g;
}

// Gives a freshly created data-list pane the recording host: its prompt and the test's clock,
// the profile, viewer and data-list callbacks, then Reload, and shows it.
template <class Pane, class Interface>
void AttachPaneHost(Pane* pane, Interface* operate, const uint64_t* now, int width, int height) {
  PaneHost::Reset();
  ProfileHost::Reset();
  pane->SetPrompt(&PaneHost::Get());
  // The lambda reads the test's variable at each call, so a test moves time by changing that
  // variable, which must live as long as the pane may ask for the time.
  pane->SetClock([now] { return *now; });
  operate->SetProfileCallbacks(&ProfileHost::Read, &ProfileHost::Write);
  operate->SetViewerCallbacks(&PaneHost::CanOpen, &PaneHost::Open);
  operate->SetDataListCallback(&PaneHost::DataListRequest);
  operate->Reload();
  pane->resize(width, height);
  pane->show();
}

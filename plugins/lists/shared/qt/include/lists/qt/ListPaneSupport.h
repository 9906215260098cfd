#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

// Message boxes of the list panes go through a prompt, so tests can record them.
class IListPrompt {
 public:
  enum Icon { ICON_INFORMATION = 0, ICON_EXCLAMATION = 1 };
  virtual void ShowMessage(QWidget* parent, const QString& text, const QString& caption, Icon icon) = 0;

 protected:
  ~IListPrompt() = default;
};

// The prompt of the running program: a modal message box, texts shown as plain text.
IListPrompt& ListPrompt_MessageBox();

// The live windows of one plug-in, by what they are. A window pointer from the host is looked
// up here before anything touches it; a window leaves the registry when it is destroyed. One
// registry per plug-in library. UI thread.
class CListWindowRegistry {
 public:
  void Add(QWidget* window, int type);
  // The type registered for `window`; `unknown` when it is not a live window of the plug-in.
  int Find(const QWidget* window, int unknown) const;

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<const QWidget*, int> m_windows;
};

// Milliseconds of a pane's clock (steady time unless a test sets its own).
using CListClock = std::function<uint64_t()>;
uint64_t ListClock_Steady();

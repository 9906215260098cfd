/*
 * Small services for the list windows: a message box behind the IListPrompt interface, a locked
 * map from window to type, and a millisecond clock.
 */
#include "lists/qt/ListPaneSupport.h"

#include <QMessageBox>

#include <chrono>

namespace {

class CMessageBoxPrompt : public IListPrompt {
 public:
  void ShowMessage(QWidget* parent, const QString& text, const QString& caption, Icon icon) override {
    QMessageBox box(icon == ICON_EXCLAMATION ? QMessageBox::Warning : QMessageBox::Information, caption, text,
                    QMessageBox::Ok, parent);
    // Keeps Qt from reading markup in the text as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }
};

}  // namespace

IListPrompt& ListPrompt_MessageBox() {
  static CMessageBoxPrompt prompt;
  return prompt;
}

void CListWindowRegistry::Add(QWidget* window, int type) {
  if (window == nullptr) return;
  {
    std::lock_guard lock(m_mutex);
    m_windows[window] = type;
  }
  // Removes the entry when the window dies, using the pointer just as a key. The lambda holds this
  // registry without a context object, so the registry must outlive the windows added.
  QObject::connect(window, &QObject::destroyed, [this, window] {
    std::lock_guard lock(m_mutex);
    m_windows.erase(window);
  });
}

int CListWindowRegistry::Find(const QWidget* window, int unknown) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_windows.find(window);
  return it == m_windows.end() ? unknown : it->second;
}

// Counts from an arbitrary start, so use it for differences, not for the time of day.
uint64_t ListClock_Steady() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

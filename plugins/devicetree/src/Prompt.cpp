/*
 * Gives the pane one place through which message boxes, modal dialogs and popup menus run, so a
 * caller can swap the whole user interaction for its own. Callers fetch the current prompt for
 * each use; while nothing is installed they get the built-in one, which opens real Qt windows.
 * Menu entries carry their command id in the action's data, which is written when the entry is
 * added and read back when the menu closes.
 */
#include "arbolin/Prompt.h"
#include "arbolin/ArbolinImages.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>

#include <atomic>

namespace {

class CWindowPrompt : public IArbolinPrompt {
 public:
  int ShowMessage(QWidget* parent, const QString& text, const QString& caption, int style) override {
    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);  // texts from hosts and files are never markup
    box.setText(text);
    box.setWindowTitle(caption);
    box.setIcon(style == PROMPT_STYLE_INFORMATION ? QMessageBox::Information : QMessageBox::Warning);
    if (style == PROMPT_STYLE_QUESTION) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      return box.exec() == QMessageBox::Yes ? PROMPT_ANSWER_YES : PROMPT_ANSWER_NO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return PROMPT_ANSWER_OK;
  }
  int RunDialog(QDialog* dialog) override { return dialog->exec(); }
  int TrackPopupMenu(QMenu* menu, const QPoint& globalPos) override {
    // exec returns null when the menu is dismissed, which becomes command 0.
    return Arbolin_CommandOfAction(menu->exec(globalPos));
  }
};

CWindowPrompt g_windowPrompt;
std::atomic<IArbolinPrompt*> g_prompt{nullptr};

}  // namespace

IArbolinPrompt& Arbolin_GetPrompt() {
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // installs a prompt in between.
  IArbolinPrompt* installed = g_prompt.load();
  return installed != nullptr ? *installed : g_windowPrompt;
}

// The pointer is borrowed: the caller keeps the prompt alive until it installs another or passes
// null, which brings the built-in one back.
void Arbolin_SetPrompt(IArbolinPrompt* prompt) { g_prompt.store(prompt); }

// 0 means "no command", so no entry can use 0 as its id. Data that does not convert to an int
// gives 0 too.
int Arbolin_CommandOfAction(const QAction* action) {
  if (action == nullptr || action->isSeparator()) return 0;
  bool ok = false;
  const int id = action->data().toInt(&ok);
  return ok ? id : 0;
}

QAction* Arbolin_AddMenuEntry(QMenu* menu, const QString& text, int id, bool enabled) {
  QAction* action = menu->addAction(text);
  action->setData(id);
  action->setEnabled(enabled);
  // An entry that runs a toolbar command shows that button's image.
  action->setIcon(Arbolin_ToolbarIcon(id));
  return action;
}

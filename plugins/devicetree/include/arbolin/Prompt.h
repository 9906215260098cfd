#pragma once

#include <QPoint>
#include <QString>

class QAction;
class QDialog;
class QMenu;
class QWidget;

// Everything of the plug-in that waits for the operator: message boxes, modal dialogs and
// popup menus. One process-wide handler; tests install their own to answer them.
// UI thread only.

enum EM_Arbolin_PromptStyle : int {
  PROMPT_STYLE_FAILURE = 0,      // exclamation icon, OK
  PROMPT_STYLE_QUESTION = 1,     // exclamation icon, Yes and No
  PROMPT_STYLE_INFORMATION = 2,  // information icon, OK
};

enum EM_Arbolin_PromptAnswer : int {
  PROMPT_ANSWER_OK = 1,
  PROMPT_ANSWER_YES = 6,
  PROMPT_ANSWER_NO = 7,
};

class IArbolinPrompt {
 public:
  virtual ~IArbolinPrompt() = default;
  // Shows `text` as plain text; answers an EM_Arbolin_PromptAnswer.
  virtual int ShowMessage(QWidget* parent, const QString& text, const QString& caption, int style) = 0;
  // Runs the dialog modally; answers QDialog::Accepted or QDialog::Rejected.
  virtual int RunDialog(QDialog* dialog) = 0;
  // Tracks the popup at a global position; answers the chosen command id, 0 for none.
  virtual int TrackPopupMenu(QMenu* menu, const QPoint& globalPos) = 0;
};

// The handler in use: the installed one, or the one that shows real windows.
IArbolinPrompt& Arbolin_GetPrompt();
// Installs a handler (not owned); null restores the real one.
void Arbolin_SetPrompt(IArbolinPrompt* prompt);

// The command id a menu action carries (its data), 0 for none.
int Arbolin_CommandOfAction(const QAction* action);
// Appends an entry that carries `id` as its command.
QAction* Arbolin_AddMenuEntry(QMenu* menu, const QString& text, int id, bool enabled = true);

/*
 * Asks the user through a modal message box and reduces the answer to a bool, unless an installed
 * hook takes the question over.
 */
#include "MosavelPrompt.h"

#include <QMessageBox>
#include <QPointer>

namespace {
// A function-local static is built on first use, so a hook can be set at any time, even during
// static initialisation.
std::function<bool(QWidget*, EM_MosavelPrompt, const QString&, const QString&)>& Hook() {
  static std::function<bool(QWidget*, EM_MosavelPrompt, const QString&, const QString&)> hook;
  return hook;
}
}  // namespace

bool Mosavel_Prompt(QWidget* parent, EM_MosavelPrompt kind, const QString& text, const QString& caption) {
  if (Hook()) return Hook()(parent, kind, text, caption);
  // On the heap: a parent deleted while the box runs takes its child box along.
  QPointer<QMessageBox> box = new QMessageBox(parent);
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setWindowTitle(caption);
  // The one button that counts as true; every other way out of the box gives false.
  QMessageBox::StandardButton yes = QMessageBox::Ok;
  if (kind == EM_MosavelPrompt::YesNoExclamation) {
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    yes = QMessageBox::Yes;
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  const int answer = box->exec();
  if (!box) return false;  // gone with its parent: no answer
  delete box.data();
  return answer == yes;
}

void Mosavel_SetPromptHook(
    std::function<bool(QWidget*, EM_MosavelPrompt, const QString&, const QString&)> hook) {
  Hook() = std::move(hook);
}

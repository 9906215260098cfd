/*
 * Shows a modal message box and reduces the answer to true or false, unless a hook is installed to
 * answer instead. The hook is one shared function object.
 */
#include "MosavelPrompt.h"

#include <QMessageBox>

namespace {
// A static inside the function, so it is constructed on first use whatever the order of static
// initialisation.
std::function<bool(QWidget*, EM_MosavelPrompt, const QString&, const QString&)>& Hook() {
  static std::function<bool(QWidget*, EM_MosavelPrompt, const QString&, const QString&)> hook;
  return hook;
}
}  // namespace

bool Mosavel_Prompt(QWidget* parent, EM_MosavelPrompt kind, const QString& text, const QString& caption) {
  if (Hook()) return Hook()(parent, kind, text, caption);
  QMessageBox box(parent);
  // Plain text keeps markup in a message from being rendered.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setWindowTitle(caption);
  if (kind == EM_MosavelPrompt::YesNoExclamation) {
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
  box.setStandardButtons(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok;
}

void Mosavel_SetPromptHook(
    std::function<bool(QWidget*, EM_MosavelPrompt, const QString&, const QString&)> hook) {
  Hook() = std::move(hook);
}

#pragma once

// Message boxes of the live view behind one function, so that tests answer them.

#include <QString>

#include <functional>

class QWidget;

enum class EM_MosavelPrompt { Ok, YesNoExclamation };

// Answers true for OK or Yes.
bool Mosavel_Prompt(QWidget* parent, EM_MosavelPrompt kind, const QString& text, const QString& caption);

// Tests: every prompt goes to `hook` instead of a message box (null restores the boxes).
void Mosavel_SetPromptHook(
    std::function<bool(QWidget* parent, EM_MosavelPrompt kind, const QString& text, const QString& caption)> hook);

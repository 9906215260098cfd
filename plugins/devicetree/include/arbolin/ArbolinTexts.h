#pragma once

#include <QString>

#include <initializer_list>
#include <string_view>

#include "verbalo/VerbaloManager.h"

// The plug-in's language texts ("Arbolin.xml" in the language folder). Each pane and each
// device dialog opens its own. Reads may come from any thread.
class CArbolinTexts {
 public:
  CArbolinTexts();  // opens the language file; a missing file leaves every text as its key
  CArbolinTexts(const CArbolinTexts&) = delete;
  CArbolinTexts& operator=(const CArbolinTexts&) = delete;
  ~CArbolinTexts();

  QString Text(std::string_view key, uint32_t flags = VERBALO_FLAG_NONE) const;
  // A menu text: the text cut before the two characters backslash and n (the toolbar's
  // longer help follows them).
  QString MenuText(std::string_view key) const;
  // A text with placeholders, filled by the checked substituter; `builtin` when the file's text
  // does not have exactly the expected placeholders.
  QString Format(std::string_view key, std::string_view builtin, std::initializer_list<CVerbaloArg> args) const;

  // A text that takes no value: "%%" reads as "%", and any placeholder stays as it stands
  // (it is never filled from anywhere).
  QString NoValueText(std::string_view key) const;

  static QString CutMenuText(const QString& text);
  static QString FillNoValue(const QString& text);

 private:
  CVerbaloManager m_manager;
};

/*
 * Reads the plug-in's texts from Arbolin.xml in the language folder and cuts or fills them for
 * display. One manager serves every lookup, from its set-up in the constructor to its release in
 * the destructor.
 */
#include "arbolin/ArbolinTexts.h"

#include "foundation/Paths.h"

CArbolinTexts::CArbolinTexts() {
  m_manager.InitializeObject();
  m_manager.OpenXmlFile(Path_GetLanguageFolder() + "Arbolin.xml");
}

CArbolinTexts::~CArbolinTexts() { m_manager.ReleaseObject(); }

QString CArbolinTexts::Text(std::string_view key, uint32_t flags) const {
  return QString::fromStdString(m_manager.ReadDataFromXml(key, flags, LANGUAGE_LOCALIZED_DEFAULT));
}

QString CArbolinTexts::MenuText(std::string_view key) const { return CutMenuText(Text(key, VERBALO_FLAG_CAPTION)); }

QString CArbolinTexts::Format(std::string_view key, std::string_view builtin,
                              std::initializer_list<CVerbaloArg> args) const {
  return QString::fromStdString(
      m_manager.ReadFormattedText(key, VERBALO_FLAG_TEMPLATE, LANGUAGE_LOCALIZED_DEFAULT, builtin, args));
}

QString CArbolinTexts::CutMenuText(const QString& text) {
  // Looks for the two characters backslash and n, not for a line break; only what stands before
  // the first pair is kept.
  const qsizetype cut = text.indexOf(QStringLiteral("\\n"));
  return cut < 0 ? text : text.left(cut);
}

QString CArbolinTexts::NoValueText(std::string_view key) const { return FillNoValue(Text(key, VERBALO_FLAG_TEMPLATE)); }

QString CArbolinTexts::FillNoValue(const QString& text) {
  const std::string raw = text.toStdString();
  std::string filled;
  // Substitutes with an empty argument list; if that fails, the text comes back unchanged.
  return Verbalo_Substitute(raw, {}, filled) ? QString::fromStdString(filled) : text;
}

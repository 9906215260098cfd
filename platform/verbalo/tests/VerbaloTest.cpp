/*
 * Checks how language texts are loaded, looked up and filled, mostly from XML held in memory. Open
 * brings a manager to the loaded state that lookups need, and kFile packs many loading cases into
 * one document. The file tests add size, folder and missing-path failures, and one test has
 * threads reading while the main thread reopens. The last two tests cover Verbalo_Substitute alone
 * and through ReadFormattedText.
 */
#include "verbalo/VerbaloManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Paths.h"

namespace fs = std::filesystem;

namespace {
// Returns the manager it was given; a failed load is reported but does not stop the calling test.
CVerbaloManager& Open(CVerbaloManager& m, const std::string& xml) {
  m.InitializeObject();
  EXPECT_NE(m.OpenXmlBuffer(xml.data(), xml.size()), 0) << xml;
  return m;
}

// Of the nine TEXT elements seven count: the second DUP and the one with the empty key are
// dropped. The raw string keeps the \n in MENU_TEXT as a backslash and an n.
const char* kFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- comment -->
<LANGUAGE name="English" deliverable="Test">
  <TEXT key="APP_NAME">OrlaMica</TEXT>
  <TEXT key="Device_Msg_SupportMaxPane_Device">At most %d panes.</TEXT>
  <TEXT key="MENU_TEXT">Open\nCtrl+O</TEXT>
  <TEXT key="ESCAPED">a &amp; b &lt;c&gt;</TEXT>
  <TEXT key="CDATA"><![CDATA[<b>bold</b>]]></TEXT>
  <TEXT key="DUP">first</TEXT>
  <TEXT key="DUP">second</TEXT>
  <TEXT key="">no key</TEXT>
  <OTHER key="OTHER">skipped</OTHER>
  <TEXT key="EMPTY"></TEXT>
</LANGUAGE>
)";
}  // namespace

TEST(VerbaloManager, CallSequenceReadsTextsByKey) {
  auto* m = new CVerbaloManager;
  EXPECT_EQ(m->InitializeObject(), 0);
  Open(*m, kFile);
  EXPECT_EQ(m->ReadDataFromXml("APP_NAME", 0, LANGUAGE_LOCALIZED_DEFAULT), "OrlaMica");
  EXPECT_EQ(m->ReadDataFromXml("APP_NAME", VERBALO_FLAG_CAPTION, -2), "OrlaMica");
  EXPECT_EQ(m->ReadDataFromXml("Device_Msg_SupportMaxPane_Device", VERBALO_FLAG_TEMPLATE, -2),
            "At most %d panes.");
  EXPECT_EQ(m->ReadDataFromXml("MENU_TEXT", 0, -2), "Open\\nCtrl+O");  // backslash-n kept
  EXPECT_EQ(m->ReadDataFromXml("ESCAPED", 0, -2), "a & b <c>");
  EXPECT_EQ(m->ReadDataFromXml("CDATA", 0, -2), "<b>bold</b>");
  EXPECT_EQ(m->ReadDataFromXml("DUP", 0, -2), "first");
  // ReadDataFromXml alone does not say whether a key was stored, so HasText is what tells a
  // present but empty text from a missing one.
  EXPECT_TRUE(m->HasText("EMPTY"));
  EXPECT_EQ(m->ReadDataFromXml("EMPTY", 0, -2), "");
  EXPECT_FALSE(m->HasText("OTHER"));
  EXPECT_EQ(m->GetTextCount(), 7u);
  m->ReleaseObject();
  EXPECT_EQ(m->GetTextCount(), 0u);
  delete m;
}

TEST(VerbaloManager, MissingKeyReadsAsTheKey) {
  CVerbaloManager m;
  Open(m, kFile);
  EXPECT_EQ(m.ReadDataFromXml("NO_SUCH_KEY", 0, -2), "NO_SUCH_KEY");
  EXPECT_FALSE(m.HasText("NO_SUCH_KEY"));
}

TEST(VerbaloManager, BadFilesAreNotOpenedAndLeaveNoTexts) {
  // In turn: no content, no markup, a TEXT closed by the wrong tag, a wrong root, and a LANGUAGE
  // that is never closed.
  const std::string cases[] = {
      "",
      "not xml at all",
      "<LANGUAGE><TEXT key=\"A\">unclosed</LANGUAGE>",
      "<OTHER><TEXT key=\"A\">x</TEXT></OTHER>",
      "<?xml version=\"1.0\"?><LANGUAGE><TEXT key=\"A\">x</TEXT>",
  };
  for (const auto& xml : cases) {
    CVerbaloManager m;
    // The good file goes in first, so a count of 0 afterwards proves that the failed open threw
    // its texts away.
    Open(m, kFile);
    EXPECT_EQ(m.OpenXmlBuffer(xml.data(), xml.size()), 0) << xml;
    EXPECT_EQ(m.GetTextCount(), 0u) << xml;
    EXPECT_EQ(m.ReadDataFromXml("APP_NAME", 0, -2), "APP_NAME");
  }
}

TEST(VerbaloManager, MissingOrOversizedFileIsNotOpened) {
  CVerbaloManager m;
  EXPECT_EQ(m.OpenXmlFile("/nonexistent/folder/OrlaMica.xml"), 0);
  EXPECT_EQ(m.OpenXmlFile(fs::temp_directory_path().string()), 0);  // a folder

  std::string tmpl = (fs::temp_directory_path() / "orla-verbalo-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string big = dir + "/big.xml";
  {
    std::ofstream out(big, std::ios::binary);
    out << "<LANGUAGE>";
    // The padding alone equals the limit and the two tags add 21 bytes. The document is well
    // formed, so its size is the reason for refusal.
    out << std::string(CVerbaloManager::kMaxFileBytes, ' ');
    out << "</LANGUAGE>";
  }
  EXPECT_EQ(m.OpenXmlFile(big), 0);
  fs::remove_all(dir);
}

TEST(VerbaloManager, InvalidUtf8InATextComesOutAsReplacementCharacters) {
  CVerbaloManager m;
  // The byte 0xFF cannot occur in UTF-8 and becomes the three bytes of U+FFFD. The literal is
  // split because a "b" right after \xFF would be read as another hex digit.
  Open(m, "<LANGUAGE><TEXT key=\"K\">a\xFF" "b</TEXT></LANGUAGE>");
  EXPECT_EQ(m.ReadDataFromXml("K", 0, -2), "a\xEF\xBF\xBD" "b");
}

TEST(VerbaloManager, ShippedLanguageFilesOpenBesideTheProgram) {
  const std::string folder = Path_GetLanguageFolder();
  for (const char* name : {"OrlaMica.xml", "Mosavel.xml", "Arbolin.xml", "Journex.xml", "Retrova.xml",
                           "Alertix.xml"}) {
    CVerbaloManager m;
    m.InitializeObject();
    EXPECT_NE(m.OpenXmlFile(folder + name), 0) << folder + name;
    m.ReleaseObject();
  }
  CVerbaloManager app;
  ASSERT_NE(app.OpenXmlFile(folder + "OrlaMica.xml"), 0);
  EXPECT_EQ(app.ReadDataFromXml("APP_NAME", 0, -2), "OrlaMica");
}

TEST(VerbaloManager, ReadsFromSeveralThreadsWhileReopening) {
  CVerbaloManager m;
  Open(m, kFile);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&m] {
      for (int i = 0; i < 500; ++i) {
        const std::string text = m.ReadDataFromXml("APP_NAME", 0, -2);
        // The key would be the answer if a read met an empty map; anything else would mean a
        // damaged text.
        EXPECT_TRUE(text == "OrlaMica" || text == "APP_NAME") << text;
      }
    });
  }
  for (int i = 0; i < 50; ++i) m.OpenXmlBuffer(kFile, std::char_traits<char>::length(kFile));
  // The threads hold a reference to m, so they have to finish before it goes out of scope.
  for (auto& r : readers) r.join();
}

// The substituter: a language text is data, never a printf format.
TEST(VerbaloSubstitute, FillsExactlyTheExpectedPlaceholders) {
  struct Case {
    const char* text;
    std::initializer_list<CVerbaloArg> args;
    const char* expected;  // nullptr = refused
  };
  // The arrays behind the braced args live as long as `cases`; a Case copied to outlive it would
  // point at dead values.
  const Case cases[] = {
      {"At most %d panes.", {4}, "At most 4 panes."},
      {"%d of %d", {1, 32}, "1 of 32"},
      {"Device %s on port %d", {"Gate", 9000}, "Device Gate on port 9000"},
      {"100%% done, %d left", {3}, "100% done, 3 left"},
      {"no placeholders", {}, "no placeholders"},
      {"%n%x%p%ls%i stays %d", {7}, "%n%x%p%ls%i stays 7"},
      {"trailing %", {}, "trailing %"},
      {"%%d is literal", {}, "%d is literal"},
      {"%s", {"%d %n %s"}, "%d %n %s"},  // a filled-in value is not scanned again
      {"%d", {-2147483648LL}, "-2147483648"},
      // Refusals: missing, extra or mismatched placeholders.
      {"At most panes.", {4}, nullptr},
      {"At most %d %d panes.", {4}, nullptr},
      {"At most %s panes.", {4}, nullptr},
      {"Name %d", {"Gate"}, nullptr},
      {"%ld", {4}, nullptr},
  };
  for (const auto& c : cases) {
    // The starting value makes it visible when a refused call still writes to `out`.
    std::string out = "untouched";
    const bool ok = Verbalo_Substitute(c.text, c.args, out);
    if (c.expected) {
      EXPECT_TRUE(ok) << c.text;
      EXPECT_EQ(out, c.expected) << c.text;
    } else {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_EQ(out, "untouched") << c.text;
    }
  }
}

TEST(VerbaloSubstitute, ReadFormattedTextFallsBackToTheBuiltInText) {
  CVerbaloManager m;
  Open(m, R"(<LANGUAGE>
    <TEXT key="GOOD">Only %d panes may be open.</TEXT>
    <TEXT key="NO_PLACEHOLDER">Too many panes.</TEXT>
    <TEXT key="HOSTILE">%s%s%s%n %d</TEXT>
    <TEXT key="TWO">%d and %d</TEXT>
  </LANGUAGE>)");
  // With the single argument 4, NO_PLACEHOLDER leaves it unused, HOSTILE meets a "%s" where the
  // next argument is an integer, and TWO runs out at its second "%d"; in these cases this text is
  // filled instead.
  const char* builtin = "At most %d panes can be open.";
  EXPECT_EQ(m.ReadFormattedText("GOOD", VERBALO_FLAG_TEMPLATE, -2, builtin, {4}), "Only 4 panes may be open.");
  EXPECT_EQ(m.ReadFormattedText("NO_PLACEHOLDER", 0x8000, -2, builtin, {4}), "At most 4 panes can be open.");
  EXPECT_EQ(m.ReadFormattedText("HOSTILE", 0x8000, -2, builtin, {4}), "At most 4 panes can be open.");
  EXPECT_EQ(m.ReadFormattedText("TWO", 0x8000, -2, builtin, {4}), "At most 4 panes can be open.");
  EXPECT_EQ(m.ReadFormattedText("MISSING", 0x8000, -2, builtin, {4}), "At most 4 panes can be open.");
  // A built-in text that disagrees with its call is shown unfilled rather than guessed at.
  EXPECT_EQ(m.ReadFormattedText("MISSING", 0x8000, -2, "No value", {4}), "No value");
}

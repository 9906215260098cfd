#include "foundation/Trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// What Trace_Write puts on stderr for `text`.
std::string Written(std::string_view text) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  EXPECT_NE(capture, nullptr);
  const int saved = ::dup(2);
  ::dup2(::fileno(capture), 2);
  Trace_Write(text);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(capture);
  return out;
}

TEST(Trace, ControlBytesOfOutsideTextAreWrittenEscapedOnOneLine) {
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      {"[ERROR] : plain\n", "[ERROR] : plain\n"},
      {"no line end", "no line end\n"},
      {"", "\n"},
      {"forged\n[Peer::Connect] ok\n", "forged\\x0a[Peer::Connect] ok\n"},
      {"colour \x1b[31mred\x1b[0m", "colour \\x1b[31mred\\x1b[0m\n"},
      {"cr\rtab\tbell\adel\x7f", "cr\\x0dtab\\x09bell\\x07del\\x7f\n"},
      {std::string("nul\0in", 6), "nul\\x00in\n"},
      {"two ends\n\n", "two ends\\x0a\n"},
      {"k\xC3\xA4se \xE3\x82\xB3", "k\xC3\xA4se \xE3\x82\xB3\n"},  // UTF-8 stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(Written(c.text), c.written) << c.text;
}

TEST(Trace, FormattedTracesAreEscapedToo) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  const int saved = ::dup(2);
  ::dup2(::fileno(capture), 2);
  Trace_Format("[ERROR] : %s\n", "line\nbreak");
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  char buf[64] = {};
  std::rewind(capture);
  const size_t n = std::fread(buf, 1, sizeof buf - 1, capture);
  std::fclose(capture);
  EXPECT_EQ(std::string(buf, n), "[ERROR] : line\\x0abreak\n");
}

}  // namespace

/*
 * Checks how a Deck cuts text into lines, first with a table of short texts and the exact lines
 * each must give, then with one long text read back through a string stream, a redirected file and
 * a pipe. The table pins the splitting rules for from_string; the second test takes from_string as
 * its reference and only asks that from_stream agrees with it.
 */
#include <ext/stdio_filebuf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "io/deck.hpp"

namespace tirk {
namespace {

using Lines = std::vector<std::string>;

// name only labels a failure; lines is the exact result, without line ends and without a leading
// byte-order mark.
struct SplitCase {
  const char* name;
  std::string text;
  Lines lines;
};

TEST(Deck, SplitsLinesAsTheTextHasThem) {
  const SplitCase cases[] = {
      {"empty text", "", {}},
      {"one line with newline", "a b\n", {"a b"}},
      {"one line without newline", "a b", {"a b"}},
      {"last line without newline", "1\n2\n3", {"1", "2", "3"}},
      {"last line with newline", "1\n2\n3\n", {"1", "2", "3"}},
      {"only a newline", "\n", {""}},
      {"blank lines kept", "a\n\n\nb\n", {"a", "", "", "b"}},
      {"trailing blank line", "a\n\n", {"a", ""}},
      {"CRLF", "&g i=1 /\r\n2 3\r\n", {"&g i=1 /", "2 3"}},
      {"CRLF, last line bare", "x\r\ny", {"x", "y"}},
      {"CR before a bare end", "x\r", {"x"}},
      {"mixed line ends", "a\r\nb\nc\r\n", {"a", "b", "c"}},
      {"only one CR taken off", "a\r\r\n", {"a\r"}},
      {"CR inside a line stays", "a\rb\n", {"a\rb"}},
      {"blanks kept", "  x  \n\t\n", {"  x  ", "\t"}},
      // an editor's UTF-8 byte-order mark is no part of the first value
      {"byte-order mark", "\xEF\xBB\xBF" "2 ! init\n3\n", {"2 ! init", "3"}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {}},
      {"a mark after the start stays", "a\n\xEF\xBB\xBF" "b\n", {"a", "\xEF\xBB\xBF" "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Deck d = Deck::from_string(c.text);
    EXPECT_EQ(d.lines(), c.lines);
    // Stops the test on a wrong count, since the loop below indexes both lists up to d.size().
    ASSERT_EQ(d.size(), c.lines.size());
    for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d.line(i), c.lines[i]);
  }
}

TEST(Deck, FromStreamMatchesFromStringForStringFileAndPipe) {
  std::string text;
  // i % 3 is zero for 0, 3, 6, ..., so every third line ends in CRLF and the rest in a bare
  // newline.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  text += "last without newline";
  const Lines want = Deck::from_string(text).lines();
  ASSERT_EQ(want.size(), 20001u);
  EXPECT_EQ(want.front(), "line 0");
  EXPECT_EQ(want.back(), "last without newline");

  std::istringstream ss(text);
  EXPECT_EQ(Deck::from_stream(ss).lines(), want);

  // A redirected file.
  char path[] = "/tmp/tirk_deck_XXXXXX";
  // mkstemp writes the chosen name back into path, which the later open and remove rely on.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  {
    std::ifstream f(path, std::ios::binary);
    EXPECT_EQ(Deck::from_stream(f).lines(), want);
  }
  std::remove(path);

  // A pipe, which cannot be rewound: the writer is a child process.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    size_t done = 0;
    while (done < text.size()) {
      // write may take less than it was offered, so the loop advances by the count returned.
      const ssize_t n = write(p[1], text.data() + done, std::min<size_t>(4096, text.size() - done));
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    close(p[1]);
    // _exit skips the exit handlers and stdio buffers the child inherited from the test program.
    _exit(0);
  }
  // The parent must give up its own write end, or the read below would never see end of file.
  close(p[1]);
  {
    // The buffer takes over p[0] and closes it at the end of this scope.
    __gnu_cxx::stdio_filebuf<char> buf(p[0], std::ios::in);
    std::istream in(&buf);
    EXPECT_EQ(Deck::from_stream(in).lines(), want);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tirk

// The files a run writes in place (time series, tables) and the small input
// files it reads on request ("hamil_sys.data", "rhoini.data"), against
// what a folder may hold at their names: links that lead outside it, hard
// links shared with another name, FIFOs, folders, a file one byte too long.
// Nothing is written through a link, nothing waits on a FIFO, and a file
// of the wrong kind or length is refused with one line naming it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/fformat.hpp"
#include "io/records.hpp"
#include "io/report.hpp"
#include "io/savefile.hpp"
#include "io/textfile.hpp"
#include "support/folder_case.hpp"
#include "support/report_lines.hpp"
#include "support/run_program.hpp"
#include "support/text_files.hpp"

namespace tirk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// ---------------------------------------------------------------- one writer, in a folder of the test

TEST(ResultFiles, WhatStandsAtTheNameDecidesBetweenWritingReplacingAndRefusing) {
  testing::ScratchDir scratch;
  const fs::path here = scratch.path();
  const fs::path away = testing::fresh_dir("away");  // stands for a folder outside the run's
  write_file(away / "target", "kept");
  int fifo_reader = -1;

  enum class Then { written, replaced, refused };
  struct Case {
    std::string what;
    bool append;
    std::function<void()> prepare;
    Then then;
    std::string why;  // the reason in the refusal line
  };
  const std::vector<Case> cases = {
      {"plain file", false, [&] { write_file("f.data", "old contents\n"); }, Then::written, ""},
      {"plain file appended to", true, [&] { write_file("f.data", "old\n"); }, Then::written, ""},
      {"link to a file outside", false, [&] { fs::create_symlink(away / "target", "f.data"); }, Then::replaced, ""},
      {"dangling link", false, [&] { fs::create_symlink(away / "missing", "f.data"); }, Then::replaced, ""},
      {"hard link to a file outside", false, [&] { fs::create_hard_link(away / "target", "f.data"); }, Then::replaced, ""},
      {"link appended to", true, [&] { fs::create_symlink(away / "target", "f.data"); }, Then::refused,
       "it is a symbolic link; a file is not written through a link"},
      {"FIFO without a reader", false, [&] { ASSERT_EQ(::mkfifo("f.data", 0644), 0); }, Then::refused,
       "it is a FIFO, not a regular file"},
      {"FIFO with a reader", false,
       [&] {
         ASSERT_EQ(::mkfifo("f.data", 0644), 0);
         fifo_reader = ::open("f.data", O_RDONLY | O_NONBLOCK);
         ASSERT_GE(fifo_reader, 0);
       },
       Then::refused, "it is a FIFO, not a regular file"},
      {"folder", false, [&] { fs::create_directory("f.data"); }, Then::refused, "it is a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(here / "f.data");
    c.prepare();
    const auto start = std::chrono::steady_clock::now();
    ReportCapture cap;
    if (c.then == Then::refused) {
      EXPECT_THROW(TextWriter("f.data", c.append), StopRun);
      EXPECT_EQ(cap.str(), " error! cannot open file for writing: f.data (" + c.why + ")\n");
    } else {
      {
        TextWriter w("f.data", c.append);
        w.line("new");
      }
      EXPECT_EQ(cap.str(), "");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("f.data")));
      EXPECT_EQ(read_file("f.data"), c.append ? "old\nnew\n" : "new\n");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "waited on the name";
    EXPECT_EQ(read_file(away / "target"), "kept");
    EXPECT_FALSE(fs::exists(away / "missing"));
    if (fifo_reader >= 0) ::close(fifo_reader);
    fifo_reader = -1;
  }
  // A binary file written in place still refuses a link (its writers never
  // replace one), and now refuses a FIFO without waiting for a reader.
  fs::remove_all("f.data");
  ASSERT_EQ(::mkfifo("f.data", 0644), 0);
  testing::expect_stop([] { SeqWriter w("f.data"); },
                       {" tirk: file f.data: cannot be opened for writing (it is a FIFO, not a regular file)"});
  fs::remove_all(away);
}

// ---------------------------------------------------------------- whole runs

using testing::ld;

// A spinless level between two biased leads, ntier 3: every run takes well
// under a second.
std::string level_deck(int init, const std::string& groups = "") {
  return std::to_string(init) +
         "\n3\n10\n1\n1\n2\n20.0 20.0\n0.5 0.5\n0.5 0.5\n0.5 -0.5\n0.05\n0.01\n"
         "&jobinfo lanahs = F /\n&spin3d lspin3d = F /\n&para2 edot = 0.2 /\n" +
         groups + "&field fieldtype = 0 /\n0.0 0.0\n";
}

// One unformatted record: its bytes framed by their count.
std::string record(const void* p, int32_t n) {
  std::string r(reinterpret_cast<const char*>(&n), 4);
  r.append(static_cast<const char*>(p), n);
  r.append(reinterpret_cast<const char*>(&n), 4);
  return r;
}

// "hamil_sys.data" of the level (nrho = 2) and "rhoini.data" with the
// level half filled, as the run writes them.
std::string hamil_file() {
  const double h[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.2 / 0.658211928, 0.0};
  return record(h, sizeof h);
}
std::string rhoini_file() {
  const int32_t n2 = 4;
  const double rho[8] = {0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.5, 0.0};
  return record(&n2, 4) + record(rho, sizeof rho);
}

std::function<void(const fs::path&)> put(const std::string& name, const std::string& bytes) {
  return [name, bytes](const fs::path& d) { write_file(d / name, bytes); };
}
std::function<void(const fs::path&)> fifo_at(const std::string& name) {
  return [name](const fs::path& d) { ASSERT_EQ(::mkfifo((d / name).c_str(), 0644), 0); };
}
std::function<void(const fs::path&)> folder_at(const std::string& name) {
  return [name](const fs::path& d) { fs::create_directory(d / name); };
}

// The names are files of the run's own now, written in full.
std::function<void(const fs::path&, const std::string&)> regular(std::vector<std::string> names) {
  return [names](const fs::path& d, const std::string&) {
    for (const auto& n : names) {
      SCOPED_TRACE(n);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / n)));
      EXPECT_GT(fs::file_size(d / n), 0u);
    }
  };
}

TEST(ResultFiles, RunsNeverWriteThroughALinkAndRefuseWhatIsNoFile) {
  const std::string td = level_deck(4);
  const std::string dos = level_deck(2, "&dos ldos = T lfreq_dos = F ljw_dos = T dt_dos = 0.01 tmax_dos = 0.04 /\n");
  const std::string hs = level_deck(2, "&hamil_sys lreadhs = T /\n");
  const std::string ini = level_deck(2, "&readini lreadini = T lreadfile = T /\n");
  std::string ini_spa = ini;
  ini_spa.replace(ini_spa.find("lanahs = F"), 10, "lanahs = F lsparse = T");
  std::string nan_ini = rhoini_file();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(nan_ini.data() + 16, &nan, sizeof nan);  // Re rho(1, 1)
  const std::string fifo = "it is a FIFO, not a regular file", folder = "it is a directory, not a regular file";
  auto cannot_write = [](const std::string& name, const std::string& why) {
    return " error! cannot open file for writing: " + name + " (" + why + ")";
  };

  const std::vector<testing::FolderCase> cases = {
      // links and hard links at the names of time series and tables
      {"links at the time series and the expansion check", td,
       [](const fs::path& d) {
         fs::create_symlink("../outside.txt", d / "curr.data");
         fs::create_symlink("../outside.txt", d / "corr.data");
         fs::create_symlink("../made-by-the-run.txt", d / "popu.data");
         fs::create_hard_link(d.parent_path() / "outside.txt", d / "engy.data");
       },
       0, {}, {"engy.data"}, regular({"curr.data", "corr.data", "popu.data", "engy.data"})},
      {"link at the spectral function", dos,
       [](const fs::path& d) { fs::create_symlink("../outside.txt", d / "dos.data"); }, 0, {}, {},
       regular({"dos.data"})},
      {"FIFO at a time series", td, fifo_at("curr.data"), 1, {cannot_write("curr.data", fifo)}},
      {"folder at a time series", td, folder_at("curr.data"), 1, {cannot_write("curr.data", folder)}},
      {"FIFO at the expansion check", td, fifo_at("corr.data"), 1, {cannot_write("corr.data", fifo)}},
      // the Hamiltonian file read with lreadhs
      {"Hamiltonian file as written", hs, put("hamil_sys.data", hamil_file()), 0,
       {" calchs: <hamil_sys.data> read successfully"}},
      {"Hamiltonian file one byte too long", hs, put("hamil_sys.data", hamil_file() + "x"), 1,
       {ld("calchs: error! <hamil_sys.data> holds bytes after its record, bytes in the file = ", int64_t{73})}},
      {"folder at the Hamiltonian file", hs, folder_at("hamil_sys.data"), 1,
       {" calchs: error! cannot read <hamil_sys.data> (" + folder + ")"}},
      {"FIFO at the Hamiltonian file", hs, fifo_at("hamil_sys.data"), 1,
       {" calchs: error! cannot read <hamil_sys.data> (" + fifo + ")"}},
      {"no Hamiltonian file", hs, nullptr, 1, {" calchs: error! <hamil_sys.data> not found; lreadhs=T needs the file "}},
      // the initial density matrix read with lreadfile
      {"initial state as written", ini, put("rhoini.data", rhoini_file()), 0,
       {" initialize1: initial rho read from <rhoini.data> "}},
      {"initial state one byte too long", ini, put("rhoini.data", rhoini_file() + "x"), 1,
       {ld("initialize1: error! <rhoini.data> holds bytes after its two records, bytes in the file = ", int64_t{85})}},
      {"folder at the initial state", ini, folder_at("rhoini.data"), 1,
       {" initialize1: error! cannot read <rhoini.data> (" + folder + ")"}},
      {"FIFO at the initial state", ini, fifo_at("rhoini.data"), 1,
       {" initialize1: error! cannot read <rhoini.data> (" + fifo + ")"}},
      {"no initial state", ini, nullptr, 1, {" initialize1: error! <rhoini.data> not found "}},
      // the same file read into sparse storage
      {"sparse: initial state as written", ini_spa, put("rhoini.data", rhoini_file()), 0,
       {" initialize1_spa: initial rho read from <rhoini.data> "}},
      {"sparse: initial state one byte too long", ini_spa, put("rhoini.data", rhoini_file() + "x"), 1,
       {ld("initialize1_spa: error! <rhoini.data> holds bytes after its two records, bytes in the file = ",
           int64_t{85})}},
      {"sparse: folder at the initial state", ini_spa, folder_at("rhoini.data"), 1,
       {" initialize1_spa: error! cannot read <rhoini.data> (" + folder + ")"}},
      {"sparse: initial state not finite", ini_spa, put("rhoini.data", nan_ini), 1,
       {" tirk: file rhoini.data: value 1 is not a finite number; the file is refused"}},
  };
  for (const auto& c : cases) testing::run_folder_case(c);
}

}  // namespace
}  // namespace tirk

// Pade poles plus fitted Lorentzians: the fit is read from "psd_lor.data".
#include "reservoir/psdlor.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/alloc.hpp"
#include "base/stop.hpp"
#include "io/deck.hpp"
#include "io/listread.hpp"
#include "io/report.hpp"

namespace tirk {

void prelude_psdlor(State& s) {
  auto& rep = report();
  auto& i1 = s.info1;
  auto& m = s.matmod;
  if (!s.jobinfo.psdlor) {
    rep.blank();
    rep.w("prelude_psdlor: Warning! error entrance, psdlor = ", s.jobinfo.psdlor);
    rep.flush();
    return;
  }
  const char* fname = "psd_lor.data";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fname, ec)) {
    rep.blank();
    rep.w("prelude_psdlor: Error! file <psd_lor.data> does not exist");
    stop_run();
  }
  std::ifstream in(fname);
  if (!in) {
    rep.blank();
    rep.w("prelude_psdlor: Error! file <psd_lor.data> cannot be opened");
    stop_run();
  }
  const Deck file = Deck::from_stream(in);

  const int32_t nmats_deck = i1.nmats;
  ListReader rd(file, 0);
  rd.quiet();  // a file, not the deck: its lines are no deck lines
  int32_t counts[2] = {0, 0};
  rd.read("psd_lor.data: nmats, nlor", counts, 2);
  i1.nmats = counts[0];
  i1.nlor = counts[1];
  if (i1.nmats <= 0 || i1.nlor <= 0) {
    rep.w("prelude_psdlor: Error! nmats, nlor ", i1.nmats, i1.nlor);
    stop_run();
  }
  // The file's counts size the pole tables and the drawers just as the
  // deck's nmats does, so they obey the same limit.
  if (i1.nmats > maxmats || i1.nlor > maxmats) {
    rep.blank();
    rep.w("prelude_psdlor: Error! nmats or nlor of <psd_lor.data> exceeds maxmats ", i1.nmats,
          i1.nlor, maxmats);
    stop_run();
  }
  const int nalf = i1.nalf, nlor = i1.nlor;
  request(m.dlor_coef, "dlor_coef", nlor, nalf);
  request(m.dlor_cent, "dlor_cent", nlor, nalf);
  request(m.dlor_width, "dlor_width", nlor, nalf);

  rd.seek(0);
  for (int ialf = 1; ialf <= nalf; ++ialf) {
    int32_t head[2];
    rd.read("psd_lor.data: header of lead", head, 2);
    for (int j = 1; j <= nlor; ++j) {
      double row[3];
      rd.read("psd_lor.data: coefficient, width, centre", row, 3);
      m.dlor_coef(j, ialf) = row[0];
      m.dlor_width(j, ialf) = row[1];
      m.dlor_cent(j, ialf) = row[2];
      // A Lorentzian term decays at the rate width/hbar: a zero width gives
      // an infinite amplitude and a negative one a growing mode.
      if (!(row[1] > 0.0)) {
        rep.blank();
        rep.w("prelude_psdlor: Error! width of a Lorentzian must be positive, ialf, j, width ",
              ialf, j, row[1]);
        stop_run();
      }
    }
  }
  rep.w("prelude_psdlor: <psd_lor.data> read successfully! ");
  rep.w("prelude_psdlor: Pade point number changed from ", nmats_deck);
  rep.w("prelude_psdlor:                             to ", i1.nmats);
  rep.flush();
}

}  // namespace tirk

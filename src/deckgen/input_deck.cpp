// The deck of one sweep point.  Its layout is deckgen's own (a head of five
// integers and six lines of reals, then one-line "$group ... $end" groups
// separated by empty lines); every value is fixed but the swept bias.
#include <initializer_list>
#include <string>

#include "deckgen.hpp"
#include "edit_descriptors.hpp"

namespace tirk::deckgen {
namespace {

// One write of up to six reals under "(6(E14.6,2X))".
std::string reals_line(std::initializer_list<double> values) {
  Record r;
  for (double v : values) r.put(edit_e(14, 6, 0, v)).x(2);
  return r.str();
}

}  // namespace

std::string input_deck(double vsweep) {
  std::string deck;
  const auto line = [&deck](const std::string& text) { (deck += text) += '\n'; };

  for (int v : {3, 3, 100, 1, 2}) line(edit_i(6, v));
  line(reals_line({15.0, 15.0}));
  line(reals_line({0.05, 0.05}));
  line(reals_line({0.2, 0.2}));
  line(reals_line({vsweep, 0.0}));
  line(reals_line({50.0}));
  line(reals_line({0.02}));
  line("");
  line(Record().put(" $lead  onelead=").put(edit_l(7, true)).x(2).put("$end").str());
  line("");
  line(Record()
           .put(" $para1  eup=").put(edit_f(12, 6, 0.5)).x(2)
           .put("edown=").put(edit_f(12, 6, 2.5)).x(2)
           .put("uu=").put(edit_f(12, 6, 4.0)).x(2)
           .put(" $end")
           .str());
  line("");
  line(Record().put(" $guess0  grandom=").put(edit_l(7, true)).x(2).put("$end").str());
  line("");
  line(Record()
           .put(" $converge  maxit0=").put(edit_i(6, 3000)).x(2)
           .put(" crit= ").put(edit_e(16, 8, 3, 1e-6)).x(2)
           .put("$end")
           .str());
  line("");
  line(Record()
           .put(" $method  methodss=").put(edit_i(2, 0)).x(2)
           .put(" itrun=").put(edit_i(2, 0)).x(2)
           .put(" $end")
           .str());
  line("");
  line(Record()
           .put(" $units  funits=").put(edit_i(2, 1)).x(2)
           .put(" runits= ").put(edit_i(2, 0)).x(2)
           .put(" $end")
           .str());
  line("");
  line(Record()
           .put(" $field  fieldtype=").put(edit_i(2, 0)).x(2)
           .put("aL= ").put(edit_e(14, 6, 3, 1e-20)).x(2)
           .put("aR= ").put(edit_e(14, 6, 3, 1e-20)).x(2)
           .put("$end")
           .str());
  line("");
  line(Record()
           .put(" $resume  lresume=").put(edit_l(7, true)).x(2)
           .put("nresume= ").put(edit_i(4, 20)).x(2)
           .put("icont= ").put(edit_i(2, 0)).x(2)
           .put("$end")
           .str());
  return deck;
}

}  // namespace tirk::deckgen

// The impurity model in one include: operators, Hamiltonians and their
// time-dependent part, spin, entanglement, excitations, eigen-analysis,
// projector, observables and files.
#pragma once

#include "system/calcdhs.hpp"
#include "system/eigen.hpp"
#include "system/excitation.hpp"
#include "system/hamiltonian.hpp"
#include "system/observables.hpp"
#include "system/operators.hpp"
#include "system/opfiles.hpp"
#include "system/qubits/entanglement.hpp"
#include "system/spin.hpp"

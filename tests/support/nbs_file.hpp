// The stand-in network's Note Block Studio song writer and summary reader, under the names the
// suites use.
#pragma once

#include "devnet/nbs_file.hpp"

namespace tamsel::testing {

using devnet::NbsNote;
using devnet::NbsSong;
using devnet::NbsSummary;
using devnet::read_nbs_summary;
using devnet::write_nbs;

}  // namespace tamsel::testing

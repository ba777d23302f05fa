#pragma once
// What the alert thread does with each library event.
#include <libtorrent/alert.hpp>

namespace reza {

class BTKernel;

// Handles one alert; called on the alert thread only.
void DispatchAlert(BTKernel& kernel, lt::alert* alert);

}  // namespace reza

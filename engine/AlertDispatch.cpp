#include "engine/AlertDispatch.h"

#include "engine/BTKernel.h"

namespace reza {

void DispatchAlert(BTKernel& kernel, lt::alert* alert) {
    (void)kernel;
    (void)alert;
}

}  // namespace reza

/*
 * Defines the virtual destructor through which panels can be deleted as `Controller`.
 */
#include "host/gui/controllers/Controller.h"

namespace Kalvenor {

Controller::~Controller() = default;

}  // namespace Kalvenor

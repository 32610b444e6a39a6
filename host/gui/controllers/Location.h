#pragma once

namespace Kalvenor {

/// Where the host places a panel.
enum Location : int {
    RightDock = 1,
    LeftDock = 2,
    Floating = 3,
};

}  // namespace Kalvenor

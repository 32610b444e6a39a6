#include "host/gui/window/MainWindowBase.h"

namespace Kalvenor {

MainWindowBase::MainWindowBase(QWidget* parent) : QMainWindow(parent) {}

MainWindowBase::~MainWindowBase() = default;

}  // namespace Kalvenor

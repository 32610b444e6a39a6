#pragma once

// The gradient volume and image builders moved to the shared fixture library.
#include "host/testing/ImageFixtures.h"

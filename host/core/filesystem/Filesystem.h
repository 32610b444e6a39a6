#pragma once

// Paths, directories and files of the host's file-system layer.
#include "host/core/filesystem/Directory.h"
#include "host/core/filesystem/File.h"
#include "host/core/filesystem/Path.h"

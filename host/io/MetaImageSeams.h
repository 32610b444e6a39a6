#pragma once

namespace Kalvenor::MetaImageSeams {

/// Seams for tests of what the image writer (`MetaImage`) does when a file system call fails in a way
/// that a test cannot bring about. Set them while no write runs.

/// Makes the writers' check of the file of their turn fail with the error number `errorNumber`, as a
/// failing device would; 0, the default, lets it run.
void setTurnFileCheckFailure(int errorNumber);

}  // namespace Kalvenor::MetaImageSeams

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The names that the writer of MetaImage files gives the files of its own beside a header,
// "<base name>.<16 hex digits>.raw" for a data file and hidden ".<base name>.<16 hex digits>.<end>"
// for the record of a write in flight and the header a write keeps, the digits random, so that
// the writes of one image never share a name and a file of another program is not taken for one.
namespace Kalvenor::MetaImageInternal {

namespace fs = std::filesystem;

constexpr std::string_view kDataFileEnd = ".raw";
constexpr std::string_view kRecordEnd = ".inflight";
constexpr std::string_view kKeptHeaderEnd = ".replaced";

/// The folder of the header `headerPath` ("." for a bare name).
fs::path folderOf(fs::path const& headerPath);

/// 16 random lowercase hex digits.
std::string randomDigits();

/// A data file name of its own for one write of the header `headerPath`: "<base name>.<16 hex
/// digits>.raw", the digits random.
std::string newDataFileName(fs::path const& headerPath);

/// Whether `name` is a data file name that `newDataFileName` gives for this header.
bool isWrittenDataFileName(fs::path const& headerPath, std::string_view name);

/// Whether `name` is the name of a record of files in flight (`InFlightRecord`) of this header:
/// ".<base name>.<16 hex digits>.inflight".
bool isRecordName(fs::path const& headerPath, std::string_view name);

/// Whether `name` is a name under which a write of this header keeps the header it replaces
/// (`KeptHeader`): ".<base name>.<16 hex digits>.replaced".
bool isKeptHeaderName(fs::path const& headerPath, std::string_view name);

}  // namespace Kalvenor::MetaImageInternal

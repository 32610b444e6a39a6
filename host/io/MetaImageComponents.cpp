/*
 * Moves an image's data components between a SharedImageSet and the properties text kept beside
 * the header. On loading, the records of writes in flight are collected first, then the text is
 * read and parsed, and only when it matches both the header and those records is it applied to the
 * set. On writing, componentsText makes the text, componentsPlaceProblem looks for an obstacle
 * before the header goes in place, and placeComponents commits or removes the file afterwards.
 * File identities, not names alone, tie a components file to its header.
 */
#include "host/io/MetaImageComponents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/PropertiesIO.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/component/HistogramDataComponent.h"
#include "host/data/component/ImageInfoDataComponent.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/factory/DataComponentFactory.h"
#include "host/data/image/SharedImageSet.h"
#include "host/io/InFlightRecord.h"
#include "host/io/MetaImageErrors.h"
#include "host/io/MetaImageNames.h"
#include "host/io/UntrustedFiles.h"

namespace Kalvenor::MetaImageInternal {

namespace {

/// Components registered by plug-ins first, then the host's own kinds.
std::unique_ptr<DataComponentBase> createComponent(std::string const& id) {
    // Because the factory is asked first, a plug-in that registers one of the ids below replaces
    // the host's own kind.
    if (auto component = DataComponentFactory::get().create(id)) return component;
    if (id == "LabelDataComponent") return std::make_unique<LabelDataComponent>();
    if (id == "DisplayOptions2d") return std::make_unique<DisplayOptions2d>();
    if (id == "DisplayOptions3d") return std::make_unique<DisplayOptions3d>();
    if (id == "ImageInfoDataComponent") return std::make_unique<ImageInfoDataComponent>();
    if (id == "HistogramDataComponent") return std::make_unique<HistogramDataComponent>();
    return nullptr;
}

/// The components file that a record of files in flight expects beside the header file it names.
struct RecordedComponents {
    /// The record's path.
    fs::path record;
    /// The record could not be read, so it may name the header.
    bool unreadable = false;
    /// The components files it names (all numbers 0: none).
    std::vector<FileIdentity> components;
};

/// The records of files in flight beside the header `headerPath` that name the header file `header`,
/// which a write of theirs then put in place, or that cannot be read. Entries that are no regular
/// files are no records. Nothing, with `error` set, when the process cannot open the folder or a
/// record for want of open files or memory: it cannot tell then whether a record names the header.
std::optional<std::vector<RecordedComponents>> recordsNaming(fs::path const& headerPath,
                                                             FileIdentity const& header, std::string& error) {
    std::vector<RecordedComponents> found;
    fs::path const folder = folderOf(headerPath);
    DIR* const entries = ::opendir(folder.c_str());
    // Only a shortage of files or memory stops the load here, since records may exist that could
    // not be seen.
    if (!entries && outOfResources(errno)) {
        error = "cannot open the folder '" + folder.string() + "': " + std::generic_category().message(errno);
        return std::nullopt;
    }
    // A folder that cannot be opened for another reason, such as missing permission to list it,
    // counts as one without records.
    if (!entries) return found;
    std::string const headerName = headerPath.filename().string();
    std::string const componentsName = sidecarName(headerPath);
    int const folderFd = ::dirfd(entries);
    while (dirent const* entry = ::readdir(entries)) {
        if (!isRecordName(headerPath, entry->d_name)) continue;
        struct stat info {};
        // Links are not followed, so a link with a record's name fails the regular-file test and
        // is skipped, as is an entry that vanished since readdir returned it.
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        RecordedComponents record{folder / entry->d_name, false, {}};
        int openError = 0;
        std::optional<std::string> const text =
            readFileStart(record.record, kMaxRecordBytes, false, nullptr, nullptr, &openError);
        // Giving up here has to close the directory stream by hand, as nothing else owns it.
        if (!text && outOfResources(openError)) {
            error = cannotOpen(record.record, openError);
            ::closedir(entries);
            return std::nullopt;
        }
        // A record that fails to open or read for any other reason is kept and marked, so that
        // loadComponents leaves the components out instead of assuming that the record is about
        // another header.
        if (!text) {
            record.unreadable = true;
            found.push_back(std::move(record));
            continue;
        }
        // A name match alone does not count: the record must also carry the identity of the header
        // that was read, so a record for an earlier or later file of the same name is dropped.
        // Components entries are gathered whether they come before or after the header's entry,
        // and are discarded with the record if the header is not named.
        bool namesHeader = false;
        for (RecordedFile const& file : InFlightRecord::read(*text)) {
            namesHeader = namesHeader || (file.name == headerName && file.identity() == header);
            if (file.name == componentsName) record.components.push_back(file.identity());
        }
        if (namesHeader) found.push_back(std::move(record));
    }
    ::closedir(entries);
    return found;
}

}  // namespace

// Only the last extension is replaced: "scan.v2.mha" gives "scan.v2.components". Headers that
// differ only in that extension therefore share one components file.
std::string sidecarName(fs::path const& imagePath) {
    return imagePath.stem().string() + ".components";
}

// True means that the image may go on loading, not that components were restored. The set is
// changed only by the last step, so each earlier return leaves it as it was.
bool loadComponents(fs::path const& imagePath, FileIdentity const& header, SharedImageSet& set,
                    std::string& failure) {
    std::string const name = sidecarName(imagePath);
    fs::path const path = imagePath.parent_path() / name;
    std::error_code ec;
    // The link itself is examined, so a dangling link is not taken for a missing file; it goes on
    // to be resolved and ends in the warning below.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return true;
    std::optional<std::vector<RecordedComponents>> const records = recordsNaming(imagePath, header, failure);
    if (!records) return false;
    std::string error;
    std::optional<std::string> text;
    FileIdentity components;
    int openError = 0;
    int readError = 0;
    if (std::optional<fs::path> resolved =
            resolveInHeaderFolder(imagePath, name, "components file", error, &openError))
        text = readSmallRegularFile(*resolved, kMaxSidecarBytes, error, components, openError, readError);
    // Splits failures into two outcomes. ENOENT or ELOOP describes the file, so the load goes on
    // to the warning; EACCES or EMFILE says nothing about its contents, so the load fails.
    if (openError != 0 && !saysWhatTheFileIs(openError)) {
        failure = cannotOpen(path, openError);
        return false;
    }
    if (readError != 0) {
        failure = cannotRead(path, readError);
        return false;
    }
    // Stays null in three cases: no text was obtained (the reason is already in `error`), the text
    // is empty, or it does not parse. All three end in the same warning.
    std::unique_ptr<Properties> properties;
    if (text && text->empty())
        error = "it is empty";
    else if (text && !(properties = PropertiesIO::loadFromString(*text)))
        error = "it is not a properties text";
    if (!properties) {
        KALVENOR_LOG(Log::Warning, kLogCategory,
                     "Ignoring unreadable data components '" + path.string() + "': " + error);
        return true;
    }
    // The first reason found is the one logged. The header's path is looked up again after the
    // components were read, and a failed lookup counts as a change too.
    std::string mismatch;
    struct stat now {};
    if (::stat(imagePath.c_str(), &now) != 0 || FileIdentity::of(now) != header)
        mismatch = "the image was written again while it was read";
    // Each record that names the header must also list the identity of the components file just
    // read. If a record lists A and the file read is B, the components are left out; a record that
    // lists none matches nothing and has the same effect.
    for (RecordedComponents const& record : *records) {
        if (!mismatch.empty()) break;
        if (record.unreadable)
            mismatch = "the record of a write of the image in flight, '" + record.record.string() +
                       "', cannot be read";
        else if (std::find(record.components.begin(), record.components.end(), components) ==
                 record.components.end())
            mismatch = "they are not those of the header, whose write did not finish ('" +
                       record.record.string() + "')";
    }
    if (!mismatch.empty()) {
        KALVENOR_LOG(Log::Warning, kLogCategory,
                     "Leaving out the data components '" + path.string() + "': " + mismatch);
        return true;
    }
    set.components().configure(properties.get(), createComponent);
    return true;
}

// An empty string and no value mean different things to the caller: the first is a set without
// components, the second a failure.
std::optional<std::string> componentsText(SharedImageSet const& set, std::string& error) {
    Properties properties("components");
    set.components().configuration(&properties);
    if (properties.subProperties().empty()) return std::string();
    std::string text = PropertiesIO::saveToString(properties);
    // The set has components at this point, so empty text must be reported as an error, or it
    // would pass for "no components".
    if (text.empty()) {
        error = "the data components cannot be written as text";
        return std::nullopt;
    }
    return text;
}

std::string componentsPlaceProblem(fs::path const& imagePath, bool withComponents) {
    fs::path const path = folderOf(imagePath) / sidecarName(imagePath);
    struct stat info {};
    // lstat does not follow links, so a link to a folder is no obstacle here; only a real folder
    // is.
    if (withComponents && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "cannot replace '" + path.string() + "': " + std::generic_category().message(EISDIR);
    return {};
}

// An empty `out` stands for a write without components, so an older file must go, or it would be
// read as belonging to the new header.
bool placeComponents(fs::path const& imagePath, std::optional<AtomicFileWriter>& out, std::string& error) {
    if (out) {
        if (out->commit()) return true;
        error = out->error();
        return false;
    }
    fs::path const path = folderOf(imagePath) / sidecarName(imagePath);
    // Nothing to remove (ENOENT) and a folder of that name (EISDIR) both count as success.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == EISDIR) return true;
    error = "cannot remove '" + path.string() + "': " + std::generic_category().message(errno);
    return false;
}

}  // namespace Kalvenor::MetaImageInternal

/*
 * Chooses a file format from the runtime type of a data item and passes the item to that format's
 * writer. `fileExtension` and `save` test the same types in the same order, so the extension a
 * caller gets belongs to the format that `save` then writes; a new kind needs a branch in both.
 * Tensors are written here, through an `AtomicFileWriter`.
 */
#include "host/io/DataWriter.h"

#include <sstream>

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/geometry/TensorBase.h"
#include "host/data/image/SharedImageSet.h"
#include "host/io/AtomicFileWriter.h"
#include "host/io/MetaImage.h"
#include "host/io/PlyMesh.h"
#include "host/io/PointSetText.h"

namespace Kalvenor {

namespace {

/// The tensor's own byte record, written through a temporary file that replaces the target.
bool saveTensor(TensorBase const& tensor, std::string const& path) {
    std::ostringstream record;
    // The record is built in memory first, so a tensor that fails half-way through serialising
    // never reaches the file.
    bool const serialized = tensor.serialize(record);
    AtomicFileWriter file(path);
    // The result can be ignored: a failed write stays in the writer's error, and `commit` then
    // returns false.
    if (serialized) file.write(record.str());
    // A tensor that was not serialised skips `commit`; the writer's destructor then discards the
    // temporary file and an existing target stays.
    if (!serialized || !file.commit()) {
        KALVENOR_LOG(Log::Error, "IO.DataWriter",
                     "Cannot write the tensor " + tensor.name() + " to " + path + ": " +
                         (serialized ? file.error() : std::string("it could not be serialised")));
        return false;
    }
    return true;
}

}  // namespace

std::string DataWriter::fileExtension(Data const& data) {
    if (dynamic_cast<SharedImageSet const*>(&data)) return ".mhd";
    if (dynamic_cast<Mesh const*>(&data)) return ".ply";
    if (dynamic_cast<PointCloud const*>(&data)) return ".xyz";
    if (dynamic_cast<TensorBase const*>(&data)) return ".tensor";
    return {};
}

bool DataWriter::save(Data const& data, std::string const& path) {
    if (auto const* set = dynamic_cast<SharedImageSet const*>(&data)) return MetaImage::save(*set, path);
    if (auto const* mesh = dynamic_cast<Mesh const*>(&data)) return PlyMesh::save(*mesh, path);
    if (auto const* points = dynamic_cast<PointCloud const*>(&data)) return PointSetText::save(*points, path);
    if (auto const* tensor = dynamic_cast<TensorBase const*>(&data)) return saveTensor(*tensor, path);
    KALVENOR_LOG(Log::Error, "IO.DataWriter", "No file format for " + data.describe());
    return false;
}

}  // namespace Kalvenor

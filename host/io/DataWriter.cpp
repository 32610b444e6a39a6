#include "host/io/DataWriter.h"

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/io/MetaImage.h"
#include "host/io/PlyMesh.h"
#include "host/io/PointSetText.h"

namespace Kalvenor {

std::string DataWriter::fileExtension(Data const& data) {
    if (dynamic_cast<SharedImageSet const*>(&data)) return ".mhd";
    if (dynamic_cast<Mesh const*>(&data)) return ".ply";
    if (dynamic_cast<PointCloud const*>(&data)) return ".xyz";
    return {};
}

bool DataWriter::save(Data const& data, std::string const& path) {
    if (auto const* set = dynamic_cast<SharedImageSet const*>(&data)) return MetaImage::save(*set, path);
    if (auto const* mesh = dynamic_cast<Mesh const*>(&data)) return PlyMesh::save(*mesh, path);
    if (auto const* points = dynamic_cast<PointCloud const*>(&data)) return PointSetText::save(*points, path);
    KALVENOR_LOG(Log::Error, "IO.DataWriter", "No file format for " + data.describe());
    return false;
}

}  // namespace Kalvenor

#pragma once

#include <string>

namespace Kalvenor {

class Data;

/// Saves a data item with the file format of its kind: image sets as MetaImage (".mhd"), meshes as
/// binary PLY (".ply"), point sets as text (".xyz"), tensors as their own byte record (".tensor",
/// `TensorBase::serialize`).
class DataWriter {
public:
    /// The file extension (with its dot) of the item's format; empty for kinds without one.
    static std::string fileExtension(Data const& data);
    /// False, with a log line, when the item has no format or the file cannot be written.
    static bool save(Data const& data, std::string const& path);
};

}  // namespace Kalvenor

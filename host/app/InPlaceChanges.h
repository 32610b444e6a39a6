#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// Tells which image sets an algorithm changed in place: it records what a writer would store of each
/// set when made (the frames and their change counts, the frames' poses, the modality and the saved
/// data components), and `changedSets` lists the sets where any of it differs now. A new modality or
/// label component is a change as much as new pixels. The recorded frames are kept alive, so a frame
/// replaced by a new one is always told apart from the old. The sets must outlive it.
class InPlaceChanges {
public:
    explicit InPlaceChanges(std::vector<SharedImageSet*> sets);
    ~InPlaceChanges();

    /// The recorded sets that changed since construction, in the given order.
    std::vector<SharedImageSet*> changedSets() const;

private:
    struct Record {
        SharedImageSet* set;
        std::vector<std::shared_ptr<SharedImage>> frames;
        std::vector<std::uint64_t> counts;
        std::vector<Eigen::Matrix4d> poses;
        int modality = 0;
        /// The components as the writer saves them (their configurations as text).
        std::string components;

        bool sameAs(Record const& other) const;
    };
    static Record record(SharedImageSet* set);

    std::vector<Record> m_records;
};

}  // namespace Kalvenor
